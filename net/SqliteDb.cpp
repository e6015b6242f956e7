/*
 * Wraps SQLite for the program. Database opens a file after mapping its path to a host path and
 * refuses any encryption key. Statement owns a copy of the SQL text and prepares it one statement
 * at a time. Command runs statements to completion and sums the changed rows. Query steps a
 * QueryIterator and copies each row's columns into owning Field values. Failures in prepare and in
 * row stepping are thrown as runtime_error, while binds and plain execution return SQLite's result
 * codes.
 */
#include "net/SqliteDb.h"

#include <cstring>
#include <optional>

#include "Utility/TextConvert.h"
#include "platform/fs/PathMap.h"

namespace sqlite_db {

namespace {

[[noreturn]] void ThrowPrepareFailed() { throw std::runtime_error("failed to prepare statement"); }
[[noreturn]] void ThrowDatabaseError() { throw std::runtime_error("database error"); }
[[noreturn]] void ThrowBadFieldAccess() { throw std::runtime_error("bad field access"); }

// The host file of a database path; nothing when the path names no place on the machine.
std::optional<std::string> HostFileOf(const std::string& pathUtf8) {
  // An empty path is refused before SQLite sees it.
  if (pathUtf8.empty()) return std::nullopt;
  const std::optional<std::filesystem::path> host = platform::fs::ToHostPath(Utf8ToWide(pathUtf8));
  if (!host) return std::nullopt;
  return host->string();
}

}  // namespace

// ---- Database -------------------------------------------------------------------------------

bool Database::Connect(const std::wstring& path, const std::wstring& key) {
  // The wide forms convert to UTF-8 and forward.
  return Connect(WideToUtf8(path), WideToUtf8(key));
}

bool Database::Connect(const std::string& pathUtf8, const std::string& keyUtf8) {
  // Defaults: read-write, create if missing, SQLite's default VFS.
  return Open(pathUtf8, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr, keyUtf8);
}

bool Database::Connect(const std::string& pathUtf8, int flags, const std::string& vfs, const std::string& keyUtf8) {
  // An empty VFS name is passed as null, which selects SQLite's default VFS.
  return Open(pathUtf8, flags, vfs.empty() ? nullptr : vfs.c_str(), keyUtf8);
}

bool Database::Connect(const std::wstring& path, int flags, const std::wstring& vfs, const std::wstring& key) {
  return Connect(WideToUtf8(path), flags, WideToUtf8(vfs), WideToUtf8(key));
}

bool Database::Open(const std::string& pathUtf8, int flags, const char* vfs, const std::string& keyUtf8) {
  // An open connection is kept as is; the new path, flags and key are not looked at.
  if (Connected()) return true;
  const std::optional<std::string> hostFile = HostFileOf(pathUtf8);
  if (!hostFile) return false;
  sqlite3* handle = nullptr;
  const int result = sqlite3_open_v2(hostFile->c_str(), &handle, flags, vfs);
  if (result != SQLITE_OK) {
    sqlite3_close(handle);  // the engine may hand back a handle even when the open failed
    return false;
  }
  if (!keyUtf8.empty()) {
    // This SQLite has no encryption: a key cannot be applied, and opening the file without it
    // would pretend otherwise.
    sqlite3_close(handle);
    return false;
  }
  handle_ = handle;
  return true;
}

// Runs every statement in the text with no row callback and no error message, and returns the
// result code.
int Database::Execute(const char* sql) { return sqlite3_exec(handle_, sql, nullptr, nullptr, nullptr); }

void Database::Disconnect() {
  // Disconnecting twice is harmless.
  if (!handle_) return;
  sqlite3_close(handle_);
  handle_ = nullptr;
}

// ---- Statement ------------------------------------------------------------------------------

Statement::Statement(Database& database, const char* sql, std::size_t length)
    : database_(database), sql_(sql ? std::string(sql, length) : std::string()) {
  // The text is copied first, so tail_ keeps pointing into memory this object owns while
  // PrepareNext walks it. Text holding only blanks or comments prepares to no statement and
  // throws.
  Prepare(sql_.data(), sql_.size());
}

// sqlite3_finalize accepts null, so a statement that failed to prepare is harmless here.
Statement::~Statement() { sqlite3_finalize(statement_); }

void Statement::Prepare(const char* sql, std::size_t length) {
  tail_ = nullptr;
  statement_ = nullptr;
  // SQLite takes the length as an int, so longer text is refused before the cast.
  if (!database_.Connected() || length > static_cast<std::size_t>(INT32_MAX)) ThrowPrepareFailed();
  const int result =
      sqlite3_prepare_v2(database_.Handle(), sql, static_cast<int>(length), &statement_, &tail_);
  if (result != SQLITE_OK || !statement_) {
    sqlite3_finalize(statement_);
    statement_ = nullptr;
    ThrowPrepareFailed();
  }
}

bool Statement::PrepareNext() {
  // tail_ marks where the previous statement ended. Without one, the range is empty.
  const char* begin = tail_ ? tail_ : sql_.data() + sql_.size();
  const char* end = sql_.data() + sql_.size();
  // The previous statement is finalized before the next is prepared, so only one is ever live.
  sqlite3_finalize(statement_);
  statement_ = nullptr;
  const int result = sqlite3_prepare_v2(database_.Handle(), begin, static_cast<int>(end - begin), &statement_, &tail_);
  if (result != SQLITE_OK) ThrowPrepareFailed();
  // Returns false when the text is used up.
  return statement_ != nullptr;  // null: only blanks and comments were left
}

int Statement::BindNull(int index) { return sqlite3_bind_null(statement_, index); }

int Statement::BindText(int index, const char* text, int length, bool copy) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes now. With SQLITE_STATIC the caller's buffer must
  // stay valid until the parameter is rebound or the statement is finalized.
  return sqlite3_bind_text(statement_, index, text, length, copy ? SQLITE_TRANSIENT : SQLITE_STATIC);
}

