#include "platform/registry/Registry.h"

#include <sqlite3.h>

#include <cstring>
#include <cwctype>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/codepage/CodePage.h"
#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/core/Machine.h"
#include "platform/registry/Environment.h"

namespace platform {

namespace {

constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;
constexpr REGSAM kFullRights = KEY_ALL_ACCESS | WRITE_DAC | WRITE_OWNER;
constexpr std::size_t kMaxKeyNameLength = 255;

// Row ids of the five roots, in the order of their predefined handles.
enum RootId : std::int64_t { kClassesRoot = 1, kCurrentUser = 2, kLocalMachine = 3, kUsers = 4, kCurrentConfig = 5 };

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

std::wstring fold(const std::wstring& s) {
  std::wstring out = s;
  for (auto& c : out) c = static_cast<wchar_t>(std::towlower(c));
  return out;
}

std::string utf8(const std::wstring& s) { return codepage::WideToUtf8Bytes(s); }

// ---- SQLite helpers ----

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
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
    if (stmt_) sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& BindBlob(int index, const std::string& bytes) {
    if (stmt_) sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // True while a row is available.
  bool Step() { return stmt_ && sqlite3_step(stmt_) == SQLITE_ROW; }
  // Runs a statement that returns no rows.
  bool Run() {
    if (!stmt_) return false;
    int rc = sqlite3_step(stmt_);
    return rc == SQLITE_DONE || rc == SQLITE_ROW;
  }
  std::int64_t Int(int col) const { return sqlite3_column_int64(stmt_, col); }
  std::string Text(int col) const {
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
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
};

Store& store() {
  static Store* s = new Store;
  return *s;
}

bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// ---- key and value rows (callers hold the store lock) ----

std::int64_t findChild(sqlite3* db, std::int64_t parent, const std::wstring& name) {
  Statement st(db, "SELECT id FROM keys WHERE parent = ?1 AND fold = ?2");
  st.Bind(1, parent).Bind(2, utf8(fold(name)));
  return st.Step() ? st.Int(0) : 0;
}

std::int64_t createChild(sqlite3* db, std::int64_t parent, const std::wstring& name) {
  Statement st(db, "INSERT INTO keys(parent, name, fold, protected) VALUES(?1, ?2, ?3, 0)");
  st.Bind(1, parent).Bind(2, utf8(name)).Bind(3, utf8(fold(name)));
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
  return st.Step() && st.Int(0) != 0;
}

// The key and every key below it.
std::vector<std::int64_t> subtree(sqlite3* db, std::int64_t id) {
  Statement st(db,
               "WITH RECURSIVE t(id) AS (SELECT ?1 UNION ALL SELECT keys.id FROM keys JOIN t ON keys.parent = t.id) "
               "SELECT id FROM t");
  st.Bind(1, id);
  std::vector<std::int64_t> ids;
  while (st.Step()) ids.push_back(st.Int(0));
  return ids;
}

bool anyProtected(sqlite3* db, const std::vector<std::int64_t>& ids) {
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
    Statement v(db, "DELETE FROM vals WHERE key = ?1");
    v.Bind(1, id).Run();
    Statement k(db, "DELETE FROM keys WHERE id = ?1");
    k.Bind(1, id).Run();
  }
}

void deleteContents(sqlite3* db, std::int64_t id) {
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
  st.Bind(1, key).Bind(2, utf8(fold(name)));
  if (!st.Step()) return std::nullopt;
  return ValueRow{static_cast<DWORD>(st.Int(0)), st.Blob(1)};
}

bool writeValue(sqlite3* db, std::int64_t key, const std::wstring& name, DWORD type, const std::string& data) {
  Statement up(db, "UPDATE vals SET type = ?3, data = ?4 WHERE key = ?1 AND fold = ?2");
  up.Bind(1, key).Bind(2, utf8(fold(name))).Bind(3, static_cast<std::int64_t>(type)).BindBlob(4, data);
  if (!up.Run()) return false;
  if (sqlite3_changes(db) > 0) return true;
  Statement in(db, "INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5)");
  in.Bind(1, key).Bind(2, utf8(name)).Bind(3, utf8(fold(name))).Bind(4, static_cast<std::int64_t>(type)).BindBlob(5, data);
  return in.Run();
}

// Opens (creating when asked) a path below a key without any access checks; 0 when missing.
std::int64_t walk(sqlite3* db, std::int64_t from, const std::vector<std::wstring>& parts, bool create,
                  bool* created = nullptr) {
  std::int64_t id = from;
  for (const auto& part : parts) {
    std::int64_t next = findChild(db, id, part);
    if (!next) {
      if (!create) return 0;
      next = createChild(db, id, part);
      if (!next) return 0;
      if (created) *created = true;
    }
    id = next;
  }
  return id;
}

class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db) { active_ = exec(db_, "BEGIN IMMEDIATE"); }
  ~Transaction() {
    if (active_) exec(db_, "ROLLBACK");
  }
  bool Commit() {
    if (!active_) return false;
    active_ = false;
    return exec(db_, "COMMIT");
  }

