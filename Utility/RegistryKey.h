#pragma once
// Registry keys named by their full path ("HKEY_LOCAL_MACHINE\SOFTWARE\..."), always in the
// 64-bit view. A user hive name (the name of a loaded hive under HKEY_USERS) moves
// HKEY_CURRENT_USER and HKEY_CLASSES_ROOT paths below that hive; an empty one changes nothing.
//
// The free functions and every member other than the RegistryKey constructors report failure
// through their result only. The constructors throw std::runtime_error
// "failed to open key! error_code: <code>".
//
// A second, smaller family (RegistryKeyExistsDefaultView, RegistryCreateKeyDefaultView,
// RegistryDeleteTree, RegistryWriteKey) uses the view of the calling process, takes no hive,
// and does not read a bare root name as a path.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Utility/Utf16KeyLess.h"
#include "platform/registry/Registry.h"

// Names are ordered by their UTF-16 code units.
using RegistryNameSet = std::set<std::wstring, Utf16KeyLess>;
using RegistryTypeMap = std::map<std::wstring, DWORD, Utf16KeyLess>;
using RegistryValueTexts = std::vector<std::pair<std::wstring, std::wstring>>;

struct RegistryPath {
  HKEY root = nullptr;  // a predefined root, or null when the path named none
  std::wstring subKey;

  RegistryPath() = default;
  RegistryPath(HKEY r, std::wstring sub) : root(r), subKey(std::move(sub)) {}

  static RegistryPath FromRoot(HKEY root, const std::wstring& subKey) { return {root, subKey}; }
  static RegistryPath FromPath(const std::wstring& fullPath);
  static RegistryPath Child(HKEY root, const std::wstring& subKey, const std::wstring& name) {
    return {root, subKey + L"\\" + name};
  }
};

// Splits a full path at the first of the five root names (tested in the order CLASSES_ROOT,
// CURRENT_USER, LOCAL_MACHINE, USERS, CURRENT_CONFIG; upper case only) followed by "\". A path
// without any "\" gets one appended first, so a bare root name gives that root and "".
RegistryPath ParseRegistryPath(const std::wstring& path);
// One of the five root names, empty for any other handle.
std::wstring RegistryRootName(HKEY root);

bool RegistryKeyExists(const std::wstring& path, const std::wstring& hive);
bool RegistryCreateKey(const std::wstring& path, const std::wstring& hive);
// Deletes the key with all its values and sub keys. A path naming a root alone is refused.
bool RegistryDeleteKey(const std::wstring& path, const std::wstring& hive);
bool RegistryDeleteValue(const std::wstring& path, const std::wstring& valueName, const std::wstring& hive);
bool RegistryChildKeyExists(const RegistryPath& path, const std::wstring& childName, const std::wstring& hive);

// One value of an open key; the key must outlive it. Every member reads afresh.
class RegistryValue {
 public:
  RegistryValue(HKEY key, std::wstring name) : key_(key), name_(std::move(name)) {}

  bool Exists() const;
  DWORD GetType() const;  // REG_NONE when unreadable
  // 0xFFFFFFFF (and all bits for the QWORD) when missing, of another type or unreadable.
  DWORD ToDword() const;
  std::uint64_t ToQword() const;
  // A REG_SZ value's text; otherwise what ToExpandString gives.
  std::wstring ToString() const;
  // A REG_EXPAND_SZ value's text with its variables expanded (unexpanded when the expansion
  // needs more than 260 characters); empty for other types.
  std::wstring ToExpandString() const;

 private:
  HKEY key_;
  std::wstring name_;
};

// What both key objects share: the key as named, its open handle (closed by the destructor),
// and the writing of integers and text.
class RegistryKeyBase {
 public:
  RegistryKeyBase(const RegistryKeyBase&) = delete;
  RegistryKeyBase& operator=(const RegistryKeyBase&) = delete;

  HKEY GetHandle() const { return handle_; }
  // The path as named: root name + "\" + sub key.
  std::wstring GetPath() const;
  // The last component of the sub key.
  std::wstring GetName() const;
  // REG_DWORD writes the low 4 bytes, REG_QWORD all 8; other types write nothing.
  bool SetInteger(const std::wstring& name, std::uint64_t value, DWORD type);
  // REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ: the characters and one terminating NUL.
  bool SetString(const std::wstring& name, const std::wstring& text, DWORD type);

 protected:
  RegistryKeyBase(const RegistryPath& named, HKEY handle) : root_(named.root), subKey_(named.subKey), handle_(handle) {}
  ~RegistryKeyBase();

  HKEY root_ = nullptr;
  std::wstring subKey_;
  HKEY handle_ = nullptr;
};

class RegistryKey : public RegistryKeyBase {
 public:
  RegistryKey(const std::wstring& path, const std::wstring& hive);
  RegistryKey(const std::wstring& path, REGSAM extraAccess, const std::wstring& hive);
  RegistryKey(const RegistryPath& path, const std::wstring& hive);
  RegistryKey(const RegistryPath& path, REGSAM extraAccess, const std::wstring& hive);
  RegistryKey(HKEY root, const std::wstring& subKey, const std::wstring& hive);
  RegistryKey(HKEY root, const std::wstring& subKey, REGSAM extraAccess, const std::wstring& hive);
  RegistryKey(const RegistryKey& parent, const std::wstring& childName, const std::wstring& hive);
  RegistryKey(const RegistryKey& parent, const std::wstring& childName, REGSAM extraAccess, const std::wstring& hive);
  RegistryValue GetValue(const std::wstring& name) const { return RegistryValue(handle_, name); }

  RegistryNameSet EnumSubKeys() const;
  RegistryNameSet EnumValueNames() const;
  RegistryTypeMap EnumValueTypes() const;
  RegistryValueTexts GetValueTexts() const;
  // The paths (relative to this key, "\"-separated) of every key below it.
  RegistryNameSet EnumSubKeysRecursive() const;
};

// ---- the second family ----

bool RegistryKeyExistsDefaultView(const std::wstring& path);
bool RegistryCreateKeyDefaultView(const std::wstring& path);
// Removes the key and everything below it. A path naming a root alone is refused.
bool RegistryDeleteTree(const std::wstring& path);

// A key opened for writing (KEY_WRITE, 64-bit view); the constructors throw
// std::runtime_error "failed to open key!".
class RegistryWriteKey : public RegistryKeyBase {
 public:
  explicit RegistryWriteKey(const std::wstring& path);
  explicit RegistryWriteKey(const RegistryPath& path);
  RegistryWriteKey(const RegistryPath& parent, const std::wstring& childName);
};