int Statement::Bind(int index, const std::string& text) {
  return BindText(index, text.data(), static_cast<int>(text.size()), true);
}

int Statement::Bind(int index, const char* text) {
  // A null pointer binds SQL NULL rather than an empty text.
  if (!text) return BindNull(index);
  return BindText(index, text, static_cast<int>(std::strlen(text)), true);
}

int Statement::Bind(int index, const std::wstring& text) { return Bind(index, WideToUtf8(text)); }

int Statement::BindBlob(int index, const void* data, int length, bool copy) {
  return sqlite3_bind_blob(statement_, index, data, length, copy ? SQLITE_TRANSIENT : SQLITE_STATIC);
}

int Statement::Bind(int index, std::int64_t value) { return sqlite3_bind_int64(statement_, index, value); }
int Statement::Bind(int index, std::uint64_t value) {
  return sqlite3_bind_int64(statement_, index, static_cast<sqlite3_int64>(value));
}
int Statement::Bind(int index, std::int32_t value) { return Bind(index, static_cast<std::int64_t>(value)); }
// Widening to 64 bits first keeps the whole unsigned range positive; 4000000000 is stored as
// 4000000000.
int Statement::Bind(int index, std::uint32_t value) { return Bind(index, static_cast<std::int64_t>(value)); }
int Statement::Bind(int index, double value) { return sqlite3_bind_double(statement_, index, value); }
int Statement::Bind(int index, float value) { return Bind(index, static_cast<double>(value)); }

// SQLite returns 0 when no parameter has this name.
int Statement::ParameterIndex(const char* name) const { return sqlite3_bind_parameter_index(statement_, name); }

int Statement::Step() { return sqlite3_step(statement_); }
int Statement::Reset() { return sqlite3_reset(statement_); }
int Statement::ColumnCount() const { return sqlite3_column_count(statement_); }

// ---- Command --------------------------------------------------------------------------------

int Command::Execute() {
  // Changes are summed over every statement this Command runs, not just the last.
  const int result = Step();
  changes_ += sqlite3_changes(database_.Handle());
  // SQLITE_DONE becomes SQLITE_OK, which lets ExecuteAll go on. A SQLITE_ROW result is returned as
  // is and stops it.
  return result == SQLITE_DONE ? SQLITE_OK : result;
}

int Command::ExecuteAll() {
  int result = Execute();
  while (result == SQLITE_OK && PrepareNext()) result = Execute();
  return result;
}

// ---- Rows -----------------------------------------------------------------------------------