 private:
  sqlite3* db_;
  bool active_ = false;
};

bool machineIs64Bit() {
  std::wstring arch = fold(Machine::GetString(L"windows", L"Architecture", L"x64"));
  return arch == L"x64" || arch == L"amd64" || arch == L"arm64" || arch == L"ia64";
}

std::string textBytes(const std::wstring& text) { return codepage::ToUtf16LEBytes(text + L'\0'); }

std::string dwordBytes(DWORD v) {
  std::string b(4, '\0');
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
  std::int64_t major = Machine::GetInt(L"windows", L"CurrentMajorVersionNumber", -1);
  std::int64_t minor = Machine::GetInt(L"windows", L"CurrentMinorVersionNumber", 0);
  if (major >= 10) {
    values.push_back({L"CurrentMajorVersionNumber", {REG_DWORD, dwordBytes(static_cast<DWORD>(major))}});
    values.push_back({L"CurrentMinorVersionNumber", {REG_DWORD, dwordBytes(static_cast<DWORD>(minor))}});
  }
  if (auto cv = text(L"CurrentVersion")) {
    values.push_back({L"CurrentVersion", {REG_SZ, textBytes(*cv)}});
  } else if (major >= 0) {
    std::wstring v = major >= 10 ? L"6.3" : std::to_wstring(major) + L"." + std::to_wstring(minor);
    values.push_back({L"CurrentVersion", {REG_SZ, textBytes(v)}});
  }
  if (text(L"UBR")) values.push_back({L"UBR", {REG_DWORD, dwordBytes(static_cast<DWORD>(Machine::GetInt(L"windows", L"UBR", 0)))}});

  std::vector<std::vector<std::wstring>> paths{{L"SOFTWARE", L"Microsoft", L"Windows NT", L"CurrentVersion"}};
  if (machineIs64Bit()) paths.push_back({L"SOFTWARE", L"WOW6432Node", L"Microsoft", L"Windows NT", L"CurrentVersion"});
  for (const auto& path : paths) {
    std::int64_t id = walk(db, kLocalMachine, path, true);
    for (const auto& [name, row] : values) writeValue(db, id, name, row.type, row.data);
  }
}

