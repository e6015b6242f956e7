/*
 * Registry access by textual path. parse turns "HKEY_LOCAL_MACHINE\Software\X" into a root handle
 * and a sub key, and redirect moves HKEY_CURRENT_USER and HKEY_CLASSES_ROOT under a named hive in
 * HKEY_USERS. The first family (the free functions and RegistryKey) uses the 64-bit view and
 * honours the hive; the second family opens the default view and takes no hive. RegistryKey and
 * RegistryWriteKey open their handle in the constructor and throw std::runtime_error when that
 * fails; RegistryKeyBase closes the handle on destruction. RegistryValue reads one value through a
 * key handle.
 */
#include "Utility/RegistryKey.h"

#include <stdexcept>

#include "platform/codepage/CodePage.h"
#include "platform/core/Errors.h"
#include "platform/registry/Environment.h"

using namespace platform;

namespace {

struct RootName {
  const wchar_t* name;
  HKEY root;
};

// parse tries the roots in this table order and takes the first whose marker appears.
const RootName kRoots[] = {{L"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
                           {L"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
                           {L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
                           {L"HKEY_USERS", HKEY_USERS},
                           {L"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG}};

RegistryPath parse(const std::wstring& path, bool appendSeparator) {
  if (path.empty()) return {};
  std::wstring text = path;
  // The appended separator lets a bare root such as "HKEY_USERS" match its marker, yielding an
  // empty sub key.
  if (appendSeparator && text.find(L'\\') == std::wstring::npos) text += L'\\';
  for (const auto& r : kRoots) {
    std::wstring marker = std::wstring(r.name) + L"\\";
    // This is a search, not a prefix test, so text before the marker is ignored:
    // "x\HKEY_LOCAL_MACHINE\SOFTWARE" gives HKEY_LOCAL_MACHINE and "SOFTWARE". A text with no
    // known root gives an empty RegistryPath.
    auto at = text.find(marker);
    if (at != std::wstring::npos) return {r.root, text.substr(at + marker.size())};
  }
  return {};
}

// The (root, sub key) actually opened once a user hive name is applied.
RegistryPath redirect(const RegistryPath& p, const std::wstring& hive) {
  if (hive.empty()) return p;
  // With hive "H", HKEY_CURRENT_USER "Software\X" becomes HKEY_USERS "H\Software\X", and
  // HKEY_CLASSES_ROOT ".txt" becomes HKEY_USERS "H\Software\Classes\.txt". Other roots are opened
  // unchanged.
  if (p.root == HKEY_CURRENT_USER) return {HKEY_USERS, hive + L"\\" + p.subKey};
  if (p.root == HKEY_CLASSES_ROOT) return {HKEY_USERS, hive + L"\\Software\\Classes\\" + p.subKey};
  return p;
}

HKEY openOrThrow(const RegistryPath& named, REGSAM access, const std::wstring& hive, bool withCode) {
  RegistryPath p = redirect(named, hive);
  HKEY h = nullptr;
  LSTATUS rc = RegOpenKeyExW(p.root, p.subKey.c_str(), 0, access, &h);
  if (rc != ERROR_SUCCESS) {
    // RegistryKey asks for the status code in the message; RegistryWriteKey does not.
    if (withCode) throw std::runtime_error("failed to open key! error_code: " + std::to_string(rc));
    throw std::runtime_error("failed to open key!");
  }
  return h;
}




std::wstring textUpToNul(const std::string& bytes) {
  // String data is stored as UTF-16LE bytes. The cut at the first NUL drops the terminator and
  // anything after it.
  std::wstring text = codepage::FromUtf16LEBytes(bytes);
  auto nul = text.find(L'\0');
  return nul == std::wstring::npos ? text : text.substr(0, nul);
}

template <typename Visit>
void enumValues(HKEY key, Visit visit) {
  for (DWORD i = 0;; ++i) {
    wchar_t name[512];
    // length must be reset every round because RegEnumValueW overwrites it with the name's length
    // in characters. Any non-success status ends the walk, including a name that does not fit 512
    // characters.
    DWORD length = 512, type = 0;
    if (RegEnumValueW(key, i, name, &length, nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS) break;
    visit(std::wstring(name, length), type);
  }
}

}  // namespace

RegistryPath RegistryPath::FromPath(const std::wstring& fullPath) { return ParseRegistryPath(fullPath); }

RegistryPath ParseRegistryPath(const std::wstring& path) { return parse(path, true); }

std::wstring RegistryRootName(HKEY root) {
  for (const auto& r : kRoots)
    if (r.root == root) return r.name;
  // A root that is not in the table gives an empty name.
  return L"";
}

bool RegistryKeyExists(const std::wstring& path, const std::wstring& hive) {
  RegistryPath p = redirect(ParseRegistryPath(path), hive);
  HKEY h = nullptr;
  // KEY_WOW64_64KEY makes this check look at the 64-bit view in every process.
  if (RegOpenKeyExW(p.root, p.subKey.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &h) != ERROR_SUCCESS) return false;
  RegCloseKey(h);
  return true;
}

bool RegistryCreateKey(const std::wstring& path, const std::wstring& hive) {
  RegistryPath p = redirect(ParseRegistryPath(path), hive);
  HKEY h = nullptr;
  // RegCreateKeyExW opens an existing key or creates it together with its missing parents; both
  // count as success.
  if (RegCreateKeyExW(p.root, p.subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                      nullptr, &h, nullptr) != ERROR_SUCCESS)
    return false;
  RegCloseKey(h);
  return true;
}

bool RegistryDeleteKey(const std::wstring& path, const std::wstring& hive) {
  RegistryPath named = ParseRegistryPath(path);
  // A bare root would otherwise have all its contents removed by the tree deletion below.
  if (!named.root || named.subKey.empty()) return false;
  RegistryPath p = redirect(named, hive);
  HKEY h = nullptr;
  if (RegOpenKeyExW(p.root, p.subKey.c_str(), 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &h) == ERROR_SUCCESS) {
    // With a null sub key, RegDeleteTreeW empties the key of its sub keys and values but leaves
    // the key itself. Its result is not used; only the final deletion decides the return.
    RegDeleteTreeW(h, nullptr);
    RegCloseKey(h);
  }
  HKEY root = nullptr;
  // An empty sub key opens the root itself. RegDeleteKeyExW then removes the now empty key in the
  // 64-bit view.
  if (RegOpenKeyExW(p.root, L"", 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &root) != ERROR_SUCCESS) return false;
  LSTATUS rc = RegDeleteKeyExW(root, p.subKey.c_str(), KEY_WOW64_64KEY, 0);
  RegCloseKey(root);
  return rc == ERROR_SUCCESS;
}

bool RegistryDeleteValue(const std::wstring& path, const std::wstring& valueName, const std::wstring& hive) {
  RegistryPath p = redirect(ParseRegistryPath(path), hive);
  HKEY h = nullptr;
  if (RegOpenKeyExW(p.root, p.subKey.c_str(), 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &h) != ERROR_SUCCESS) return false;
  LSTATUS rc = RegDeleteValueW(h, valueName.c_str());
  RegCloseKey(h);
  return rc == ERROR_SUCCESS;
}

bool RegistryChildKeyExists(const RegistryPath& path, const std::wstring& childName, const std::wstring& hive) {
  // The path is rebuilt as text, so the root must be one of the five named ones; any other root
  // yields a text that parse cannot match.
  return RegistryKeyExists(RegistryRootName(path.root) + L"\\" + path.subKey + L"\\" + childName, hive);
}

// ---- RegistryValue ----

bool RegistryValue::Exists() const {
  // RRF_RT_ANY lets a value of any type count as existing.
  return RegGetValueW(key_, nullptr, name_.c_str(), RRF_RT_ANY, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

DWORD RegistryValue::GetType() const {
  DWORD type = REG_NONE;
  // REG_NONE is returned both on failure and for a value actually stored as REG_NONE.
  if (RegQueryValueExW(key_, name_.c_str(), nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS) return REG_NONE;
  return type;
}

DWORD RegistryValue::ToDword() const {
  DWORD value = 0, size = sizeof value;
  if (RegGetValueW(key_, nullptr, name_.c_str(), RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
    return 0xFFFFFFFFu;
  return value;
}

std::uint64_t RegistryValue::ToQword() const {
  std::uint64_t value = 0;
  DWORD size = sizeof value;
  if (RegGetValueW(key_, nullptr, name_.c_str(), RRF_RT_REG_QWORD, nullptr, &value, &size) != ERROR_SUCCESS)
    return ~std::uint64_t{0};
  return value;
}

std::wstring RegistryValue::ToString() const {
  DWORD type = 0, size = 0;
  // This first query reads only the type and the size in bytes. Any type other than REG_SZ falls
  // through to ToExpandString, so expandable strings come back expanded and every other type as an
  // empty text.
  if (RegQueryValueExW(key_, name_.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ)
    return ToExpandString();
  std::string bytes(size, '\0');
  if (RegGetValueW(key_, nullptr, name_.c_str(), RRF_RT_REG_SZ, nullptr, bytes.data(), &size) != ERROR_SUCCESS)
    return ToExpandString();
  // size now holds the bytes actually written.
  bytes.resize(size);
  return textUpToNul(bytes);
}

std::wstring RegistryValue::ToExpandString() const {
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key_, name_.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_EXPAND_SZ)
    return L"";
  std::string bytes(size, '\0');
  if (RegQueryValueExW(key_, name_.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(bytes.data()), &size) !=
      ERROR_SUCCESS)
    return L"";
  bytes.resize(size);
  std::wstring stored = textUpToNul(bytes);
  wchar_t expanded[MAX_PATH];
  DWORD count = ExpandEnvironmentStringsW(stored.c_str(), expanded, MAX_PATH);
  // count includes the terminating zero, which is dropped here. If expansion fails or needs more
  // than MAX_PATH characters, the stored text comes back unexpanded.
  if (count >= 1 && count <= static_cast<DWORD>(MAX_PATH)) return std::wstring(expanded, count - 1);
  return stored;
}

// ---- RegistryKeyBase ----

RegistryKeyBase::~RegistryKeyBase() { RegCloseKey(handle_); }

// For example, HKEY_LOCAL_MACHINE with "Software\X" gives "HKEY_LOCAL_MACHINE\Software\X".
std::wstring RegistryKeyBase::GetPath() const { return RegistryRootName(root_) + L"\\" + subKey_; }

std::wstring RegistryKeyBase::GetName() const {
  auto at = subKey_.rfind(L'\\');
  // The text after the last backslash: "Software\X" gives "X".
  return at == std::wstring::npos ? subKey_ : subKey_.substr(at + 1);
}

bool RegistryKeyBase::SetInteger(const std::wstring& name, std::uint64_t value, DWORD type) {
  BYTE bytes[8];
  // The bytes are written least significant first. A REG_DWORD keeps only the low four:
  // 0x100000002 is stored as 2. Any other type returns false and writes nothing.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<BYTE>((value >> (8 * i)) & 0xFF);
  DWORD size = type == REG_DWORD ? 4 : type == REG_QWORD ? 8 : 0;
  if (!size) return false;
  return RegSetValueExW(handle_, name.c_str(), 0, type, bytes, size) == ERROR_SUCCESS;
}

bool RegistryKeyBase::SetString(const std::wstring& name, const std::wstring& text, DWORD type) {
  if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) return false;
  // One NUL is appended and counted in the stored size, at two bytes per character.
  std::string bytes = codepage::ToUtf16LEBytes(text + L'\0');
  return RegSetValueExW(handle_, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                        static_cast<DWORD>(bytes.size())) == ERROR_SUCCESS;
}

// ---- RegistryKey ----

RegistryKey::RegistryKey(const std::wstring& path, const std::wstring& hive) : RegistryKey(path, 0, hive) {}

RegistryKey::RegistryKey(const std::wstring& path, REGSAM extraAccess, const std::wstring& hive)
    : RegistryKey(ParseRegistryPath(path), extraAccess, hive) {}

RegistryKey::RegistryKey(const RegistryPath& path, const std::wstring& hive) : RegistryKey(path, 0, hive) {}

RegistryKey::RegistryKey(const RegistryPath& path, REGSAM extraAccess, const std::wstring& hive)
    : RegistryKeyBase(path, openOrThrow(path, extraAccess | KEY_READ | KEY_WOW64_64KEY, hive, true)) {}

RegistryKey::RegistryKey(HKEY root, const std::wstring& subKey, const std::wstring& hive)
    : RegistryKey(RegistryPath(root, subKey), 0, hive) {}

RegistryKey::RegistryKey(HKEY root, const std::wstring& subKey, REGSAM extraAccess, const std::wstring& hive)
    : RegistryKey(RegistryPath(root, subKey), extraAccess, hive) {}

RegistryKey::RegistryKey(const RegistryKey& parent, const std::wstring& childName, const std::wstring& hive)
    : RegistryKey(parent, childName, 0, hive) {}

RegistryKey::RegistryKey(const RegistryKey& parent, const std::wstring& childName, REGSAM extraAccess,
                         const std::wstring& hive)
    : RegistryKey(RegistryPath::Child(parent.root_, parent.subKey_, childName), extraAccess, hive) {}


RegistryNameSet RegistryKey::EnumSubKeys() const {
  RegistryNameSet names;
  for (DWORD i = 0;; ++i) {
    wchar_t name[257];
    // length is reset each round. Any non-success status, including the end of the list, stops the
    // enumeration.
    DWORD length = 257;
    if (RegEnumKeyExW(handle_, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.insert(std::wstring(name, length));
  }
  return names;
}

RegistryNameSet RegistryKey::EnumValueNames() const {
  RegistryNameSet names;
  enumValues(handle_, [&](const std::wstring& name, DWORD) { names.insert(name); });
  return names;
}

RegistryTypeMap RegistryKey::EnumValueTypes() const {
  RegistryTypeMap types;
  enumValues(handle_, [&](const std::wstring& name, DWORD type) { types.emplace(name, type); });
  return types;
}

RegistryValueTexts RegistryKey::GetValueTexts() const {
  RegistryValueTexts texts;
  for (const auto& [name, type] : EnumValueTypes()) {
    RegistryValue value = GetValue(name);
    std::wstring text;
    // The type comes from the enumeration, so each branch calls the reader that matches the stored
    // type.
    if (type == REG_SZ) {
      text = value.ToString();
    } else if (type == REG_EXPAND_SZ) {
      text = value.ToExpandString();
    } else if (type == REG_DWORD) {
      DWORD v = value.ToDword();
      if (v != 0xFFFFFFFFu) text = std::to_wstring(v);
    } else if (type == REG_QWORD) {
      std::uint64_t v = value.ToQword();
      if (v != ~std::uint64_t{0}) text = std::to_wstring(v);
    }
    // Other types, and numbers that could not be read, are still listed, with an empty text.
    texts.emplace_back(name, text);
  }
  return texts;
}

RegistryNameSet RegistryKey::EnumSubKeysRecursive() const {
  RegistryNameSet all;
  for (const auto& name : EnumSubKeys()) {
    all.insert(name);
    try {
      // The child is opened with an empty hive name. A std::runtime_error from opening it is
      // caught below.
      RegistryKey child(*this, name, L"");
      // Names are relative to this key: "A", then "A\B" for deeper keys.
      for (const auto& below : child.EnumSubKeysRecursive()) all.insert(name + L"\\" + below);
    } catch (const std::runtime_error&) {
      // A child that cannot be opened is listed without its contents.
    }
  }
  return all;
}

// ---- the second family ----

bool RegistryKeyExistsDefaultView(const std::wstring& path) {
  // parse adds no separator here, so a bare root such as "HKEY_CURRENT_USER" matches nothing and
  // gives an empty RegistryPath. With no view flag, the process's default view is used.
  RegistryPath p = parse(path, false);
  HKEY h = nullptr;
  if (RegOpenKeyExW(p.root, p.subKey.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  RegCloseKey(h);
  return true;
}

bool RegistryCreateKeyDefaultView(const std::wstring& path) {
  RegistryPath p = parse(path, false);
  HKEY h = nullptr;
  if (RegCreateKeyExW(p.root, p.subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &h,
                      nullptr) != ERROR_SUCCESS)
    return false;
  RegCloseKey(h);
  return true;
}

bool RegistryDeleteTree(const std::wstring& path) {
  RegistryPath p = parse(path, false);
  if (!p.root || p.subKey.empty()) return false;
  // Unlike RegistryDeleteKey, RegDeleteTreeW with the sub key named removes the key itself along
  // with its contents in one call.
  return RegDeleteTreeW(p.root, p.subKey.c_str()) == ERROR_SUCCESS;
}

RegistryWriteKey::RegistryWriteKey(const std::wstring& path) : RegistryWriteKey(parse(path, false)) {}

RegistryWriteKey::RegistryWriteKey(const RegistryPath& path)
    : RegistryKeyBase(path, openOrThrow(path, KEY_WRITE | KEY_WOW64_64KEY, L"", false)) {}

RegistryWriteKey::RegistryWriteKey(const RegistryPath& parent, const std::wstring& childName)
    : RegistryWriteKey(RegistryPath::Child(parent.root, parent.subKey, childName)) {}
