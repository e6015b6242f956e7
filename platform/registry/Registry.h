#pragma once
// The machine's registry: an SQLite file (registry.db) in the machine root holding the five
// predefined roots, their keys and typed values. Values keep the bytes Windows would store
// (REG_SZ as UTF-16LE with its terminating NUL, REG_DWORD as 4 little-endian bytes, ...).
// Key and value names are matched without regard to case (platform/core/FoldCase.h) and keep the
// case they were created with. Every call returns a Windows error code (LSTATUS).
//
// Processes share the file: a call that changes it checks and writes under one write lock, so
// two processes creating the same key or value both succeed. Key ids are never used twice, so a
// handle to a deleted key gives ERROR_KEY_DELETED for good, even when a key is made later. A
// file SQLite finds damaged is left as it is: every call gives ERROR_REGISTRY_CORRUPT and one
// line naming the file goes to the debug output. A file (or folder) this process may not read
// and write, such as a store another user owns, gives ERROR_ACCESS_DENIED the same way. Names
// compare by their 16-bit units: a lone surrogate is a unit of its own, so "\uD800", "\uD801"
// and "\uFFFD" name three keys. A file written by an earlier version is
// brought up to date when it is opened.
//
// The 32-bit view: a key opened or created with KEY_WOW64_32KEY below HKLM\SOFTWARE lives under
// HKLM\SOFTWARE\WOW6432Node; KEY_WOW64_64KEY, or no view bit (this program is 64-bit), uses the
// path as named.
//
// On first open of a machine's registry, HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion (and
// its WOW6432Node twin on 64-bit machines) is seeded from machine.ini [windows]: ProductName,
// CurrentBuild (also as CurrentBuildNumber), DisplayVersion, EditionID, BuildLabEx, UBR,
// CurrentMajorVersionNumber and CurrentMinorVersionNumber (only on Windows 10 and later, as
// Windows does) and CurrentVersion ("6.3" on Windows 10 and later, else "major.minor"); and
// HKLM\HARDWARE\DESCRIPTION\System\CentralProcessor\<n> for each logical processor from the
// host's processors (platform/sysinfo/Processor.h): "~MHz" (the nominal clock),
// "ProcessorNameString", "VendorIdentifier" and "Identifier".
#include <cstdint>
#include <string>

#include "platform/core/WinTypes.h"

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using LSTATUS = LONG;
using REGSAM = DWORD;

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000000u));
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001u));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u));
inline HKEY const HKEY_USERS = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000003u));
inline HKEY const HKEY_CURRENT_CONFIG = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000005u));

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
constexpr DWORD REG_LINK = 6;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

// Access rights.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM KEY_WOW64_RES = 0x0300;
constexpr REGSAM MAXIMUM_ALLOWED = 0x02000000;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_EXECUTE = 0x20019;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// RegCreateKeyExW options and dispositions.
constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_OPTION_VOLATILE = 1;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// RegGetValueW restrictions.
constexpr DWORD RRF_RT_REG_NONE = 0x00000001;
constexpr DWORD RRF_RT_REG_SZ = 0x00000002;
constexpr DWORD RRF_RT_REG_EXPAND_SZ = 0x00000004;
constexpr DWORD RRF_RT_REG_BINARY = 0x00000008;
constexpr DWORD RRF_RT_REG_DWORD = 0x00000010;
constexpr DWORD RRF_RT_REG_MULTI_SZ = 0x00000020;
constexpr DWORD RRF_RT_REG_QWORD = 0x00000040;
constexpr DWORD RRF_RT_DWORD = RRF_RT_REG_BINARY | RRF_RT_REG_DWORD;
constexpr DWORD RRF_RT_QWORD = RRF_RT_REG_BINARY | RRF_RT_REG_QWORD;
constexpr DWORD RRF_RT_ANY = 0x0000FFFF;
constexpr DWORD RRF_NOEXPAND = 0x10000000;
constexpr DWORD RRF_ZEROONFAILURE = 0x20000000;