bool openStore(Store& s, const std::filesystem::path& root) {
  if (s.db) {
    sqlite3_close_v2(s.db);
    s.db = nullptr;
  }
  s.root = root;
  ++s.generation;
  std::filesystem::path file = root / "registry.db";
  if (sqlite3_open_v2(file.c_str(), &s.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    sqlite3_close_v2(s.db);
    s.db = nullptr;
    return false;
  }
  sqlite3_busy_timeout(s.db, 10000);
  exec(s.db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
  Transaction txn(s.db);
  bool ok = exec(s.db,
                 "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY, parent INTEGER, name TEXT NOT NULL,"
                 " fold TEXT NOT NULL, protected INTEGER NOT NULL DEFAULT 0);"
                 "CREATE UNIQUE INDEX IF NOT EXISTS keys_child ON keys(parent, fold);"
                 "CREATE TABLE IF NOT EXISTS vals(key INTEGER NOT NULL, name TEXT NOT NULL, fold TEXT NOT NULL,"
                 " type INTEGER NOT NULL, data BLOB NOT NULL);"
                 "CREATE UNIQUE INDEX IF NOT EXISTS vals_name ON vals(key, fold);"
                 "CREATE TABLE IF NOT EXISTS meta(name TEXT PRIMARY KEY, value TEXT);");
  if (!ok) return false;
  const std::pair<std::int64_t, const char*> roots[] = {{kClassesRoot, "HKEY_CLASSES_ROOT"},
                                                        {kCurrentUser, "HKEY_CURRENT_USER"},
                                                        {kLocalMachine, "HKEY_LOCAL_MACHINE"},
                                                        {kUsers, "HKEY_USERS"},
                                                        {kCurrentConfig, "HKEY_CURRENT_CONFIG"}};
  for (const auto& [id, name] : roots) {
    Statement st(s.db, "INSERT OR IGNORE INTO keys(id, parent, name, fold, protected) VALUES(?1, NULL, ?2, ?2, 0)");
    st.Bind(1, id).Bind(2, std::string(name)).Run();
  }
  Statement seeded(s.db, "SELECT value FROM meta WHERE name = 'seeded'");
  if (!seeded.Step()) {
    seed(s.db);
    Statement mark(s.db, "INSERT INTO meta(name, value) VALUES('seeded', '1')");
    mark.Run();
  }
  return txn.Commit();
}

// Holds the store lock and the open database of the current machine root.
class Session {
 public:
  Session() : lock_(store().mutex) {
    Store& s = store();
    auto root = Machine::Root();
    if (!s.db || s.root != root) openStore(s, root);
  }
  sqlite3* db() const { return store().db; }
  std::uint64_t generation() const { return store().generation; }

 private:
  std::unique_lock<std::recursive_mutex> lock_;
};

// ---- open keys ----

struct RegKeyObject : KernelObject {
  std::int64_t id = 0;
  std::int64_t root = 0;
  std::vector<std::wstring> path;  // below the root, as named
  REGSAM granted = 0;
  std::uint64_t generation = 0;
};

struct KeyRef {
  std::int64_t id = 0;
  std::int64_t root = 0;
  std::vector<std::wstring> path;
  REGSAM granted = 0;
  bool isRoot = false;
};

LSTATUS resolve(const Session& session, HKEY key, KeyRef& out) {
  if (std::int64_t root = rootIdOf(key)) {
    out = KeyRef{root, root, {}, kFullRights, true};
    return ERROR_SUCCESS;
  }
  auto obj = LookupHandleAs<RegKeyObject>(reinterpret_cast<HANDLE>(key));
  if (!obj) return ERROR_INVALID_HANDLE;
  if (obj->generation != session.generation() || !keyExists(session.db(), obj->id)) return ERROR_KEY_DELETED;
  out = KeyRef{obj->id, obj->root, obj->path, obj->granted, false};
  return ERROR_SUCCESS;
}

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
  if ((access & KEY_WOW64_32KEY) && !(access & KEY_WOW64_64KEY) && base.root == kLocalMachine && !full.empty() &&
      fold(full[0]) == L"software" && machineIs64Bit()) {
    if (full.size() < 2 || fold(full[1]) != L"wow6432node") full.insert(full.begin() + 1, L"WOW6432Node");
  }
  return full;
}

LSTATUS grantFor(sqlite3* db, std::int64_t id, REGSAM access, REGSAM& granted) {
  bool prot = keyProtected(db, id);
  if (access & MAXIMUM_ALLOWED) {
    granted = prot ? KEY_READ : kFullRights;
    return ERROR_SUCCESS;
  }
  if (prot && (access & kWriteRights)) return ERROR_ACCESS_DENIED;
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
  auto full = viewPath(base, parts, view);
  id = walk(session.db(), base.root, full, false);
  return id ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

std::wstring nameOf(const wchar_t* valueName) { return valueName ? std::wstring(valueName) : std::wstring(); }

// Runs an operation on an open key once the handle is valid and grants the rights it needs.
template <typename Operation>
LSTATUS onKey(HKEY key, REGSAM needed, Operation operation) {
  Session session;
  if (!session.db()) return ERROR_REGISTRY_CORRUPT;
  KeyRef ref;
  if (LSTATUS rc = resolve(session, key, ref)) return rc;
  if ((ref.granted & needed) != needed) return ERROR_ACCESS_DENIED;
  return operation(session.db(), ref);
}

// Runs an operation on the key a sub path names (the key itself for an empty one).
template <typename Operation>
LSTATUS onTarget(HKEY key, const wchar_t* subKey, REGSAM view, Operation operation) {
  Session session;
  if (!session.db()) return ERROR_REGISTRY_CORRUPT;
  KeyRef base;
  std::int64_t id = 0;
  if (LSTATUS rc = targetOf(session, key, subKey, view, base, id)) return rc;
  return operation(session.db(), base, id);
}

LSTATUS removeKeys(sqlite3* db, const std::vector<std::int64_t>& ids) {
  Transaction txn(db);
  deleteKeys(db, ids);
  return txn.Commit() ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

// Copies an enumerated name; ERROR_MORE_DATA when it does not fit with its NUL.
LSTATUS copyName(const std::wstring& found, wchar_t* name, DWORD* nameLength) {
  if (found.size() + 1 > *nameLength) return ERROR_MORE_DATA;
  std::wmemcpy(name, found.c_str(), found.size() + 1);
  *nameLength = static_cast<DWORD>(found.size());
  return ERROR_SUCCESS;
}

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
  return bytes.size() >= 2 && bytes.size() % 2 == 0 && bytes[bytes.size() - 1] == 0 && bytes[bytes.size() - 2] == 0;
}

}  // namespace

LSTATUS RegOpenKeyExW(HKEY key, const wchar_t* subKey, DWORD, REGSAM access, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  Session session;
  if (!session.db()) return ERROR_REGISTRY_CORRUPT;
  return openKey(session, key, subKey, access, result);
}

LSTATUS RegOpenKeyW(HKEY key, const wchar_t* subKey, PHKEY result) {
  return RegOpenKeyExW(key, subKey, 0, MAXIMUM_ALLOWED, result);
}

LSTATUS RegCreateKeyExW(HKEY key, const wchar_t* subKey, DWORD, const wchar_t*, DWORD, REGSAM access, const void*,
                        PHKEY result, DWORD* disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  Session session;
  sqlite3* db = session.db();
  if (!db) return ERROR_REGISTRY_CORRUPT;
  KeyRef base;
  if (LSTATUS rc = resolve(session, key, base)) return rc;
  std::vector<std::wstring> parts;
  if (LSTATUS rc = splitPath(subKey, parts)) return rc;
  auto full = viewPath(base, parts, access);

  // The existing part of the path decides where creation starts; it must allow it.
  std::int64_t id = base.root;
  std::size_t existing = 0;
  for (; existing < full.size(); ++existing) {
    std::int64_t next = findChild(db, id, full[existing]);
    if (!next) break;
    id = next;
  }
  bool creating = existing < full.size();
  if (creating) {
    // Creating below the handle's own key needs the right to create sub keys on the handle.
    if (existing <= base.path.size() && !(base.granted & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    if (keyProtected(db, id)) return ERROR_ACCESS_DENIED;
    Transaction txn(db);
    for (std::size_t i = existing; i < full.size(); ++i) {
      id = createChild(db, id, full[i]);
      if (!id) return ERROR_CANTWRITE;
    }
    if (!txn.Commit()) return ERROR_CANTWRITE;
  }
  REGSAM granted = 0;
  if (LSTATUS rc = grantFor(db, id, access, granted)) return rc;
  if (disposition) *disposition = creating ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = newHandle(session, id, base.root, full, granted);
  return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key) {
  if (rootIdOf(key)) return ERROR_SUCCESS;
  if (!LookupHandleAs<RegKeyObject>(reinterpret_cast<HANDLE>(key))) return ERROR_INVALID_HANDLE;
  return CloseHandle(reinterpret_cast<HANDLE>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS RegSetValueExW(HKEY key, const wchar_t* valueName, DWORD, DWORD type, const BYTE* data, DWORD size) {
  if (!data && size) return ERROR_NOACCESS;
  return onKey(key, KEY_SET_VALUE, [&](sqlite3* db, const KeyRef& ref) -> LSTATUS {
    if (keyProtected(db, ref.id)) return ERROR_ACCESS_DENIED;
    std::string bytes(reinterpret_cast<const char*>(data), data ? size : 0);
    return writeValue(db, ref.id, nameOf(valueName), type, bytes) ? ERROR_SUCCESS : ERROR_CANTWRITE;
  });
}

LSTATUS RegQueryValueExW(HKEY key, const wchar_t* valueName, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
  if (data && !size) return ERROR_INVALID_PARAMETER;
  return onKey(key, KEY_QUERY_VALUE, [&](sqlite3* db, const KeyRef& ref) -> LSTATUS {
    auto row = readValue(db, ref.id, nameOf(valueName));
    if (!row) return ERROR_FILE_NOT_FOUND;
    if (type) *type = row->type;
    DWORD needed = static_cast<DWORD>(row->data.size());
    if (!data) {
      if (size) *size = needed;
      return ERROR_SUCCESS;
    }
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
  if ((data && !size) || !(flags & RRF_RT_ANY)) return ERROR_INVALID_PARAMETER;
  if ((flags & RRF_RT_REG_EXPAND_SZ) && !(flags & RRF_NOEXPAND) && (flags & RRF_RT_ANY) != RRF_RT_ANY)
    return ERROR_INVALID_PARAMETER;
  DWORD capacity = size ? *size : 0;
  auto fail = [&](LSTATUS rc) {
    if ((flags & RRF_ZEROONFAILURE) && data && capacity) std::memset(data, 0, capacity);
    return rc;
  };
  Session session;
  if (!session.db()) return ERROR_REGISTRY_CORRUPT;
  HKEY opened = nullptr;
  if (subKey && *subKey) {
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
    text = text.substr(0, text.find(L'\0'));
    bytes = textBytes(environment::Expand(text));
    effectiveType = REG_SZ;
  }
  DWORD bit = restrictionBit(effectiveType);
  if ((flags & RRF_RT_ANY) != RRF_RT_ANY && !(flags & bit)) {
    // A REG_BINARY of the right size may stand for a DWORD or QWORD when asked that way.
    bool binaryAsNumber = effectiveType == REG_BINARY &&
                          (((flags & RRF_RT_DWORD) == RRF_RT_DWORD) || ((flags & RRF_RT_QWORD) == RRF_RT_QWORD));
    if (!binaryAsNumber) return fail(ERROR_UNSUPPORTED_TYPE);
  }
  if (effectiveType == REG_DWORD && bytes.size() != 4) return fail(ERROR_DATATYPE_MISMATCH);
  if (effectiveType == REG_QWORD && bytes.size() != 8) return fail(ERROR_DATATYPE_MISMATCH);
  if (effectiveType == REG_BINARY && (flags & RRF_RT_ANY) != RRF_RT_ANY && !(flags & RRF_RT_REG_BINARY)) {
    bool fits = ((flags & RRF_RT_REG_DWORD) && bytes.size() == 4) || ((flags & RRF_RT_REG_QWORD) && bytes.size() == 8);
    if (!fits) return fail(ERROR_DATATYPE_MISMATCH);
  }
  if ((effectiveType == REG_SZ || effectiveType == REG_EXPAND_SZ || effectiveType == REG_MULTI_SZ) &&
      !endsWithWideNul(bytes)) {
    if (bytes.size() % 2) bytes.push_back('\0');
    bytes.append(2, '\0');
  }
  if (type) *type = effectiveType;
  DWORD needed = static_cast<DWORD>(bytes.size());
  if (!data) {
    if (size) *size = needed;
    return ERROR_SUCCESS;
  }
  if (capacity < needed) {
    *size = needed;
    return fail(ERROR_MORE_DATA);
  }
  std::memcpy(data, bytes.data(), needed);
  *size = needed;
  return ERROR_SUCCESS;
}

LSTATUS RegDeleteValueW(HKEY key, const wchar_t* valueName) {
  return onKey(key, KEY_SET_VALUE, [&](sqlite3* db, const KeyRef& ref) -> LSTATUS {
    if (keyProtected(db, ref.id)) return ERROR_ACCESS_DENIED;
    Statement st(db, "DELETE FROM vals WHERE key = ?1 AND fold = ?2");
    st.Bind(1, ref.id).Bind(2, utf8(fold(nameOf(valueName))));
    if (!st.Run()) return ERROR_CANTWRITE;
    return sqlite3_changes(db) > 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, wchar_t* name, DWORD* nameLength, DWORD*, wchar_t* className,
                      DWORD* classLength, void*) {
  if (!name || !nameLength) return ERROR_INVALID_PARAMETER;
  return onKey(key, KEY_ENUMERATE_SUB_KEYS, [&](sqlite3* db, const KeyRef& ref) -> LSTATUS {
    Statement st(db, "SELECT name FROM keys WHERE parent = ?1 ORDER BY fold LIMIT 1 OFFSET ?2");
    st.Bind(1, ref.id).Bind(2, static_cast<std::int64_t>(index));
    if (!st.Step()) return ERROR_NO_MORE_ITEMS;
    if (LSTATUS rc = copyName(codepage::Utf8ToWideBytes(st.Text(0)), name, nameLength)) return rc;
    if (className && classLength && *classLength) className[0] = L'\0';
    if (classLength) *classLength = 0;
    return ERROR_SUCCESS;
  });
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, wchar_t* name, DWORD* nameLength, DWORD*, DWORD* type, BYTE* data,
                      DWORD* dataSize) {
  if (!name || !nameLength || (data && !dataSize)) return ERROR_INVALID_PARAMETER;
  return onKey(key, KEY_QUERY_VALUE, [&](sqlite3* db, const KeyRef& ref) -> LSTATUS {
    Statement st(db, "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY rowid LIMIT 1 OFFSET ?2");
    st.Bind(1, ref.id).Bind(2, static_cast<std::int64_t>(index));
    if (!st.Step()) return ERROR_NO_MORE_ITEMS;
    if (LSTATUS rc = copyName(codepage::Utf8ToWideBytes(st.Text(0)), name, nameLength)) return rc;
    if (type) *type = static_cast<DWORD>(st.Int(1));
    if (dataSize) {
      std::string bytes = st.Blob(2);
      DWORD needed = static_cast<DWORD>(bytes.size());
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
    if (id == base.root || keyProtected(db, id) || hasSubKeys(db, id)) return ERROR_ACCESS_DENIED;
    return removeKeys(db, {id});
  });
}

LSTATUS RegDeleteTreeW(HKEY key, const wchar_t* subKey) {
  bool keepKey = !subKey || !*subKey;
  return onTarget(key, subKey, 0, [&](sqlite3* db, const KeyRef& base, std::int64_t id) -> LSTATUS {
    if (id == base.root) return ERROR_ACCESS_DENIED;
    if (keepKey && !(base.granted & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    auto ids = subtree(db, id);
    if (anyProtected(db, ids)) return ERROR_ACCESS_DENIED;
    if (!keepKey) return removeKeys(db, ids);
    Transaction txn(db);
    deleteContents(db, id);
    return txn.Commit() ? ERROR_SUCCESS : ERROR_CANTWRITE;
  });
}

LSTATUS SHDeleteEmptyKeyW(HKEY key, const wchar_t* subKey) {
  return onTarget(key, subKey, 0, [](sqlite3* db, const KeyRef& base, std::int64_t id) -> LSTATUS {
    if (id == base.root || keyProtected(db, id)) return ERROR_ACCESS_DENIED;
    if (hasSubKeys(db, id) || hasValues(db, id)) return ERROR_KEY_HAS_CHILDREN;
    return removeKeys(db, {id});
  });
}

LSTATUS SHDeleteKeyW(HKEY key, const wchar_t* subKey) {
  return onTarget(key, subKey, 0, [](sqlite3* db, const KeyRef& base, std::int64_t id) -> LSTATUS {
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
    st.Bind(1, id).Bind(2, isProtected ? 1 : 0);
    return st.Run() ? ERROR_SUCCESS : ERROR_CANTWRITE;
  });
}

std::string DatabasePath() { return (Machine::Root() / "registry.db").string(); }

}  // namespace registry
}  // namespace platform
