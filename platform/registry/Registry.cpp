/*
 * Implements the Win32 registry calls over a SQLite file, registry.db, in the machine root. Keys
 * form a tree in table keys, with parent links and five fixed root rows; values live in vals,
 * keyed by key id and folded name; meta records the file's format and whether seeding ran. Every
 * public call builds a Session, which holds the process-wide recursive mutex, reopens the store
 * when the machine root changed, and resets the per-call SQLite failure that Result turns into the
 * call's error. Handles are kernel objects that carry key id, path, granted rights and store
 * generation, and every write runs inside one BEGIN IMMEDIATE transaction.
 */
#include "platform/registry/Registry.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>

#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/codepage/CodePage.h"
#include "platform/codepage/Utf8Units.h"
#include "platform/core/DebugOutput.h"
#include "platform/core/Errors.h"
#include "platform/core/FoldCase.h"
#include "platform/core/Handles.h"
#include "platform/core/Machine.h"
#include "platform/registry/Environment.h"
#include "platform/sysinfo/Processor.h"

namespace platform {

namespace {

// These are the rights a protected key refuses in grantFor: a request with any of these bits set
// on a protected key fails with ERROR_ACCESS_DENIED.
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;
// These rights are granted for the predefined roots and for MAXIMUM_ALLOWED on an unprotected key.
constexpr REGSAM kFullRights = KEY_ALL_ACCESS | WRITE_DAC | WRITE_OWNER;
// splitPath rejects a path part longer than this with ERROR_INVALID_PARAMETER.
constexpr std::size_t kMaxKeyNameLength = 255;

// Row ids of the five roots, in the order of their predefined handles.
enum RootId : std::int64_t { kClassesRoot = 1, kCurrentUser = 2, kLocalMachine = 3, kUsers = 4, kCurrentConfig = 5 };

// Maps the predefined root handle values to their row ids. Every other value, including each
// opened handle, gives 0, and callers then look it up in the handle table.
std::int64_t rootIdOf(HKEY key) {
  switch (reinterpret_cast<std::uintptr_t>(key)) {
    case 0x80000000u: return kClassesRoot;
    case 0x80000001u: return kCurrentUser;
    case 0x80000002u: return kLocalMachine;
    case 0x80000003u: return kUsers;
    case 0x80000005u: return kCurrentConfig;
    default: return 0;
  }
}

// Key and value names are stored with their folded form, which every lookup compares.
std::wstring fold(const std::wstring& s) { return FoldCase(s); }

// Names are stored as UTF-8 in which a lone surrogate (a 16-bit unit of a name that pairs with
// no other) is written as its own three-byte sequence, as UTF-8 writes every other unit, so
// "\uD800", "\uD801" and "\uFFFD" stay three names. A name without lone surrogates is plain
// UTF-8, so files written before keep their bytes.
std::string nameBytes(const std::wstring& s) {
  std::string out;
  // Each wchar_t goes to AppendUtf8 as one code point. The reserve is only a lower bound, since a
  // unit can take several bytes.
  out.reserve(s.size());
  for (wchar_t c : s) codepage::AppendUtf8(out, static_cast<std::uint32_t>(c));
  return out;
}

// The name nameBytes stored; a byte that starts no sequence reads as U+FFFD.
std::wstring nameText(const std::string& bytes) {
  std::wstring out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::uint32_t c = 0;
    const std::size_t length = codepage::ReadUtf8(bytes, i, c);
    // A length of 0 from ReadUtf8 marks a byte that starts no sequence; stepping over exactly that
    // one byte means each such byte costs one U+FFFD and the scan goes on.
    out += length ? static_cast<wchar_t>(c) : L'\uFFFD';
    i += length ? length : 1;
  }
  return out;
}

// ---- SQLite helpers ----

// The first SQLite failure of the current registry call (the store lock serialises calls);
// the call reports it instead of taking a failed read for a missing key or value.
int& callFailure() {
  // There is one slot for the whole process. Session clears it on entry, and noteFailure keeps
  // only the first code, so it describes the call that holds the store lock.
  static int failure = SQLITE_OK;
  return failure;
}

void noteFailure(int rc) {
  if (callFailure() == SQLITE_OK) callFailure() = rc;
}

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    int rc = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
    if (rc != SQLITE_OK) {
      // The extended code is preferred when the connection has one, so isDamage can still find the
      // corruption code in its low byte.
      noteFailure(sqlite3_extended_errcode(db) ? sqlite3_extended_errcode(db) : rc);
      sqlite3_finalize(stmt_);
      // A null statement turns every later Bind, Step and Run into a no-op, and Step and Run then
      // return false.
      stmt_ = nullptr;
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  Statement& Bind(int index, std::int64_t v) {
    if (stmt_) sqlite3_bind_int64(stmt_, index, v);
    return *this;
  }
  Statement& Bind(int index, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so temporaries such as nameBytes results can
    // be bound.
    if (stmt_) sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& BindBlob(int index, const std::string& bytes) {
    if (stmt_) sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // True while a row is available.
  bool Step() {
    if (!stmt_) return false;
    int rc = sqlite3_step(stmt_);
    // SQLITE_DONE is the normal end; any other code is recorded, so a failed read is not taken for
    // "no row".
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) noteFailure(rc);
    return rc == SQLITE_ROW;
  }
  // Runs a statement that returns no rows.
  bool Run() {
    if (!stmt_) return false;
    int rc = sqlite3_step(stmt_);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) noteFailure(rc);
    // A row counts as success too, for statements run only for their effect that still return a
    // row.
    return rc == SQLITE_DONE || rc == SQLITE_ROW;
  }
  std::int64_t Int(int col) const { return sqlite3_column_int64(stmt_, col); }
  std::string Text(int col) const {
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    // sqlite3_column_text is called before sqlite3_column_bytes, so the length is that of the text
    // form just fetched.
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
  }
  std::string Blob(int col) const {
    auto p = static_cast<const char*>(sqlite3_column_blob(stmt_, col));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

struct Store {
  std::recursive_mutex mutex;
  sqlite3* db = nullptr;
  std::filesystem::path root;
  std::uint64_t generation = 0;  // changes whenever another machine's file is opened
  std::filesystem::path reported;  // the damaged file last written to the debug output
  // What every call answers while db is null: ERROR_ACCESS_DENIED when the file or its folder
  // may not be read and written by this process (a store another user owns), else
  // ERROR_REGISTRY_CORRUPT.
  LSTATUS openError = ERROR_REGISTRY_CORRUPT;
};

Store& store() {
  // The store is allocated once and never deleted, so it stays usable while static destructors
  // run.
  static Store* s = new Store;
  return *s;
}

bool exec(sqlite3* db, const char* sql) {
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  // A busy result still returns false but is not recorded, so the caller's own code (such as
  // ERROR_CANTWRITE from inWriteTransaction) reaches the caller unchanged.
  if (rc != SQLITE_OK && rc != SQLITE_BUSY) noteFailure(rc);
  return rc == SQLITE_OK;
}

// ---- key and value rows (callers hold the store lock) ----

std::int64_t findChild(sqlite3* db, std::int64_t parent, const std::wstring& name) {
  // The lookup matches the folded name, which the unique index keys_child holds once per parent.
  Statement st(db, "SELECT id FROM keys WHERE parent = ?1 AND fold = ?2");
  st.Bind(1, parent).Bind(2, nameBytes(fold(name)));
  return st.Step() ? st.Int(0) : 0;
}

std::int64_t createChild(sqlite3* db, std::int64_t parent, const std::wstring& name) {
  Statement st(db, "INSERT INTO keys(parent, name, fold, protected) VALUES(?1, ?2, ?3, 0)");
  st.Bind(1, parent).Bind(2, nameBytes(name)).Bind(3, nameBytes(fold(name)));
  // An insert that collides with a sibling's folded name fails here, and 0 is returned.
  if (!st.Run()) return 0;
  return sqlite3_last_insert_rowid(db);
}

bool keyExists(sqlite3* db, std::int64_t id) {
  Statement st(db, "SELECT 1 FROM keys WHERE id = ?1");
  st.Bind(1, id);
  return st.Step();
}

bool keyProtected(sqlite3* db, std::int64_t id) {
  Statement st(db, "SELECT protected FROM keys WHERE id = ?1");
  st.Bind(1, id);
  // A missing key reads as unprotected.
  return st.Step() && st.Int(0) != 0;
}

// The key and every key below it.
std::vector<std::int64_t> subtree(sqlite3* db, std::int64_t id) {
  // The seed row comes out of the recursive query before its descendants, which deleteContents
  // relies on when it skips the first id.
  Statement st(db,
               "WITH RECURSIVE t(id) AS (SELECT ?1 UNION ALL SELECT keys.id FROM keys JOIN t ON keys.parent = t.id) "
               "SELECT id FROM t");
  st.Bind(1, id);
  std::vector<std::int64_t> ids;
  while (st.Step()) ids.push_back(st.Int(0));
  return ids;
}

bool anyProtected(sqlite3* db, const std::vector<std::int64_t>& ids) {
  // Runs one query per id and stops at the first protected key.
  for (auto id : ids)
    if (keyProtected(db, id)) return true;
  return false;
}

bool hasSubKeys(sqlite3* db, std::int64_t id) {
  Statement st(db, "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1");
  st.Bind(1, id);
  return st.Step();
}

bool hasValues(sqlite3* db, std::int64_t id) {
  Statement st(db, "SELECT 1 FROM vals WHERE key = ?1 LIMIT 1");
  st.Bind(1, id);
  return st.Step();
}

void deleteKeys(sqlite3* db, const std::vector<std::int64_t>& ids) {
  for (auto id : ids) {
    // Each key's values go before its row, all inside the caller's transaction, so a failure part
    // way is rolled back with the rest.
    Statement v(db, "DELETE FROM vals WHERE key = ?1");
    v.Bind(1, id).Run();
    Statement k(db, "DELETE FROM keys WHERE id = ?1");
    k.Bind(1, id).Run();
  }
}

void deleteContents(sqlite3* db, std::int64_t id) {
  // The key keeps its row and id, so open handles to it stay valid; only its values and the keys
  // below it go.
  auto ids = subtree(db, id);
  std::vector<std::int64_t> below(ids.begin() + 1, ids.end());
  deleteKeys(db, below);
  Statement v(db, "DELETE FROM vals WHERE key = ?1");
  v.Bind(1, id).Run();
}

struct ValueRow {
  DWORD type = REG_NONE;
  std::string data;
};

std::optional<ValueRow> readValue(sqlite3* db, std::int64_t key, const std::wstring& name) {
  Statement st(db, "SELECT type, data FROM vals WHERE key = ?1 AND fold = ?2");
  st.Bind(1, key).Bind(2, nameBytes(fold(name)));
  if (!st.Step()) return std::nullopt;
  // The first column is the type, the second the raw data bytes.
  return ValueRow{static_cast<DWORD>(st.Int(0)), st.Blob(1)};
}

// One statement, so that two writers of a new value never both try to add it: a value that
// exists keeps its name's spelling and its place in the enumeration.
bool writeValue(sqlite3* db, std::int64_t key, const std::wstring& name, DWORD type, const std::string& data) {
  Statement st(db,
               "INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
               "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
  // The name keeps its given spelling and fold gets its folded form; on a conflict only type and
  // data change.
  st.Bind(1, key).Bind(2, nameBytes(name)).Bind(3, nameBytes(fold(name))).Bind(4, static_cast<std::int64_t>(type)).BindBlob(5, data);
  return st.Run();
}

// Opens (creating when asked) a path below a key without any access checks; 0 when missing.
std::int64_t walk(sqlite3* db, std::int64_t from, const std::vector<std::wstring>& parts, bool create,
                  bool* created = nullptr) {
  // Every path part is looked up from the current id; with create, each missing part is inserted
  // and later parts go below it.
  std::int64_t id = from;
  for (const auto& part : parts) {
    std::int64_t next = findChild(db, id, part);
    if (!next) {
      if (!create) return 0;
      next = createChild(db, id, part);
      // A failed insert, such as a collision with a folded sibling name, ends the walk with 0.
      if (!next) return 0;
      if (created) *created = true;
    }
    id = next;
  }
  return id;
}

class Transaction {
 public:
  // BEGIN IMMEDIATE takes the write lock at once, so what the transaction reads cannot change
  // under it in another process before it writes.
  explicit Transaction(sqlite3* db) : db_(db) { active_ = exec(db_, "BEGIN IMMEDIATE"); }
  bool Active() const { return active_; }
  ~Transaction() {
    // Any transaction not committed is rolled back here, so an early return inside an operation
    // undoes its partial writes.
    if (active_) exec(db_, "ROLLBACK");
  }
  bool Commit() {
    if (!active_) return false;
    // active_ is cleared before COMMIT runs, so the destructor never sends ROLLBACK after a commit
    // attempt.
    active_ = false;
    return exec(db_, "COMMIT");
  }

 private:
  sqlite3* db_;
  bool active_ = false;
};

bool machineIs64Bit() {
  // Architecture defaults to x64, so a machine.ini without it counts as a 64-bit machine.
  std::wstring arch = fold(Machine::GetString(L"windows", L"Architecture", L"x64"));
  return arch == L"X64" || arch == L"AMD64" || arch == L"ARM64" || arch == L"IA64";
}

// String data is UTF-16LE and includes its terminating NUL.
std::string textBytes(const std::wstring& text) { return codepage::ToUtf16LEBytes(text + L'\0'); }

std::string dwordBytes(DWORD v) {
  std::string b(4, '\0');
  // The bytes are little-endian: 0x12345678 becomes 78 56 34 12.
  for (int i = 0; i < 4; ++i) b[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return b;
}

// Fills the version key from machine.ini [windows] on a fresh registry.
void seed(sqlite3* db) {
  auto text = [](const wchar_t* key) { return Machine::Find(L"windows", key); };
  std::vector<std::pair<std::wstring, ValueRow>> values;
  for (const wchar_t* name : {L"ProductName", L"DisplayVersion", L"EditionID", L"BuildLabEx", L"ReleaseId"})
    if (auto v = text(name)) values.push_back({name, {REG_SZ, textBytes(*v)}});
  if (auto build = text(L"CurrentBuild")) {
    values.push_back({L"CurrentBuild", {REG_SZ, textBytes(*build)}});
    values.push_back({L"CurrentBuildNumber", {REG_SZ, textBytes(*build)}});
  }
  // -1 stands for an absent CurrentMajorVersionNumber, which suppresses both number values and the
  // derived CurrentVersion below.
  std::int64_t major = Machine::GetInt(L"windows", L"CurrentMajorVersionNumber", -1);
  std::int64_t minor = Machine::GetInt(L"windows", L"CurrentMinorVersionNumber", 0);
  if (major >= 10) {
    values.push_back({L"CurrentMajorVersionNumber", {REG_DWORD, dwordBytes(static_cast<DWORD>(major))}});
    values.push_back({L"CurrentMinorVersionNumber", {REG_DWORD, dwordBytes(static_cast<DWORD>(minor))}});
  }
  if (auto cv = text(L"CurrentVersion")) {
    values.push_back({L"CurrentVersion", {REG_SZ, textBytes(*cv)}});
  } else if (major >= 0) {
    // An explicit CurrentVersion wins; otherwise major 10 or above gives "6.3", while major 6,
    // minor 1 gives "6.1".
    std::wstring v = major >= 10 ? L"6.3" : std::to_wstring(major) + L"." + std::to_wstring(minor);
    values.push_back({L"CurrentVersion", {REG_SZ, textBytes(v)}});
  }
  // UBR is written only when the entry exists, even though GetInt would give 0 for a missing one.
  if (text(L"UBR")) values.push_back({L"UBR", {REG_DWORD, dwordBytes(static_cast<DWORD>(Machine::GetInt(L"windows", L"UBR", 0)))}});

  std::vector<std::vector<std::wstring>> paths{{L"SOFTWARE", L"Microsoft", L"Windows NT", L"CurrentVersion"}};
  // On a 64-bit machine the same values also go under WOW6432Node, so the 32-bit view reads them
  // as well.
  if (machineIs64Bit()) paths.push_back({L"SOFTWARE", L"WOW6432Node", L"Microsoft", L"Windows NT", L"CurrentVersion"});
  for (const auto& path : paths) {
    std::int64_t id = walk(db, kLocalMachine, path, true);
    for (const auto& [name, row] : values) writeValue(db, id, name, row.type, row.data);
  }

  // The processor keys Windows writes at boot, one per logical processor, from the host's.
  std::size_t number = 0;
  // One key per logical processor, numbered across packages: two packages with four logical
  // processors each give keys 0 to 7.
  for (const auto& package : sysinfo::ReadProcessorPackages()) {
    // Only these two vendor strings get their own family name; any other vendor is labelled x86.
    const std::wstring family = package.vendor == L"GenuineIntel"   ? L"Intel64"
                                : package.vendor == L"AuthenticAMD" ? L"AMD64"
                                                                    : L"x86";
    const std::wstring identifier = family + L" Family " + std::to_wstring(package.family) + L" Model " +
                                    std::to_wstring(package.model) + L" Stepping " +
                                    std::to_wstring(package.stepping);
    for (std::size_t i = 0; i < package.logical.size(); ++i) {
      std::int64_t id = walk(db, kLocalMachine,
                             {L"HARDWARE", L"DESCRIPTION", L"System", L"CentralProcessor", std::to_wstring(number++)},
                             true);
      writeValue(db, id, L"~MHz", REG_DWORD, dwordBytes(package.nominalMHz));
      writeValue(db, id, L"ProcessorNameString", REG_SZ, textBytes(package.name));
      writeValue(db, id, L"VendorIdentifier", REG_SZ, textBytes(package.vendor));
      writeValue(db, id, L"Identifier", REG_SZ, textBytes(identifier));
    }
  }
}

// AUTOINCREMENT keeps SQLite from reusing the id of a deleted key, so resolve's keyExists check on
// an old handle's id cannot find a newer key.
constexpr const char* kKeysTable =
    "(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER, name TEXT NOT NULL, fold TEXT NOT NULL,"
    " protected INTEGER NOT NULL DEFAULT 0)";
// The layout of the file: key ids are never used twice (a handle to a deleted key can never
// reach a key made later) and names are folded by FoldCase.
constexpr const char* kFormat = "2";

// Stores the current folded form of every name of a table; returns how many names now fold like
// a sibling (those keep their old form: they are still listed, and opening the name finds the
// sibling).
std::size_t refold(sqlite3* db, const char* select, const char* update) {
  // Every row is read to the end before any update, so the select never steps over a table it is
  // changing.
  std::vector<std::pair<std::int64_t, std::string>> rows;
  {
    Statement st(db, select);
    while (st.Step()) rows.emplace_back(st.Int(0), st.Text(1));
  }
  std::size_t twins = 0;
  for (const auto& [rowid, name] : rows) {
    Statement up(db, update);
    up.Bind(1, rowid).Bind(2, nameBytes(fold(nameText(name))));
    // An UPDATE counts its row even when the fold is unchanged, so 0 changes means only that OR
    // IGNORE skipped a clash with the unique index.
    if (up.Run() && sqlite3_changes(db) == 0) ++twins;
  }
  return twins;
}

// Brings a file written by an earlier version to the current layout (inside the open
// transaction).
bool upgrade(sqlite3* db, const std::filesystem::path& file) {
  std::string sql;
  {
    Statement table(db, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'keys'");
    if (table.Step()) sql = table.Text(0);
  }
  // A keys table without AUTOINCREMENT is copied into a new one that has it, keeping every id; the
  // unique index is made again, since dropping the table dropped it.
  if (sql.find("AUTOINCREMENT") == std::string::npos) {
    std::string rebuild = std::string("CREATE TABLE keys_next") + kKeysTable +
                          ";"
                          "INSERT INTO keys_next(id, parent, name, fold, protected)"
                          " SELECT id, parent, name, fold, protected FROM keys;"
                          "DROP TABLE keys;"
                          "ALTER TABLE keys_next RENAME TO keys;"
                          "CREATE UNIQUE INDEX keys_child ON keys(parent, fold);";
    if (!exec(db, rebuild.c_str())) return false;
  }
  // parent IS NOT NULL skips the five root rows, whose fold stays their fixed ASCII name.
  std::size_t twins = refold(db, "SELECT id, name FROM keys WHERE parent IS NOT NULL",
                             "UPDATE OR IGNORE keys SET fold = ?2 WHERE id = ?1");
  twins += refold(db, "SELECT rowid, name FROM vals", "UPDATE OR IGNORE vals SET fold = ?2 WHERE rowid = ?1");
  if (twins) {
    std::wstring line = L"[Registry] " + codepage::Utf8ToWideBytes(file.string()) + L": " + std::to_wstring(twins) +
                        L" names fold like a sibling's and are reached through it\n";
    OutputDebugStringW(line.c_str());
  }
  // Marking the format last, inside the open transaction, means a failed upgrade leaves no mark
  // and runs again at the next open.
  Statement mark(db, "INSERT OR REPLACE INTO meta(name, value) VALUES('format', ?1)");
  return mark.Bind(1, std::string(kFormat)).Run();
}

bool createSchema(sqlite3* db, const std::filesystem::path& file) {
  std::string schema = std::string("CREATE TABLE IF NOT EXISTS keys") + kKeysTable +
                       ";"
                       "CREATE UNIQUE INDEX IF NOT EXISTS keys_child ON keys(parent, fold);"
                       "CREATE TABLE IF NOT EXISTS vals(key INTEGER NOT NULL, name TEXT NOT NULL, fold TEXT NOT NULL,"
                       " type INTEGER NOT NULL, data BLOB NOT NULL);"
                       "CREATE UNIQUE INDEX IF NOT EXISTS vals_name ON vals(key, fold);"
                       "CREATE TABLE IF NOT EXISTS meta(name TEXT PRIMARY KEY, value TEXT);";
  // IF NOT EXISTS leaves an existing file's tables as they are.
  if (!exec(db, schema.c_str())) return false;
  bool current = false;
  {
    Statement format(db, "SELECT value FROM meta WHERE name = 'format'");
    // A brand-new file has no format row, so it also goes through upgrade: its keys table already
    // has AUTOINCREMENT, refold finds no rows, and only the mark is written.
    current = format.Step() && format.Text(0) == kFormat;
  }
  return current || upgrade(db, file);
}

// The damage SQLite finds in the whole file; empty when there is none.
std::string damageOf(sqlite3* db) {
  // quick_check(1) yields at most one row, the text "ok" when it finds nothing.
  Statement check(db, "PRAGMA quick_check(1)");
  // When the check cannot run at all, SQLite's error message is reported as the damage.
  if (!check.Step()) return sqlite3_errmsg(db);
  std::string verdict = check.Text(0);
  return verdict == "ok" ? std::string() : verdict;
}

// Compares only the low byte, so extended codes count by their primary code.
bool isDamage(int rc) { return (rc & 0xFF) == SQLITE_CORRUPT || (rc & 0xFF) == SQLITE_NOTADB; }

// Writes one clear line for a registry file that cannot be used (once per file in a row).
void reportBroken(Store& s, const std::filesystem::path& file, const std::string& why) {
  // Only the first report in a run of failures on the same file is written; a successful open
  // clears reported, so a later failure is reported again.
  if (s.reported == file) return;
  s.reported = file;
  const wchar_t* error = s.openError == ERROR_ACCESS_DENIED ? L"ERROR_ACCESS_DENIED" : L"ERROR_REGISTRY_CORRUPT";
  std::wstring line = L"[Registry] " + codepage::Utf8ToWideBytes(file.string()) + L" cannot be used (" +
                      codepage::Utf8ToWideBytes(why) + L"): every registry call fails with " + error +
                      L" until the file is repaired or removed\n";
  OutputDebugStringW(line.c_str());
}

bool isAccessErrno(int e) { return e == EACCES || e == EPERM || e == EROFS; }

// Why this process may not use the file, or empty: the file (when it exists) must be readable
// and writable, its folder writable (SQLite makes its journal files there), each for this
// process's effective user.
std::string accessProblem(const std::filesystem::path& file) {
  const std::filesystem::path folder = file.parent_path();
  // AT_EACCESS checks against the effective user. Only access errors count, so a missing file,
  // which gives ENOENT, passes and SQLite can create it.
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0 && isAccessErrno(errno))
    return "the folder cannot be written: " + std::string(std::strerror(errno));
  if (::faccessat(AT_FDCWD, file.c_str(), R_OK | W_OK, AT_EACCESS) != 0 && isAccessErrno(errno))
    return "the file cannot be read and written: " + std::string(std::strerror(errno));
  return std::string();
}

bool openStore(Store& s, const std::filesystem::path& root) {
  // The previous connection is closed first, even when the new open fails.
  if (s.db) {
    sqlite3_close_v2(s.db);
    s.db = nullptr;
  }
  s.root = root;
  // The generation changes even on failure, so handles from the old store answer
  // ERROR_KEY_DELETED.
  ++s.generation;
  std::filesystem::path file = root / "registry.db";
  sqlite3* db = nullptr;
  auto fail = [&](std::string why) {
    // A failure the operating system gave for want of rights is an access error, not damage.
    const bool denied = (db && isAccessErrno(sqlite3_system_errno(db))) ||
                        (db && (sqlite3_extended_errcode(db) & 0xFF) == SQLITE_READONLY);
    s.openError = denied ? ERROR_ACCESS_DENIED : ERROR_REGISTRY_CORRUPT;
    reportBroken(s, file, why);
    sqlite3_close_v2(db);
    return false;
  };
  // Checking rights before SQLite opens the file reports another user's store as
  // ERROR_ACCESS_DENIED instead of as damage.
  if (std::string problem = accessProblem(file); !problem.empty()) {
    s.openError = ERROR_ACCESS_DENIED;
    reportBroken(s, file, problem);
    return false;
  }
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK)
    return fail(db ? sqlite3_errmsg(db) : "cannot open");
  // Waits up to ten seconds when another process holds the file's write lock.
  sqlite3_busy_timeout(db, 10000);
  if (!exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;")) return fail(sqlite3_errmsg(db));
  // Damage is looked for before the schema is touched, so a damaged file is never written.
  if (std::string damage = damageOf(db); !damage.empty()) return fail(damage);
  {
    Transaction txn(db);
    if (!txn.Active() || !createSchema(db, file)) return fail(sqlite3_errmsg(db));
    const std::pair<std::int64_t, const char*> roots[] = {{kClassesRoot, "HKEY_CLASSES_ROOT"},
                                                          {kCurrentUser, "HKEY_CURRENT_USER"},
                                                          {kLocalMachine, "HKEY_LOCAL_MACHINE"},
                                                          {kUsers, "HKEY_USERS"},
                                                          {kCurrentConfig, "HKEY_CURRENT_CONFIG"}};
    for (const auto& [id, name] : roots) {
      // The fixed ids 1 to 5 match RootId, and each root's fold is its name; OR IGNORE leaves
      // roots that already exist unchanged.
      Statement st(db, "INSERT OR IGNORE INTO keys(id, parent, name, fold, protected) VALUES(?1, NULL, ?2, ?2, 0)");
      st.Bind(1, id).Bind(2, std::string(name)).Run();
    }
    Statement seeded(db, "SELECT value FROM meta WHERE name = 'seeded'");
    // Seeding runs once per file: once the seeded row exists, later changes to machine.ini do not
    // reach the registry.
    if (!seeded.Step()) {
      seed(db);
      Statement mark(db, "INSERT INTO meta(name, value) VALUES('seeded', '1')");
      mark.Run();
    }
    // Any SQLite failure recorded while creating or seeding fails the open, and the transaction's
    // destructor rolls all of it back.
    if (callFailure() != SQLITE_OK || !txn.Commit()) return fail(sqlite3_errmsg(db));
  }
  s.db = db;
  // Clearing reported lets a later failure of this file be reported again.
  s.reported.clear();
  return true;
}

// Holds the store lock and the open database of the current machine root. Every registry call
// makes one and passes its result through Result, which turns a failure of the file into the
// call's error.
class Session {
 public:
  Session() : lock_(store().mutex) {
    // The failure slot is reset only after the lock is held, so it belongs to this call.
    callFailure() = SQLITE_OK;
    Store& s = store();
    auto root = Machine::Root();
    // A machine root that differs from the open store's switches files.
    if (!s.db || s.root != root) openStore(s, root);
    // Reset again so that a failure while opening, already reported through openError, is not
    // charged to the call.
    callFailure() = SQLITE_OK;
  }
  sqlite3* db() const { return store().db; }
  // The error of every call while the file cannot be used.
  LSTATUS OpenError() const { return store().openError; }
  std::uint64_t generation() const { return store().generation; }

  LSTATUS Result(LSTATUS rc, bool writing) const {
    int failure = callFailure();
    if (failure == SQLITE_OK) return rc;
    // A damage code reports the file and turns any result into ERROR_REGISTRY_CORRUPT.
    if (isDamage(failure)) {
      Store& s = store();
      s.openError = ERROR_REGISTRY_CORRUPT;
      reportBroken(s, s.root / "registry.db", sqlite3_errstr(failure));
      return ERROR_REGISTRY_CORRUPT;
    }
    // Any other SQLite failure overrides only success or "missing" answers: a read that failed and
    // then returned ERROR_FILE_NOT_FOUND becomes ERROR_CANTREAD, while ERROR_ACCESS_DENIED stays
    // as it is.
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND && rc != ERROR_NO_MORE_ITEMS) return rc;
    return writing ? ERROR_CANTWRITE : ERROR_CANTREAD;
  }

 private:
  std::unique_lock<std::recursive_mutex> lock_;
};

// ---- open keys ----

struct RegKeyObject : KernelObject {
  std::int64_t id = 0;
  std::int64_t root = 0;
  // The path is kept so that later opens and creations walk again from the root, and viewPath sees
  // the whole path.
  std::vector<std::wstring> path;  // below the root, as named
  REGSAM granted = 0;
  // resolve compares this with the store's generation, so a handle from a store that has since
  // been replaced is refused.
  std::uint64_t generation = 0;
};

struct KeyRef {
  std::int64_t id = 0;
  std::int64_t root = 0;
  std::vector<std::wstring> path;
  REGSAM granted = 0;
  // Only the predefined roots set isRoot; RegCreateKeyExW uses it to skip the existence check on
  // the handle's own key.
  bool isRoot = false;
};

LSTATUS resolve(const Session& session, HKEY key, KeyRef& out) {
  if (std::int64_t root = rootIdOf(key)) {
    // Predefined roots get full rights and an empty path.
    out = KeyRef{root, root, {}, kFullRights, true};
    return ERROR_SUCCESS;
  }
  auto obj = LookupHandleAs<RegKeyObject>(reinterpret_cast<HANDLE>(key));
  if (!obj) return ERROR_INVALID_HANDLE;
  // A handle from an earlier store, or to a key deleted since, gives ERROR_KEY_DELETED.
  if (obj->generation != session.generation() || !keyExists(session.db(), obj->id)) return ERROR_KEY_DELETED;
  out = KeyRef{obj->id, obj->root, obj->path, obj->granted, false};
  return ERROR_SUCCESS;
}

// Null or "" gives no parts (the key itself); "A\\B\\" gives A and B; "\\A" and "A\\\\B" give
// ERROR_BAD_PATHNAME.
LSTATUS splitPath(const wchar_t* subKey, std::vector<std::wstring>& parts) {
  parts.clear();
  if (!subKey || !*subKey) return ERROR_SUCCESS;
  std::wstring s = subKey;
  if (s[0] == L'\\') return ERROR_BAD_PATHNAME;
  std::size_t start = 0;
  while (start <= s.size()) {
    std::size_t end = s.find(L'\\', start);
    if (end == std::wstring::npos) end = s.size();
    std::wstring part = s.substr(start, end - start);
    if (part.empty()) {
      // A trailing backslash makes the final part empty; it is allowed only at the very end.
      if (end == s.size()) break;  // one trailing separator
      return ERROR_BAD_PATHNAME;
    }
    if (part.size() > kMaxKeyNameLength) return ERROR_INVALID_PARAMETER;
    parts.push_back(part);
    start = end + 1;
  }
  return ERROR_SUCCESS;
}

// The full path below the root after the registry view is applied.
std::vector<std::wstring> viewPath(const KeyRef& base, const std::vector<std::wstring>& parts, REGSAM access) {
  std::vector<std::wstring> full = base.path;
  full.insert(full.end(), parts.begin(), parts.end());
  // With KEY_WOW64_32KEY alone on HKEY_LOCAL_MACHINE of a 64-bit machine, SOFTWARE\Foo becomes
  // SOFTWARE\WOW6432Node\Foo; a path that already names WOW6432Node is left as it is.
  if ((access & KEY_WOW64_32KEY) && !(access & KEY_WOW64_64KEY) && base.root == kLocalMachine && !full.empty() &&
      fold(full[0]) == L"SOFTWARE" && machineIs64Bit()) {
    if (full.size() < 2 || fold(full[1]) != L"WOW6432NODE") full.insert(full.begin() + 1, L"WOW6432Node");
  }
  return full;
}

LSTATUS grantFor(sqlite3* db, std::int64_t id, REGSAM access, REGSAM& granted) {
  bool prot = keyProtected(db, id);
  if (access & MAXIMUM_ALLOWED) {
    // MAXIMUM_ALLOWED is never refused: a protected key gets KEY_READ, any other key full rights.
    granted = prot ? KEY_READ : kFullRights;
    return ERROR_SUCCESS;
  }
  if (prot && (access & kWriteRights)) return ERROR_ACCESS_DENIED;
  // Otherwise the requested rights are granted as asked, minus the view bits.
  granted = access & ~KEY_WOW64_RES;
  return ERROR_SUCCESS;
}

HKEY newHandle(const Session& session, std::int64_t id, std::int64_t root, std::vector<std::wstring> path,
               REGSAM granted) {
  auto obj = std::make_shared<RegKeyObject>();
  obj->id = id;
  obj->root = root;
  obj->path = std::move(path);
  obj->granted = granted;
  obj->generation = session.generation();
  return reinterpret_cast<HKEY>(RegisterHandle(obj));
}

LSTATUS openKey(const Session& session, HKEY key, const wchar_t* subKey, REGSAM access, PHKEY result) {
  KeyRef base;
  if (LSTATUS rc = resolve(session, key, base)) return rc;
  std::vector<std::wstring> parts;
  if (LSTATUS rc = splitPath(subKey, parts)) return rc;
  auto full = viewPath(base, parts, access);
  // The walk starts from the root, along the handle's stored path plus the new parts, not from the
  // handle's id.
  std::int64_t id = walk(session.db(), base.root, full, false);
  if (!id) return ERROR_FILE_NOT_FOUND;
  REGSAM granted = 0;
  if (LSTATUS rc = grantFor(session.db(), id, access, granted)) return rc;
  *result = newHandle(session, id, base.root, full, granted);
  return ERROR_SUCCESS;
}

// Finds the key a sub path names (the key itself when empty); used by the deletions.
LSTATUS targetOf(const Session& session, HKEY key, const wchar_t* subKey, REGSAM view, KeyRef& base,
                 std::int64_t& id) {
  if (LSTATUS rc = resolve(session, key, base)) return rc;
  std::vector<std::wstring> parts;
  if (LSTATUS rc = splitPath(subKey, parts)) return rc;
  // view carries only the view bits of the call's access argument.
  auto full = viewPath(base, parts, view);
  id = walk(session.db(), base.root, full, false);
  return id ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

// A null name is the empty name of the key's default value.
std::wstring nameOf(const wchar_t* valueName) { return valueName ? std::wstring(valueName) : std::wstring(); }

// Runs an operation in one transaction that holds the write lock from the checks to the last
// write, so that no other process changes what the checks saw; commits only what succeeded.
template <typename Operation>
LSTATUS inWriteTransaction(const Session& session, Operation operation) {
  Transaction txn(session.db());
  // A transaction that cannot begin is reported as a write failure unless the store recorded
  // something worse.
  if (!txn.Active()) return session.Result(ERROR_CANTWRITE, true);
  LSTATUS rc = operation();
  // Commit only when the operation succeeded and recorded no SQLite failure; otherwise the
  // destructor rolls back.
  if (rc == ERROR_SUCCESS && callFailure() == SQLITE_OK && !txn.Commit()) rc = ERROR_CANTWRITE;
  return session.Result(rc, true);
}

// Runs an operation on an open key once the handle is valid and grants the rights it needs.
template <typename Operation>
LSTATUS onKey(HKEY key, REGSAM needed, bool writing, Operation operation) {
  Session session;
  if (!session.db()) return session.OpenError();
  auto run = [&]() -> LSTATUS {
    KeyRef ref;
    if (LSTATUS rc = resolve(session, key, ref)) return rc;
    // Rights are checked against what the handle was granted, not against the key's current
    // protection; writers check that themselves.
    if ((ref.granted & needed) != needed) return ERROR_ACCESS_DENIED;
    return operation(session.db(), ref);
  };
  // Reads run without a transaction, under the store lock alone.
  return writing ? inWriteTransaction(session, run) : session.Result(run(), false);
}

// Runs a change on the key a sub path names (the key itself for an empty one).
template <typename Operation>
LSTATUS onTarget(HKEY key, const wchar_t* subKey, REGSAM view, Operation operation) {
  Session session;
  if (!session.db()) return session.OpenError();
  // Resolving the target happens inside the transaction, so the key checked is the one that gets
  // changed.
  return inWriteTransaction(session, [&]() -> LSTATUS {
    KeyRef base;
    std::int64_t id = 0;
    if (LSTATUS rc = targetOf(session, key, subKey, view, base, id)) return rc;
    return operation(session.db(), base, id);
  });
}

LSTATUS removeKeys(sqlite3* db, const std::vector<std::int64_t>& ids) {
  deleteKeys(db, ids);
  return ERROR_SUCCESS;
}

// Copies an enumerated name; ERROR_MORE_DATA when it does not fit with its NUL.
LSTATUS copyName(const std::wstring& found, wchar_t* name, DWORD* nameLength) {
  // *nameLength counts characters with the NUL on entry and without it on return: "Run" needs 4
  // and returns 3.
  if (found.size() + 1 > *nameLength) return ERROR_MORE_DATA;
  std::wmemcpy(name, found.c_str(), found.size() + 1);
  *nameLength = static_cast<DWORD>(found.size());
  return ERROR_SUCCESS;
}

// Types not listed give 0, which fails any restriction short of RRF_RT_ANY.
DWORD restrictionBit(DWORD type) {
  switch (type) {
    case REG_NONE: return RRF_RT_REG_NONE;
    case REG_SZ: return RRF_RT_REG_SZ;
    case REG_EXPAND_SZ: return RRF_RT_REG_EXPAND_SZ;
    case REG_BINARY: return RRF_RT_REG_BINARY;
    case REG_DWORD: return RRF_RT_REG_DWORD;
    case REG_MULTI_SZ: return RRF_RT_REG_MULTI_SZ;
    case REG_QWORD: return RRF_RT_REG_QWORD;
    default: return 0;
  }
}

bool endsWithWideNul(const std::string& bytes) {
  // The data is taken as already terminated only when it has an even length ending in two zero
  // bytes.
  return bytes.size() >= 2 && bytes.size() % 2 == 0 && bytes[bytes.size() - 1] == 0 && bytes[bytes.size() - 2] == 0;
}

}  // namespace

LSTATUS RegOpenKeyExW(HKEY key, const wchar_t* subKey, DWORD, REGSAM access, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  Session session;
  if (!session.db()) return session.OpenError();
  LSTATUS rc = session.Result(openKey(session, key, subKey, access, result), false);
  // Result can turn success into a failure after the handle was made; that handle is closed so it
  // does not leak.
  if (rc != ERROR_SUCCESS && *result) {
    CloseHandle(reinterpret_cast<HANDLE>(*result));
    *result = nullptr;
  }
  return rc;
}

LSTATUS RegOpenKeyW(HKEY key, const wchar_t* subKey, PHKEY result) {
  // MAXIMUM_ALLOWED means a protected key still opens, read-only.
  return RegOpenKeyExW(key, subKey, 0, MAXIMUM_ALLOWED, result);
}

LSTATUS RegCreateKeyExW(HKEY key, const wchar_t* subKey, DWORD, const wchar_t*, DWORD, REGSAM access, const void*,
                        PHKEY result, DWORD* disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  Session session;
  sqlite3* db = session.db();
  if (!db) return session.OpenError();
  KeyRef base;
  if (LSTATUS rc = resolve(session, key, base)) return session.Result(rc, false);
  std::vector<std::wstring> parts;
  if (LSTATUS rc = splitPath(subKey, parts)) return rc;
  auto full = viewPath(base, parts, access);

  // The existing part of the path decides where creation starts; it must allow it.
  auto existingPart = [&](std::int64_t& id) {
    id = base.root;
    std::size_t existing = 0;
    for (; existing < full.size(); ++existing) {
      std::int64_t next = findChild(db, id, full[existing]);
      if (!next) break;
      id = next;
    }
    return existing;
  };
  std::int64_t id = 0;
  bool created = false;
  auto finish = [&](std::int64_t opened) -> LSTATUS {
    REGSAM granted = 0;
    if (LSTATUS rc = grantFor(db, opened, access, granted)) return rc;
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = newHandle(session, opened, base.root, full, granted);
    return ERROR_SUCCESS;
  };
  auto closeOnFailure = [&](LSTATUS rc) {
    if (rc != ERROR_SUCCESS && *result) {
      CloseHandle(reinterpret_cast<HANDLE>(*result));
      *result = nullptr;
    }
    return rc;
  };
  // Fast path: when the whole path exists, the key is opened under the store lock alone, without
  // the write lock.
  if (existingPart(id) == full.size()) return closeOnFailure(session.Result(finish(id), false));
  // Something is missing: look again under the write lock, where no other process can add the
  // same key between the look and the insert.
  return closeOnFailure(inWriteTransaction(session, [&]() -> LSTATUS {
    // The handle's own key may have gone in the meantime; it is not made again.
    if (!base.isRoot && !keyExists(db, base.id)) return ERROR_KEY_DELETED;
    // The path is walked again inside the transaction, because another process may have created
    // parts of it since the first look.
    std::size_t existing = existingPart(id);
    if (existing < full.size()) {
      // Creating below the handle's own key needs the right to create sub keys on the handle.
      if (existing <= base.path.size() && !(base.granted & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
      // New keys are never created below a protected key.
      if (keyProtected(db, id)) return ERROR_ACCESS_DENIED;
      for (std::size_t i = existing; i < full.size(); ++i) {
        // With SOFTWARE existing and full = SOFTWARE\A\B, existing is 1, so A and then B are
        // created, each below the one before.
        id = createChild(db, id, full[i]);
        if (!id) return ERROR_CANTWRITE;
      }
      created = true;
    }
    return finish(id);
  }));
}

LSTATUS RegCloseKey(HKEY key) {
  // Predefined roots are never closed and always report success.
  if (rootIdOf(key)) return ERROR_SUCCESS;
  // Only registry key handles are accepted; any other handle gives ERROR_INVALID_HANDLE.
  if (!LookupHandleAs<RegKeyObject>(reinterpret_cast<HANDLE>(key))) return ERROR_INVALID_HANDLE;
  return CloseHandle(reinterpret_cast<HANDLE>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS RegSetValueExW(HKEY key, const wchar_t* valueName, DWORD, DWORD type, const BYTE* data, DWORD size) {
  // Null data with a non-zero size is refused; null data with size 0 stores an empty value.
  if (!data && size) return ERROR_NOACCESS;
  return onKey(key, KEY_SET_VALUE, true, [&](sqlite3* db, const KeyRef& ref) -> LSTATUS {
    // The handle's rights were fixed at open time, so the key's current protection is checked
    // again here.
    if (keyProtected(db, ref.id)) return ERROR_ACCESS_DENIED;
    std::string bytes(reinterpret_cast<const char*>(data), data ? size : 0);
    return writeValue(db, ref.id, nameOf(valueName), type, bytes) ? ERROR_SUCCESS : ERROR_CANTWRITE;
  });
}

LSTATUS RegQueryValueExW(HKEY key, const wchar_t* valueName, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
  if (data && !size) return ERROR_INVALID_PARAMETER;
  return onKey(key, KEY_QUERY_VALUE, false, [&](sqlite3* db, const KeyRef& ref) -> LSTATUS {
    auto row = readValue(db, ref.id, nameOf(valueName));
    if (!row) return ERROR_FILE_NOT_FOUND;
    if (type) *type = row->type;
    DWORD needed = static_cast<DWORD>(row->data.size());
    // Null data asks only for the size (and type).
    if (!data) {
      if (size) *size = needed;
      return ERROR_SUCCESS;
    }
    // Too small a buffer is left unwritten and *size receives the size needed.
    if (*size < needed) {
      *size = needed;
      return ERROR_MORE_DATA;
    }
    std::memcpy(data, row->data.data(), needed);
    *size = needed;
    return ERROR_SUCCESS;
  });
}

LSTATUS RegGetValueW(HKEY key, const wchar_t* subKey, const wchar_t* valueName, DWORD flags, DWORD* type, void* data,
                     DWORD* size) {
  // A non-null buffer needs a size, and the flags must allow at least one type.
  if ((data && !size) || !(flags & RRF_RT_ANY)) return ERROR_INVALID_PARAMETER;
  // Asking for REG_EXPAND_SZ alone makes sense only with RRF_NOEXPAND, since expansion reports
  // REG_SZ.
  if ((flags & RRF_RT_REG_EXPAND_SZ) && !(flags & RRF_NOEXPAND) && (flags & RRF_RT_ANY) != RRF_RT_ANY)
    return ERROR_INVALID_PARAMETER;
  // The caller's capacity is kept before *size is overwritten, so RRF_ZEROONFAILURE clears exactly
  // the bytes the caller offered.
  DWORD capacity = size ? *size : 0;
  Session session;
  auto fail = [&](LSTATUS rc) {
    rc = session.Result(rc, false);
    if ((flags & RRF_ZEROONFAILURE) && data && capacity) std::memset(data, 0, capacity);
    return rc;
  };
  if (!session.db()) return fail(session.OpenError());
  HKEY opened = nullptr;
  if (subKey && *subKey) {
    // A sub key is opened with KEY_QUERY_VALUE into a temporary handle, which Closer closes on
    // every return.
    if (LSTATUS rc = openKey(session, key, subKey, KEY_QUERY_VALUE, &opened)) return fail(rc);
    key = opened;
  }
  struct Closer {
    HKEY k;
    ~Closer() {
      if (k) CloseHandle(reinterpret_cast<HANDLE>(k));
    }
  } closer{opened};
  KeyRef ref;
  if (LSTATUS rc = resolve(session, key, ref)) return fail(rc);
  if (!(ref.granted & KEY_QUERY_VALUE)) return fail(ERROR_ACCESS_DENIED);
  auto row = readValue(session.db(), ref.id, nameOf(valueName));
  if (!row) return fail(ERROR_FILE_NOT_FOUND);

  DWORD effectiveType = row->type;
  std::string bytes = row->data;
  if (row->type == REG_EXPAND_SZ && !(flags & RRF_NOEXPAND)) {
    std::wstring text = codepage::FromUtf16LEBytes(bytes);
    // Expansion stops at the first NUL; textBytes then terminates the result again, and its type
    // is reported as REG_SZ.
    text = text.substr(0, text.find(L'\0'));
    bytes = textBytes(environment::Expand(text));
    effectiveType = REG_SZ;
  }
  DWORD bit = restrictionBit(effectiveType);
  // Every restriction except RRF_RT_ANY must include the value's type.
  if ((flags & RRF_RT_ANY) != RRF_RT_ANY && !(flags & bit)) {
    // A REG_BINARY of the right size may stand for a DWORD or QWORD when asked that way.
    bool binaryAsNumber = effectiveType == REG_BINARY &&
                          (((flags & RRF_RT_DWORD) == RRF_RT_DWORD) || ((flags & RRF_RT_QWORD) == RRF_RT_QWORD));
    if (!binaryAsNumber) return fail(ERROR_UNSUPPORTED_TYPE);
  }
  if (effectiveType == REG_DWORD && bytes.size() != 4) return fail(ERROR_DATATYPE_MISMATCH);
  if (effectiveType == REG_QWORD && bytes.size() != 8) return fail(ERROR_DATATYPE_MISMATCH);
  // A REG_BINARY passes a number restriction only with the matching size: 4 bytes under
  // RRF_RT_REG_DWORD, 8 under RRF_RT_REG_QWORD; 3 bytes give ERROR_DATATYPE_MISMATCH.
  if (effectiveType == REG_BINARY && (flags & RRF_RT_ANY) != RRF_RT_ANY && !(flags & RRF_RT_REG_BINARY)) {
    bool fits = ((flags & RRF_RT_REG_DWORD) && bytes.size() == 4) || ((flags & RRF_RT_REG_QWORD) && bytes.size() == 8);
    if (!fits) return fail(ERROR_DATATYPE_MISMATCH);
  }
  if ((effectiveType == REG_SZ || effectiveType == REG_EXPAND_SZ || effectiveType == REG_MULTI_SZ) &&
      !endsWithWideNul(bytes)) {
    // Unterminated strings get a terminator: 5 bytes are padded to 6, then to 8 with a wide NUL.
    if (bytes.size() % 2) bytes.push_back('\0');
    bytes.append(2, '\0');
  }
  if (type) *type = effectiveType;
  DWORD needed = static_cast<DWORD>(bytes.size());
  if (!data) {
    if (size) *size = needed;
    return ERROR_SUCCESS;
  }
  // A short buffer gets ERROR_MORE_DATA with the needed size in *size, and is zeroed when
  // RRF_ZEROONFAILURE is set.
  if (capacity < needed) {
    *size = needed;
    return fail(ERROR_MORE_DATA);
  }
  std::memcpy(data, bytes.data(), needed);
  *size = needed;
  return ERROR_SUCCESS;
}

LSTATUS RegDeleteValueW(HKEY key, const wchar_t* valueName) {
  return onKey(key, KEY_SET_VALUE, true, [&](sqlite3* db, const KeyRef& ref) -> LSTATUS {
    if (keyProtected(db, ref.id)) return ERROR_ACCESS_DENIED;
    Statement st(db, "DELETE FROM vals WHERE key = ?1 AND fold = ?2");
    st.Bind(1, ref.id).Bind(2, nameBytes(fold(nameOf(valueName))));
    if (!st.Run()) return ERROR_CANTWRITE;
    // No row deleted means the value did not exist.
    return sqlite3_changes(db) > 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, wchar_t* name, DWORD* nameLength, DWORD*, wchar_t* className,
                      DWORD* classLength, void*) {
  if (!name || !nameLength) return ERROR_INVALID_PARAMETER;
  return onKey(key, KEY_ENUMERATE_SUB_KEYS, false, [&](sqlite3* db, const KeyRef& ref) -> LSTATUS {
    // Ordering by fold makes the index order independent of case; each call runs its own OFFSET
    // query, so keys added or deleted between calls shift the indexes.
    Statement st(db, "SELECT name FROM keys WHERE parent = ?1 ORDER BY fold LIMIT 1 OFFSET ?2");
    st.Bind(1, ref.id).Bind(2, static_cast<std::int64_t>(index));
    if (!st.Step()) return ERROR_NO_MORE_ITEMS;
    if (LSTATUS rc = copyName(nameText(st.Text(0)), name, nameLength)) return rc;
    // Class names are not stored, so an empty one is returned.
    if (className && classLength && *classLength) className[0] = L'\0';
    if (classLength) *classLength = 0;
    return ERROR_SUCCESS;
  });
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, wchar_t* name, DWORD* nameLength, DWORD*, DWORD* type, BYTE* data,
                      DWORD* dataSize) {
  if (!name || !nameLength || (data && !dataSize)) return ERROR_INVALID_PARAMETER;
  return onKey(key, KEY_QUERY_VALUE, false, [&](sqlite3* db, const KeyRef& ref) -> LSTATUS {
    // rowid order is insertion order, and writeValue's upsert keeps the rowid, so changing a value
    // does not move it.
    Statement st(db, "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY rowid LIMIT 1 OFFSET ?2");
    st.Bind(1, ref.id).Bind(2, static_cast<std::int64_t>(index));
    if (!st.Step()) return ERROR_NO_MORE_ITEMS;
    if (LSTATUS rc = copyName(nameText(st.Text(0)), name, nameLength)) return rc;
    if (type) *type = static_cast<DWORD>(st.Int(1));
    if (dataSize) {
      std::string bytes = st.Blob(2);
      DWORD needed = static_cast<DWORD>(bytes.size());
      // With a data buffer the bytes must fit; without one, only the size is reported.
      if (data && *dataSize < needed) {
        *dataSize = needed;
        return ERROR_MORE_DATA;
      }
      if (data) std::memcpy(data, bytes.data(), needed);
      *dataSize = needed;
    }
    return ERROR_SUCCESS;
  });
}

LSTATUS RegDeleteKeyExW(HKEY key, const wchar_t* subKey, REGSAM access, DWORD) {
  return onTarget(key, subKey, access, [](sqlite3* db, const KeyRef& base, std::int64_t id) -> LSTATUS {
    // Only a leaf key can be deleted, never a root or a protected key; access supplies only the
    // view.
    if (id == base.root || keyProtected(db, id) || hasSubKeys(db, id)) return ERROR_ACCESS_DENIED;
    return removeKeys(db, {id});
  });
}

LSTATUS RegDeleteTreeW(HKEY key, const wchar_t* subKey) {
  // An empty sub key means the handle's own key, which keeps its row and loses only its contents.
  bool keepKey = !subKey || !*subKey;
  return onTarget(key, subKey, 0, [&](sqlite3* db, const KeyRef& base, std::int64_t id) -> LSTATUS {
    if (id == base.root) return ERROR_ACCESS_DENIED;
    // Clearing the handle's own key requires KEY_SET_VALUE on the handle.
    if (keepKey && !(base.granted & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    auto ids = subtree(db, id);
    // One protected key anywhere below refuses the whole deletion, so nothing is removed.
    if (anyProtected(db, ids)) return ERROR_ACCESS_DENIED;
    if (!keepKey) return removeKeys(db, ids);
    deleteContents(db, id);
    return ERROR_SUCCESS;
  });
}

LSTATUS SHDeleteEmptyKeyW(HKEY key, const wchar_t* subKey) {
  return onTarget(key, subKey, 0, [](sqlite3* db, const KeyRef& base, std::int64_t id) -> LSTATUS {
    if (id == base.root || keyProtected(db, id)) return ERROR_ACCESS_DENIED;
    // The key must have neither sub keys nor values.
    if (hasSubKeys(db, id) || hasValues(db, id)) return ERROR_KEY_HAS_CHILDREN;
    return removeKeys(db, {id});
  });
}

LSTATUS SHDeleteKeyW(HKEY key, const wchar_t* subKey) {
  return onTarget(key, subKey, 0, [](sqlite3* db, const KeyRef& base, std::int64_t id) -> LSTATUS {
    // With an empty sub key this deletes the handle's own key and everything below it; later use
    // of that handle gives ERROR_KEY_DELETED.
    if (id == base.root) return ERROR_ACCESS_DENIED;
    auto ids = subtree(db, id);
    if (anyProtected(db, ids)) return ERROR_ACCESS_DENIED;
    return removeKeys(db, ids);
  });
}

namespace registry {

LSTATUS SetKeyProtected(HKEY key, const wchar_t* subKey, bool isProtected) {
  return onTarget(key, subKey, 0, [&](sqlite3* db, const KeyRef&, std::int64_t id) -> LSTATUS {
    Statement st(db, "UPDATE keys SET protected = ?2 WHERE id = ?1");
    // No protection check applies here, so this call can also clear the flag on a protected key.
    st.Bind(1, id).Bind(2, isProtected ? 1 : 0);
    return st.Run() ? ERROR_SUCCESS : ERROR_CANTWRITE;
  });
}

// The path is built from the current machine root, which may not yet be the file of the open
// store.
std::string DatabasePath() { return (Machine::Root() / "registry.db").string(); }

}  // namespace registry
}  // namespace platform
