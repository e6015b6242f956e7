#include "platform/module/Module.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "platform/core/Errors.h"
#include "platform/core/FoldCase.h"
#include "platform/core/Machine.h"
#include "platform/fs/KnownFolders.h"
#include "platform/fs/PathMap.h"
#include "platform/host/ProcessTable.h"
#include "platform/module/HostImports.h"

#ifndef SANDPIPER_STANDIN_MODULES_DIR
#define SANDPIPER_STANDIN_MODULES_DIR "standins/modules"
#endif

namespace platform {

namespace {

namespace stdfs = std::filesystem;

// Module handles: the program's, then one per load that finds the module unloaded, 64 KiB
// apart as Windows places module images. Values are never reused.
constexpr std::uintptr_t kProgramHandle = 0x10000000;
constexpr std::uintptr_t kHandleStep = 0x10000;

constexpr DWORD kSearchFlags = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_APPLICATION_DIR |
                               LOAD_LIBRARY_SEARCH_USER_DIRS | LOAD_LIBRARY_SEARCH_SYSTEM32 |
                               LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
constexpr DWORD kAcceptedFlags = LOAD_WITH_ALTERED_SEARCH_PATH | LOAD_IGNORE_CODE_AUTHZ_LEVEL |
                                 LOAD_LIBRARY_SAFE_CURRENT_DIRS | kSearchFlags;

struct Entry {
  void* library = nullptr;           // from dlopen; handed back to dlclose once, with the last reference
  const link_map* image = nullptr;   // the library's own image, to tell its exports from its dependencies'
  stdfs::path file;                  // the host file it was loaded from
  stdfs::path canonical;             // the same, links resolved (for lookups by path)
  std::vector<std::wstring> names;   // folded file names it is known by
  long references = 0;
};

struct Table {
  std::mutex mutex;
  std::map<std::uintptr_t, Entry> entries;
  std::uintptr_t next = kProgramHandle + kHandleStep;
};

// Never destroyed: modules that clean up at exit may still call in.
Table& table() {
  static auto* t = new Table;
  return *t;
}

HMODULE toHandle(std::uintptr_t value) { return reinterpret_cast<HMODULE>(value); }
std::uintptr_t valueOf(HMODULE module) { return reinterpret_cast<std::uintptr_t>(module); }
bool isProgram(HMODULE module) { return !module || valueOf(module) == kProgramHandle; }

bool isBare(const std::wstring& name) { return name.find_first_of(L"\\/:") == std::wstring::npos; }

std::wstring fileNameOf(const std::wstring& path) {
  auto at = path.find_last_of(L"\\/");
  return at == std::wstring::npos ? path : path.substr(at + 1);
}

// Windows' extension rule on the file part of a name.
std::wstring withExtension(std::wstring name) {
  std::wstring file = fileNameOf(name);
  if (!file.empty() && file.back() == L'.') {
    name.pop_back();
    return name;
  }
  if (file.find(L'.') == std::wstring::npos) name += L".dll";
  return name;
}

bool isFile(const stdfs::path& p) {
  std::error_code ec;
  return stdfs::is_regular_file(p, ec);
}

std::optional<stdfs::path> existing(const stdfs::path& p) {
  if (!isFile(p)) return std::nullopt;
  return stdfs::absolute(p).lexically_normal();
}

// A file of the folder under a Windows name: that exact host name, else the first name (in
// sorted order) that matches without regard to case.
std::optional<stdfs::path> inFolder(const stdfs::path& folder, const std::wstring& name) {
  if (auto p = existing(folder / fs::WideToHostName(name))) return p;
  std::error_code ec;
  std::vector<stdfs::path> matches;
  for (const auto& e : stdfs::directory_iterator(folder, ec))
    if (EqualNoCase(fs::HostNameToWide(e.path().filename().string()), name) && isFile(e.path()))
      matches.push_back(e.path());
  if (matches.empty()) return std::nullopt;
  return existing(*std::min_element(matches.begin(), matches.end()));
}

std::optional<stdfs::path> inWindowsFolder(UINT (*folderOf)(wchar_t*, UINT), const std::wstring& name) {
  wchar_t folder[MAX_PATH];
  UINT n = folderOf(folder, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return std::nullopt;
  auto host = fs::ToHostPath(std::wstring(folder, n) + L"\\" + name);
  if (!host) return std::nullopt;
  return existing(*host);
}

// The host path a Windows or host path names (nothing when it names no drive of the machine).
std::optional<stdfs::path> hostPathOf(const std::wstring& name) {
  std::wstring text = name;
  if (fs::TakeHostPathText(text)) return stdfs::path(fs::WideToHostName(text));
  return fs::ToHostPath(withExtension(name));
}

std::wstring programPath() {
  std::wstring path = Machine::GetString(L"program", L"Path", L"");
  if (!path.empty()) return path;
  auto exe = host::OwnExecutable();
  return exe ? fs::ToWindowsPath(*exe) : std::wstring();
}

// The main program's image and a handle for symbol lookups in it.
struct Program {
  void* library = nullptr;
  const link_map* image = nullptr;
};
const Program& program() {
  static const Program p = [] {
    Program q;
    q.library = ::dlopen(nullptr, RTLD_NOW);
    link_map* map = nullptr;
    if (q.library && ::dlinfo(q.library, RTLD_DI_LINKMAP, &map) == 0) q.image = map;
    return q;
  }();
  return p;
}

// The entry of a loaded module's handle; null when the handle is unknown or freed.
Entry* find(Table& t, HMODULE module) {
  auto it = t.entries.find(valueOf(module));
  return it == t.entries.end() ? nullptr : &it->second;
}

// A loaded module known by a file name (folded).
std::uintptr_t findByName(Table& t, const std::wstring& folded) {
  for (auto& [handle, e] : t.entries)
    if (std::find(e.names.begin(), e.names.end(), folded) != e.names.end()) return handle;
  return 0;
}

void addName(Entry& e, std::wstring folded) {
  if (std::find(e.names.begin(), e.names.end(), folded) == e.names.end()) e.names.push_back(std::move(folded));
}

// Exports are the symbols the module's own image defines.
FARPROC lookup(void* library, const link_map* image, const char* name) {
  ::dlerror();
  void* symbol = ::dlsym(library, name);
  if (!symbol) return nullptr;
  Dl_info info{};
  link_map* owner = nullptr;
  if (!::dladdr1(symbol, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) || owner != image) return nullptr;
  return reinterpret_cast<FARPROC>(symbol);
}

}  // namespace

namespace module {

stdfs::path ModuleFolder() {
  return Machine::GetPath(L"modules", L"folder", stdfs::path(SANDPIPER_STANDIN_MODULES_DIR));
}

std::optional<stdfs::path> FindModuleFile(const std::wstring& name, DWORD flags) {
  if (name.empty()) return std::nullopt;
  std::wstring text = name;
  if (fs::TakeHostPathText(text)) return existing(fs::WideToHostName(text));
  text = withExtension(text);
  if (!isBare(text)) {
    auto host = fs::ToHostPath(text);
    if (!host) return std::nullopt;
    return existing(*host);
  }
  const bool restricted = (flags & kSearchFlags) != 0;
  const bool application =
      !restricted || (flags & (LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS));
  const bool system = !restricted || (flags & (LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS));
  if (application) {
    // "folder" is the folder's own key, never a module's ("folder." asks for that name).
    if (!EqualNoCase(text, L"folder")) {
      if (auto value = Machine::Find(L"modules", text)) {
        if (value->empty()) return std::nullopt;
        return existing(Machine::GetPath(L"modules", text));
      }
    }
    if (auto p = inFolder(ModuleFolder(), text)) return p;
  }
  if (system)
    if (auto p = inWindowsFolder(&GetSystemDirectoryW, text)) return p;
  if (!restricted)
    if (auto p = inWindowsFolder(&GetWindowsDirectoryW, text)) return p;
  return std::nullopt;
}

std::optional<stdfs::path> FindHostLibrary(const std::string& fileName) {
  if (fileName.empty() || fileName.find('/') != std::string::npos) return std::nullopt;
  const std::wstring key = fs::HostNameToWide(fileName);
  if (!EqualNoCase(key, L"folder")) {
    if (auto value = Machine::Find(L"modules", key)) {
      if (value->empty()) return std::nullopt;
      return existing(Machine::GetPath(L"modules", key));
    }
  }
#if defined(__x86_64__)
  constexpr const char* kMultiarch = "x86_64-linux-gnu";
#elif defined(__aarch64__)
  constexpr const char* kMultiarch = "aarch64-linux-gnu";
#elif defined(__i386__)
  constexpr const char* kMultiarch = "i386-linux-gnu";
#else
  constexpr const char* kMultiarch = nullptr;
#endif
  std::vector<stdfs::path> folders;
  if (kMultiarch) folders.insert(folders.end(), {stdfs::path("/usr/lib") / kMultiarch, stdfs::path("/lib") / kMultiarch});
  folders.insert(folders.end(), {"/usr/lib64", "/lib64", "/usr/lib", "/lib"});
  for (const stdfs::path& folder : folders)
    if (auto p = existing(folder / fileName)) return p;
  return std::nullopt;
}

}  // namespace module

HMODULE LoadLibraryW(const wchar_t* fileName) { return LoadLibraryExW(fileName, nullptr, 0); }

HMODULE LoadLibraryExW(const wchar_t* fileName, HANDLE file, DWORD flags) {
  if (!fileName || file || (flags & ~kAcceptedFlags) ||
      ((flags & LOAD_WITH_ALTERED_SEARCH_PATH) && (flags & kSearchFlags))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::wstring name = fileName;
  std::wstring asked;  // the folded Windows name a bare request was made under
  if (!name.empty() && isBare(name)) {
    asked = FoldCase(withExtension(name));
    Table& t = table();
    std::lock_guard lock(t.mutex);
    if (std::uintptr_t handle = findByName(t, asked)) {
      ++t.entries[handle].references;
      return toHandle(handle);
    }
  }
  auto path = module::FindModuleFile(name, flags);
  if (!path) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // The library initialises inside dlopen, without the table's lock.
  void* library = ::dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  link_map* image = nullptr;
  if (::dlinfo(library, RTLD_DI_LINKMAP, &image) != 0 || !image) {
    ::dlclose(library);
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  std::error_code ec;
  stdfs::path canonical = stdfs::canonical(*path, ec);
  if (ec) canonical = *path;

  Table& t = table();
  std::unique_lock lock(t.mutex);
  for (auto& [handle, e] : t.entries) {
    // The same file under another name or path: the dynamic loader gave back its own handle.
    if (e.library != library) continue;
    ++e.references;
    if (!asked.empty()) addName(e, asked);
    lock.unlock();
    ::dlclose(library);  // the reference this call took; the entry keeps its own
    return toHandle(handle);
  }
  std::uintptr_t handle = t.next;
  t.next += kHandleStep;
  Entry& e = t.entries[handle];
  e.library = library;
  e.image = image;
  e.file = *path;
  e.canonical = canonical;
  e.references = 1;
  addName(e, FoldCase(fs::HostNameToWide(path->filename().string())));
  if (!asked.empty()) addName(e, asked);
  lock.unlock();
  // A module that uses the program's windows and DCs gets them now, before its first call.
  if (void* bind = ::dlsym(library, kBindHostImportsExport))
    reinterpret_cast<BindHostImportsProc>(bind)(&ProgramHostImports());
  return toHandle(handle);
}

BOOL FreeLibrary(HMODULE module) {
  if (!module) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (isProgram(module)) return TRUE;
  void* unload = nullptr;
  {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    Entry* e = find(t, module);
    if (!e) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return FALSE;
    }
    if (--e->references == 0) {
      unload = e->library;
      t.entries.erase(valueOf(module));
    }
  }
  // The library cleans up inside dlclose, without the table's lock.
  if (unload) ::dlclose(unload);
  return TRUE;
}

FARPROC GetProcAddress(HMODULE module, const char* procName) {
  // Ordinals (values below 64 Ki in the name's place) do not exist for shared libraries.
  if (reinterpret_cast<std::uintptr_t>(procName) >> 16 == 0) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  FARPROC proc = nullptr;
  if (isProgram(module)) {
    const Program& p = program();
    if (p.library && p.image) proc = lookup(p.library, p.image, procName);
  } else {
    Table& t = table();
    // The lookup holds the lock so that the module cannot be unloaded under it.
    std::lock_guard lock(t.mutex);
    Entry* e = find(t, module);
    if (!e) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    proc = lookup(e->library, e->image, procName);
  }
  if (!proc) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return proc;
}

HMODULE GetModuleHandleW(const wchar_t* moduleName) {
  if (!moduleName) return toHandle(kProgramHandle);
  const std::wstring name = moduleName;
  if (!name.empty() && isBare(name)) {
    const std::wstring folded = FoldCase(withExtension(name));
    {
      Table& t = table();
      std::lock_guard lock(t.mutex);
      if (std::uintptr_t handle = findByName(t, folded)) return toHandle(handle);
    }
    if (FoldCase(fileNameOf(programPath())) == folded) return toHandle(kProgramHandle);
  } else if (auto host = name.empty() ? std::nullopt : hostPathOf(name)) {
    std::error_code ec;
    stdfs::path canonical = stdfs::canonical(*host, ec);
    if (!ec) {
      {
        Table& t = table();
        std::lock_guard lock(t.mutex);
        for (auto& [handle, e] : t.entries)
          if (e.canonical == canonical) return toHandle(handle);
      }
      auto exe = host::OwnExecutable();
      auto placed = fs::ToHostPath(programPath());
      if ((exe && stdfs::equivalent(*exe, canonical, ec)) || (placed && stdfs::equivalent(*placed, canonical, ec)))
        return toHandle(kProgramHandle);
    }
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

DWORD GetModuleFileNameW(HMODULE module, wchar_t* buffer, DWORD size) {
  std::wstring path;
  if (isProgram(module)) {
    path = programPath();
    if (path.empty()) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return 0;
    }
  } else {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    Entry* e = find(t, module);
    if (!e) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    path = fs::ToWindowsPath(e->file);
  }
  if (!buffer || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (path.size() + 1 > size) {
    std::copy_n(path.begin(), size - 1, buffer);
    buffer[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::copy(path.begin(), path.end(), buffer);
  buffer[path.size()] = 0;
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(path.size());
}

}  // namespace platform
