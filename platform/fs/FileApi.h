#pragma once
// Windows-shaped file-system calls over the drive map. Failures set the last error to the
// Windows code.
#include <string>
#include "platform/core/WinTypes.h"

constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x4;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_ATTRIBUTE_OFFLINE = 0x1000;
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;

namespace platform {

DWORD GetFileAttributesW(const wchar_t* path);
BOOL PathFileExistsW(const wchar_t* path);
BOOL PathIsDirectoryW(const wchar_t* path);
// Creates one folder; its parent must exist (ERROR_PATH_NOT_FOUND), and an existing one fails
// with ERROR_ALREADY_EXISTS.
BOOL CreateDirectoryW(const wchar_t* path, void* securityAttributes);
BOOL DeleteFileW(const wchar_t* path);
BOOL RemoveDirectoryW(const wchar_t* path);

}  // namespace platform
