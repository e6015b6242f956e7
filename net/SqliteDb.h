#pragma once
// A small wrapper over SQLite: a connection holder, prepared statements with positional and
// named binding, a command that executes and counts changed rows, and a query that is walked
// row by row or fetched whole into owned values.
//
// The wrapper owns its handles and releases them in its destructors. Engine result codes come
// back as integers where a caller may want them; where it cannot go on it raises
// std::runtime_error with a fixed text: "failed to prepare statement", "database error",
// "bad field access". Every text handed to SQLite is UTF-8; every value is bound, never
// formatted into the SQL text.
//
// Paths: a database path is a Windows path on the machine (or a host path in its explicit
// form, platform/fs), mapped to its host file here; a path that names no drive cannot be opened.
//
// Keys: this machine's SQLite has no encryption, so a non-empty key is refused (connect gives
// false and leaves the holder not connected) rather than ignored.
//
// No locks: a database and the statements prepared on it are used by one thread at a time;
// each user opens its own connection and SQLite's file locking arbitrates between them.
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace sqlite_db {

class Database {
 public:
  Database() = default;
  ~Database() { Disconnect(); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Opens (creating when missing) the database file. Already connected: true, the existing
  // connection stays. A file that cannot be opened or a non-empty key: false, not connected.
  bool Connect(const std::wstring& path, const std::wstring& key);
  bool Connect(const std::string& pathUtf8, const std::string& keyUtf8);
  // The same with sqlite3_open_v2's flags and VFS name (empty: the default VFS).
  bool Connect(const std::string& pathUtf8, int flags, const std::string& vfs, const std::string& keyUtf8);
  bool Connect(const std::wstring& path, int flags, const std::wstring& vfs, const std::wstring& key);

  // sqlite3_exec of the text (no callback): its result code.
  int Execute(const char* sql);
  bool Connected() const { return handle_ != nullptr; }
  sqlite3* Handle() const { return handle_; }
  // Closes the connection (errors ignored); the holder is not connected afterwards.
  void Disconnect();

 private:
  bool Open(const std::string& pathUtf8, int flags, const char* vfs, const std::string& keyUtf8);

  sqlite3* handle_ = nullptr;
};

// The base of commands and queries: one prepared statement, finalised on destruction. The
// database must outlive it.
class Statement {
 public:
  // Prepares the first statement of the text; "failed to prepare statement" when the engine
  // refuses it, the database is not connected or the text holds no statement.
  Statement(Database& database, const char* sql, std::size_t length);
  Statement(Database& database, const std::string& sql) : Statement(database, sql.data(), sql.size()) {}
  virtual ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Binds by 1-based index; each returns the engine's result code.
  int BindNull(int index);
  int BindText(int index, const char* text, int length, bool copy);
  int Bind(int index, const std::string& text);  // copied
  int Bind(int index, const char* text);  // copied; null binds NULL
  int Bind(int index, const std::wstring& text);  // as UTF-8, copied
  int BindBlob(int index, const void* data, int length, bool copy);
  int Bind(int index, std::int64_t value);
  int Bind(int index, std::uint64_t value);
  int Bind(int index, std::int32_t value);
  int Bind(int index, std::uint32_t value);
  int Bind(int index, double value);
  int Bind(int index, float value);

  // The same by parameter name (":name", "@name", "$name"); a name the statement does not
  // have gives index 0, which the engine answers with SQLITE_RANGE.
  int ParameterIndex(const char* name) const;
  int BindNull(const char* name) { return BindNull(ParameterIndex(name)); }
  int BindText(const char* name, const char* text, int length, bool copy) {
    return BindText(ParameterIndex(name), text, length, copy);
  }
  int BindBlob(const char* name, const void* data, int length, bool copy) {
    return BindBlob(ParameterIndex(name), data, length, copy);
  }
  template <typename T>
  int Bind(const char* name, const T& value) {
    return Bind(ParameterIndex(name), value);
  }

  // Binds the values to consecutive indexes from `start` (texts copied); the result of the
  // last bind.
  template <typename... Values>
  int BindAll(int start, const Values&... values) {
    int result = SQLITE_OK;
    int index = start;
    ((result = Bind(index++, values)), ...);
    return result;
  }

  int Step();
  int Reset();
  int ColumnCount() const;

  sqlite3_stmt* Handle() const { return statement_; }
  // Just after the prepared statement in the SQL text.
  const char* Tail() const { return tail_; }

 protected:
  // Finalises the current statement and prepares the one that starts at the tail; false when
  // only blanks and comments remain.
  bool PrepareNext();
  Database& database_;

 private:
  void Prepare(const char* sql, std::size_t length);

  std::string sql_;  // the statement text, owned so that the tail stays valid
  const char* tail_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
};

// A statement that changes rows.
class Command : public Statement {
 public:
  using Statement::Statement;

  // One step; the connection's change count is added to Changes(). SQLITE_OK when the step
  // gave SQLITE_DONE, else the step's code (SQLITE_ROW included). Never throws.
  int Execute();
  // Execute, then the remaining statements of the text one after another; stops at the first
  // that does not give SQLITE_OK and returns its code. A later statement that cannot be
  // prepared raises "failed to prepare statement".
  int ExecuteAll();
  std::int64_t Changes() const { return changes_; }

 private:
  std::int64_t changes_ = 0;
};

// The current row of a statement; valid until the statement steps again.
class Row {
 public:
  explicit Row(sqlite3_stmt* statement) : statement_(statement) {}
  int ColumnType(int index) const { return sqlite3_column_type(statement_, index); }
  bool IsNull(int index) const { return ColumnType(index) == SQLITE_NULL; }
  int ColumnBytes(int index) const { return sqlite3_column_bytes(statement_, index); }
  int DataCount() const { return sqlite3_data_count(statement_); }
  std::int64_t GetInt64(int index) const { return sqlite3_column_int64(statement_, index); }
  int GetInt(int index) const { return sqlite3_column_int(statement_, index); }
  double GetDouble(int index) const { return sqlite3_column_double(statement_, index); }
  // Null for a NULL column.
  const char* GetTextPointer(int index) const;
  // Empty for a NULL column; up to the first zero byte.
  std::string GetText(int index) const;
  const void* GetBlob(int index) const { return sqlite3_column_blob(statement_, index); }

 private:
  sqlite3_stmt* statement_;
};

// Walks the rows of a query; stepping past the last row makes it equal to the end iterator.
class QueryIterator {
 public:
  QueryIterator() = default;  // the end iterator
  explicit QueryIterator(Statement* statement);  // steps once
  Row operator*() const { return Row(statement_ ? statement_->Handle() : nullptr); }
  QueryIterator& operator++();
  bool operator==(const QueryIterator& other) const { return last_ == other.last_; }
  int LastResult() const { return last_; }

 private:
  void StepChecked();

  Statement* statement_ = nullptr;
  int last_ = SQLITE_DONE;
};

// One owned value of a fetched row: null, integer, real, text or blob.
class Field {
 public:
  enum class Kind { kNull, kInteger, kReal, kText, kBlob };

  Field() = default;
  explicit Field(std::int64_t value) : value_(value) {}
  explicit Field(double value) : value_(value) {}
  explicit Field(std::string text) : value_(std::move(text)) {}
  explicit Field(std::vector<std::uint8_t> blob) : value_(std::move(blob)) {}

  Kind GetKind() const { return static_cast<Kind>(value_.index()); }
  bool IsNull() const { return GetKind() == Kind::kNull; }
  // Each raises "bad field access" when the field holds another kind.
  std::int64_t AsInt64() const;
  double AsDouble() const;
  const std::string& AsText() const;
  const std::vector<std::uint8_t>& AsBlob() const;

 private:
  std::variant<std::monostate, std::int64_t, double, std::string, std::vector<std::uint8_t>> value_;
};

// The borrowed form of a column value while a row is copied (text and blob point into the
// engine's memory); never kept.
struct FieldView {
  Field::Kind kind = Field::Kind::kNull;
  std::int64_t integer = 0;
  double real = 0;
  const void* data = nullptr;
  std::size_t size = 0;

  static FieldView Of(const Row& row, int index);
  Field ToField() const;
};

// The rows of a fetched query in step order, each a sequence of fields in column order. At()
// raises std::out_of_range past the end.
class RowSet {
 public:
  using FieldRow = std::vector<Field>;
  std::size_t Size() const { return rows_.size(); }
  bool Empty() const { return rows_.empty(); }
  const FieldRow& At(std::size_t row) const { return rows_.at(row); }
  const Field& At(std::size_t row, std::size_t column) const { return rows_.at(row).at(column); }
  std::vector<FieldRow>::const_iterator begin() const { return rows_.begin(); }
  std::vector<FieldRow>::const_iterator end() const { return rows_.end(); }
  void Append(FieldRow row) { rows_.push_back(std::move(row)); }

 private:
  std::vector<FieldRow> rows_;
};

// A statement that yields rows.
class Query : public Statement {
 public:
  using Statement::Statement;

  // An iterator that has stepped once; "database error" when that step gave neither a row nor
  // the end.
  QueryIterator begin() { return QueryIterator(this); }
  QueryIterator end() { return QueryIterator(); }
  // Every remaining row, copied out of the engine.
  RowSet FetchAll();
};

}  // namespace sqlite_db
