/*
 * Implements the Windows resource calls over a process-wide table of type, then name, to an entry
 * of shared, unchangeable bytes. FindResourceW hands out a pointer to an entry's string as the
 * handle, LoadResource passes it through, and LockResource and SizeofResource read that string's
 * data and size. RegisterResource and RemoveResource change the table under the same lock, moving
 * old bytes to a retired list so that handles given out earlier still point at live strings.
 */
#include "platform/fs/Resource.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/core/Errors.h"
#include "platform/fs/PathMap.h"

namespace platform {

namespace {

struct Entry {
  std::shared_ptr<const std::string> bytes;
};

// Guards both gTable and gRetired.
std::mutex gLock;
// type -> name -> bytes, keys folded to upper case; numbers are kept as "#<n>".
std::map<std::wstring, std::map<std::wstring, Entry>> gTable;
// Entries are only appended here, so bytes stay alive for the rest of the process.
std::vector<std::shared_ptr<const std::string>> gRetired;

std::wstring key(const wchar_t* name) {
  // A numeric id such as MAKEINTRESOURCEW(101) becomes "#101", the spelling RegisterResource
  // expects for numbers; text keys are case-folded.
  if (IS_INTRESOURCE(name)) return L"#" + std::to_wstring(reinterpret_cast<std::uintptr_t>(name));
  return fs::FoldCase(std::wstring_view(name));
}

}  // namespace

HRSRC FindResourceW(HMODULE module, const wchar_t* name, const wchar_t* type) {
  // Only the program's own module, which is null, holds resources.
  if (module != nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::lock_guard guard(gLock);
  auto t = gTable.find(key(type));
  if (t == gTable.end()) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  auto n = t->second.find(key(name));
  if (n == t->second.end()) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  // The handle is the entry's bytes; replaced or removed bytes are retired, never freed, so
  // handles already given out stay good.
  return reinterpret_cast<HRSRC>(const_cast<std::string*>(n->second.bytes.get()));
}

HGLOBAL LoadResource(HMODULE, HRSRC resource) {
  if (!resource) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  return resource;
}

void* LockResource(HGLOBAL loaded) {
  return loaded ? const_cast<char*>(static_cast<std::string*>(loaded)->data()) : nullptr;
}

DWORD SizeofResource(HMODULE, HRSRC resource) {
  return resource ? static_cast<DWORD>(reinterpret_cast<std::string*>(resource)->size()) : 0;
}

BOOL FreeResource(HGLOBAL) { return FALSE; }  // resources stay loaded, as on Windows

namespace resource {

void RegisterResource(const std::wstring& type, const std::wstring& name, std::string bytes) {
  std::lock_guard guard(gLock);
  Entry& entry = gTable[fs::FoldCase(type)][fs::FoldCase(name)];
  // A first registration has no bytes to retire.
  if (entry.bytes) gRetired.push_back(entry.bytes);
  entry.bytes = std::make_shared<const std::string>(std::move(bytes));
}

void RemoveResource(const std::wstring& type, const std::wstring& name) {
  std::lock_guard guard(gLock);
  auto t = gTable.find(fs::FoldCase(type));
  if (t == gTable.end()) return;
  auto n = t->second.find(fs::FoldCase(name));
  if (n == t->second.end()) return;
  // Retired before the erase drops the table's reference.
  gRetired.push_back(n->second.bytes);
  t->second.erase(n);
}

}  // namespace resource
}  // namespace platform
