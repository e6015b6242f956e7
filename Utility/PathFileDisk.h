#pragma once
// Paths of the executable, UTF-8 forms of a few path calls, path pieces, folder creation and
// removal, and drive space. Plain functions without shared state (except the two caches of the
// executable's path); nothing logs. Failures come back as the result each function names.
#include <boost/filesystem/path.hpp>
#include <cstdint>
#include <string>

#include "platform/core/WinTypes.h"

// ---- The executable ---------------------------------------------------------------------
// Full path of the running executable (cached once found).
std::wstring GetExePath();
// Folder of the running executable without a trailing separator (cached once found).
boost::filesystem::path GetExeDir();

// ---- UTF-8 path functions -----------------------------------------------------------------
// Each returns 0 on failure and leaves the last error of the step that failed.

// A new wide copy of a UTF-8 text, freed by the caller with free(); null for null input or a
// text that does not convert; an empty text gives an allocated empty text.
wchar_t* Utf8ToWideAlloc(const char* text);
int PathFileExistsUtf8(const char* path);
// The temporary folder in UTF-8; the bytes written including the terminating zero.
int GetTempPathUtf8(DWORD size, char* buffer);
// The executable's folder (without the final "\") in UTF-8; the bytes written including the
// terminating zero. A null buffer gives ERROR_OUTOFMEMORY.
int GetModuleDirUtf8(DWORD size, char* buffer);
// GetTempFileNameW on UTF-8 texts; the name in UTF-8 into a buffer of MAX_PATH bytes.
int GetTempFileNameUtf8(const char* folder, const char* prefix, UINT unique, char* buffer);
// FormatMessageW, with its text in UTF-8 into a buffer of size bytes.
int FormatMessageUtf8(DWORD flags, const void* source, DWORD messageId, DWORD languageId, char* buffer, DWORD size,
                      void* arguments);

// ---- Path pieces --------------------------------------------------------------------------
// The last component ("C:\dir\file.txt" -> "file.txt", "C:\dir\" -> "dir"); false when there
// is none. The name is cleared first.
bool GetPathLastComponent(const std::wstring& path, std::wstring& name);
// The folder part with its final separator ("C:\dir\file.txt" -> "C:\dir\"); false, and the
// folder untouched, when there is none.
bool GetPathParent(const std::wstring& path, std::wstring& folder);

// ---- Folders ------------------------------------------------------------------------------
// Creates the folder and every missing parent: 0 when the folder exists afterwards, 22 for a
// null path, -1 on failure.
int CreateDirectoryRecursive(const wchar_t* path);
// The same for a path in the ANSI code page.
int CreateDirectoryRecursiveA(const char* path);
// 0 when the folder exists or was created (with its parents), -1 otherwise.
int CreateFolder(const std::wstring& path);
// Creates the folder that holds a file: 0 when it exists or was created, -1 otherwise.
int CreateParentFolder(const std::wstring& filePath);
// Deletes every file below a folder, or every file matching a pattern ("C:\tmp\*.log") in its
// folder, descending into subfolders (removed as well when removeSubfolders is set). The folder
// itself stays. Always true.
bool DeleteFolderContents(const std::wstring& pathOrPattern, bool removeSubfolders);
// DeleteFolderContents, then removes the folder; the result of the removal.
bool DeleteFolder(const std::wstring& path, bool removeSubfolders);

// ---- Drives -------------------------------------------------------------------------------
// Free bytes available to the caller and total bytes of the volume that holds the path. On
// failure false with an error text "Err:GetDiskSpace,<reason>,...".
bool GetDiskSpace(const std::wstring& path, ULONGLONG& freeBytes, ULONGLONG& totalBytes, std::wstring& error);
// True when the volume has at least needed + reserve bytes free.
bool HasEnoughDiskSpace(const std::wstring& path, ULONGLONG neededBytes, ULONGLONG reserveBytes);
// Free divided by total; 0 and false when the space cannot be read.
bool GetDiskFreeRatio(const std::wstring& path, float& ratio, std::wstring& error);
// Root ("D:\") of the drive with the most free mebibytes, skipping drives of the excluded type
// and, with testWritable, drives where no file can be created; empty when no drive qualifies.
std::wstring FindDriveWithMostFreeSpace(bool testWritable, UINT excludedDriveType);