const char* Row::GetTextPointer(int index) const {
  // The pointer stays valid only until the statement steps, resets or is finalized.
  return reinterpret_cast<const char*>(sqlite3_column_text(statement_, index));
}

std::string Row::GetText(int index) const {
  const char* text = GetTextPointer(index);
  // A NULL column reads as an empty string, and the copy stops at the first zero byte.
  return text ? std::string(text) : std::string();
}

// The constructor steps once, so the first row, or DONE, is ready before anything dereferences the
// iterator.
QueryIterator::QueryIterator(Statement* statement) : statement_(statement) { StepChecked(); }

QueryIterator& QueryIterator::operator++() {
  StepChecked();
  return *this;
}

void QueryIterator::StepChecked() {
  last_ = statement_ ? statement_->Step() : SQLITE_MISUSE;
  // Any result other than a row or the end throws, including SQLITE_MISUSE when there is no
  // statement.
  if (last_ != SQLITE_ROW && last_ != SQLITE_DONE) ThrowDatabaseError();
}

// ---- Fields ---------------------------------------------------------------------------------

std::int64_t Field::AsInt64() const {
  // There is no conversion between kinds: an integer field read with AsDouble throws.
  if (const auto* value = std::get_if<std::int64_t>(&value_)) return *value;
  ThrowBadFieldAccess();
}

double Field::AsDouble() const {
  if (const auto* value = std::get_if<double>(&value_)) return *value;
  ThrowBadFieldAccess();
}

const std::string& Field::AsText() const {
  if (const auto* value = std::get_if<std::string>(&value_)) return *value;
  ThrowBadFieldAccess();
}

const std::vector<std::uint8_t>& Field::AsBlob() const {
  if (const auto* value = std::get_if<std::vector<std::uint8_t>>(&value_)) return *value;
  ThrowBadFieldAccess();
}

FieldView FieldView::Of(const Row& row, int index) {
  FieldView view;
  // The column's type chooses the getter, and the view borrows SQLite's memory until the next
  // step.
  switch (row.ColumnType(index)) {
    case SQLITE_INTEGER:
      view.kind = Field::Kind::kInteger;
      view.integer = row.GetInt64(index);
      break;
    case SQLITE_FLOAT:
      view.kind = Field::Kind::kReal;
      view.real = row.GetDouble(index);
      break;
    case SQLITE_TEXT: {
      view.kind = Field::Kind::kText;
      const char* text = row.GetTextPointer(index);
      view.data = text;
      // The text length stops at the first zero byte.
      view.size = text ? std::strlen(text) : 0;  // up to the first zero byte
      break;
    }
    case SQLITE_BLOB:
      view.kind = Field::Kind::kBlob;
      view.data = row.GetBlob(index);
      view.size = static_cast<std::size_t>(row.ColumnBytes(index));
      break;
    default:
      // NULL and any other type keep the view's default members.
      break;
  }
  return view;
}

Field FieldView::ToField() const {
  switch (kind) {
    case Field::Kind::kInteger:
      return Field(integer);
    case Field::Kind::kReal:
      return Field(real);
    case Field::Kind::kText:
      // Copying the bytes makes the Field independent of the statement, so it survives the next
      // step.
      return Field(data ? std::string(static_cast<const char*>(data), size) : std::string());
    case Field::Kind::kBlob: {
      const auto* bytes = static_cast<const std::uint8_t*>(data);
      return Field(bytes ? std::vector<std::uint8_t>(bytes, bytes + size) : std::vector<std::uint8_t>());
    }
    case Field::Kind::kNull:
      break;
  }
  return Field();
}

// ---- Query ----------------------------------------------------------------------------------

RowSet Query::FetchAll() {
  RowSet rows;
  // begin() has already stepped to the first row, so the loop ends at DONE without reading past
  // the result.
  for (QueryIterator it = begin(); it.LastResult() != SQLITE_DONE; ++it) {
    const Row row = *it;
    RowSet::FieldRow fields;
    const int count = row.DataCount();
    fields.reserve(static_cast<std::size_t>(count));
    // Every column becomes an owning Field before ++ moves the statement, which would invalidate
    // the borrowed views.
    for (int column = 0; column < count; ++column) fields.push_back(FieldView::Of(row, column).ToField());
    rows.Append(std::move(fields));
  }
  return rows;
}

}  // namespace sqlite_db