constexpr DWORD ERROR_KEY_HAS_CHILDREN = 1020;
constexpr DWORD ERROR_DATATYPE_MISMATCH = 1629;
constexpr DWORD ERROR_UNSUPPORTED_TYPE = 1630;

namespace platform {

// Opens root\subKey (an empty or null sub key gives a new handle to the key itself).
// Missing key: ERROR_FILE_NOT_FOUND; write access asked on a protected key: ERROR_ACCESS_DENIED.
LSTATUS RegOpenKeyExW(HKEY key, const wchar_t* subKey, DWORD options, REGSAM access, PHKEY result);
// Opens with the most access the key allows.
LSTATUS RegOpenKeyW(HKEY key, const wchar_t* subKey, PHKEY result);
// Opens or creates every missing key of the sub path; disposition may be null.
LSTATUS RegCreateKeyExW(HKEY key, const wchar_t* subKey, DWORD reserved, const wchar_t* className, DWORD options,
                        REGSAM access, const void* security, PHKEY result, DWORD* disposition);
// Predefined roots are accepted and stay valid; other handles are closed.
LSTATUS RegCloseKey(HKEY key);

LSTATUS RegSetValueExW(HKEY key, const wchar_t* valueName, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD size);
// Windows rules: a null data pointer asks for the size; a short buffer gives ERROR_MORE_DATA and
// the needed size; a missing value gives ERROR_FILE_NOT_FOUND.
LSTATUS RegQueryValueExW(HKEY key, const wchar_t* valueName, DWORD* reserved, DWORD* type, BYTE* data,
                         DWORD* size);
// Reads a value of key\subKey restricted to the RRF_RT_* types asked for (ERROR_UNSUPPORTED_TYPE
// otherwise). REG_EXPAND_SZ is expanded and reported as REG_SZ unless RRF_NOEXPAND is given; a
// DWORD or QWORD of the wrong size gives ERROR_DATATYPE_MISMATCH; text always ends in a NUL.
LSTATUS RegGetValueW(HKEY key, const wchar_t* subKey, const wchar_t* valueName, DWORD flags, DWORD* type,
                     void* data, DWORD* size);
LSTATUS RegDeleteValueW(HKEY key, const wchar_t* valueName);

// Sub keys in name order (without regard to case); values in the order they were created.
// nameLength: in, the buffer size in characters with the NUL; out, the length without it.
// Past the end: ERROR_NO_MORE_ITEMS; a short name buffer: ERROR_MORE_DATA.
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, wchar_t* name, DWORD* nameLength, DWORD* reserved, wchar_t* className,
                      DWORD* classLength, void* lastWriteTime);
LSTATUS RegEnumValueW(HKEY key, DWORD index, wchar_t* name, DWORD* nameLength, DWORD* reserved, DWORD* type,
                      BYTE* data, DWORD* dataSize);

// Deletes key\subKey, which must have no sub keys (ERROR_ACCESS_DENIED otherwise); its values go
// with it. A predefined root itself is never deleted.
LSTATUS RegDeleteKeyExW(HKEY key, const wchar_t* subKey, REGSAM access, DWORD reserved);
// With a sub key: that key and everything below it. Without one: every value and sub key of the
// key, the key staying. Refused (ERROR_ACCESS_DENIED) for a whole predefined root.
LSTATUS RegDeleteTreeW(HKEY key, const wchar_t* subKey);
// The shell's forms: delete a key only when it has neither values nor sub keys
// (ERROR_KEY_HAS_CHILDREN otherwise), or with everything below it.
LSTATUS SHDeleteEmptyKeyW(HKEY key, const wchar_t* subKey);
LSTATUS SHDeleteKeyW(HKEY key, const wchar_t* subKey);

namespace registry {

// Marks a key as protected (opening it for writing, writing below it or deleting it is
// refused with ERROR_ACCESS_DENIED), as a security descriptor would. A machine administration
// tool; nothing in the program calls it.
LSTATUS SetKeyProtected(HKEY key, const wchar_t* subKey, bool isProtected);

// Host path of the registry file of the current machine root.
std::string DatabasePath();

}  // namespace registry
}  // namespace platform
