#pragma once
// Run-time loaded modules: the program and the shared libraries it loads (LoadLibraryW,
// GetProcAddress, FreeLibrary, GetModuleHandleW, GetModuleFileNameW).
//
// A module is a host shared library; its initialisation and clean-up run when it is loaded and
// unloaded for real. Module handles come from one table: a handle value is never reused, and an
// unknown or freed handle is an error (ERROR_MOD_NOT_FOUND; null stands for the program, except
// that FreeLibrary(null) gives ERROR_INVALID_HANDLE); nothing is ever handed to the dynamic
// loader that did not come from it.
// Loading a module that is already loaded (by any name or path that leads to the same file)
// gives its handle and counts one more reference; FreeLibrary drops one and unloads the module
// with the last. The table's lock is not held while a module initialises or cleans up, so a
// module may load or free modules from there.
//
// Names. A Windows name whose file part has no "." gets ".dll" added (a trailing "." means
// "no extension" and is dropped), as on Windows. Then:
//   - a Windows path ("C:\Program Files\Sandpiper\adv.dll", ".\adv.dll") goes through the
//     drive map; a host path (starting with '/') is taken as it is (and gets no extension);
//   - a bare name ("AccountModule.dll", "D3DCompiler_47") is first matched against the modules
//     already loaded, then searched in this order:
//       1. machine.ini [modules] <name>=<host file> (absolute, or relative to the machine root;
//          an empty value means the module does not exist; the key is the name with its
//          extension, any case),
//       2. the modules folder, machine.ini [modules] folder= (absolute, or relative to the
//          machine root), by default the build tree's standins/modules folder (fixed when the
//          program is built); a module file there carries its Windows name, any case,
//       3. the machine's system folder, then its Windows folder.
//     The modules folder plays the part of the program's own folder on Windows.
//
// The program itself is a module too: GetModuleHandleW(null) gives its handle, and
// GetModuleFileNameW of null or of that handle names the program's file (its host file,
// /proc/self/exe, in Windows form: "C:\..." below a drive folder, its host text otherwise).
// machine.ini can place the program on the machine instead:
//   [program]
//   Path=C:\Program Files\Sandpiper\Sandpiper.exe
// GetModuleFileNameW of a loaded module gives the file it was loaded from in the same form.
//
// What a module exports is what its shared library defines itself (symbols of the libraries
// it depends on are not its exports); there are no ordinals.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/core/WinTypes.h"

// An export's address, cast by the caller to the export's real type. It is a function without
// arguments or result (not INT_PTR as on Windows) because that is the one function type the
// compiler lets callers cast to any other without a warning.
using FARPROC = void (*)();

// The file is not a module this machine can load.
constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;

// LoadLibraryExW flags. Those that map a module without running it (as data, as an image
// resource, without resolving references) and LOAD_LIBRARY_REQUIRE_SIGNED_TARGET are refused
// with ERROR_INVALID_PARAMETER: a shared library cannot be loaded without running its
// initialisation, and nothing here checks signatures.
constexpr DWORD DONT_RESOLVE_DLL_REFERENCES = 0x00000001;
constexpr DWORD LOAD_LIBRARY_AS_DATAFILE = 0x00000002;
constexpr DWORD LOAD_WITH_ALTERED_SEARCH_PATH = 0x00000008;  // accepted; dependencies are the dynamic loader's
constexpr DWORD LOAD_IGNORE_CODE_AUTHZ_LEVEL = 0x00000010;   // accepted, no effect
constexpr DWORD LOAD_LIBRARY_AS_IMAGE_RESOURCE = 0x00000020;
constexpr DWORD LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE = 0x00000040;
constexpr DWORD LOAD_LIBRARY_REQUIRE_SIGNED_TARGET = 0x00000080;
constexpr DWORD LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR = 0x00000100;     // accepted; searches nothing for the module itself
constexpr DWORD LOAD_LIBRARY_SEARCH_APPLICATION_DIR = 0x00000200;  // steps 1 and 2 above
constexpr DWORD LOAD_LIBRARY_SEARCH_USER_DIRS = 0x00000400;        // accepted; there are no user folders
constexpr DWORD LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x00000800;         // the system folder
constexpr DWORD LOAD_LIBRARY_SEARCH_DEFAULT_DIRS = 0x00001000;     // steps 1, 2 and the system folder
constexpr DWORD LOAD_LIBRARY_SAFE_CURRENT_DIRS = 0x00002000;       // accepted, no effect

namespace platform {

// Loads a module (see above) and counts a reference; null with ERROR_MOD_NOT_FOUND when no
// file is found, ERROR_BAD_EXE_FORMAT when the file does not load, ERROR_INVALID_PARAMETER for
// a null name. With LOAD_LIBRARY_SEARCH_* flags a bare name is searched only where they say.
HMODULE LoadLibraryW(const wchar_t* fileName);
HMODULE LoadLibraryExW(const wchar_t* fileName, HANDLE file, DWORD flags);

// Drops a reference; the last one unloads the module and ends its handle. FALSE with
// ERROR_INVALID_HANDLE for null and ERROR_MOD_NOT_FOUND for an unknown or freed handle.
// The program's own handle is never unloaded (TRUE).
BOOL FreeLibrary(HMODULE module);

// An export of the module (null: the program); null with ERROR_PROC_NOT_FOUND when it has no
// such export or the name is an ordinal, ERROR_MOD_NOT_FOUND for an unknown or freed handle.
FARPROC GetProcAddress(HMODULE module, const char* procName);

// The handle of a loaded module without counting a reference (null name: the program); null
// with ERROR_MOD_NOT_FOUND when no loaded module has that name or file.
HMODULE GetModuleHandleW(const wchar_t* moduleName);

// The module's file (null: the program). Copies at most size - 1 characters and a NUL and
// returns the characters copied; a path that does not fit is cut, size is returned and the
// last error is ERROR_INSUFFICIENT_BUFFER. 0 on failure (ERROR_MOD_NOT_FOUND for an unknown
// or freed handle).
DWORD GetModuleFileNameW(HMODULE module, wchar_t* buffer, DWORD size);

namespace module {

// The host file a module name leads to, searched as LoadLibraryExW searches with the given
// flags (modules already loaded are not considered); nothing when there is none. File-version
// queries look for module files the same way.
std::optional<std::filesystem::path> FindModuleFile(const std::wstring& name, DWORD flags = 0);

// The modules folder (step 2 above).
std::filesystem::path ModuleFolder();

// A library that exists only as a library of the host system (a vendor's driver library such as
// "libnvidia-ml.so.1"), by its file name: machine.ini [modules] <name>= first (as in step 1; an
// empty value means there is none), then the dynamic loader's standard folders (the multiarch
// folders, /usr/lib64, /lib64, /usr/lib, /lib). Nothing for a name with a "/". LoadLibraryW of
// the host path's text (fs::HostPathText) loads it.
std::optional<std::filesystem::path> FindHostLibrary(const std::string& fileName);

}  // namespace module

}  // namespace platform
