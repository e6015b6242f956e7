#pragma once
// Windows-shaped file-system calls over the drive map (platform/fs/PathMap.h). Paths are
// Windows paths ("C:\a\b", "C:/a/b", "\\?\C:\a", "\a" and "/a" on the current drive, relative
// to the current folder) or host paths in their explicit form (fs::HostPathText). Failures set
// the last error to the Windows code, as the real calls do. Buffers are counted in wide
// characters.
//
// Confinement: no call reaches outside the folder of the path's drive. ".." stops at the
// drive's root; a symbolic link is followed only while it stays beneath the drive's folder,
// and a path that a link leads out of fails with ERROR_ACCESS_DENIED (the link itself can
// still be listed, renamed and deleted).
//
// File handles are kernel objects (platform/core/Handles.h) closed with CloseHandle. Sharing
// modes are enforced between the handles of this process: an open that the sharing of another
// open handle does not allow fails with ERROR_SHARING_VIOLATION.
//
// The handle calls (ReadFile, WriteFile, SetFilePointerEx, GetFileSizeEx, SetEndOfFile,
// FlushFileBuffers, DeviceIoControl and the overlapped forms) act on whatever I/O object the
// handle stands for: a file, a pipe end, a device (IoObject.h). CreateFileW opens device names
// ("\\.\PhysicalDrive0", "\\.\pipe\x", ...) through the namespaces registered for them
// (Devices.h); overlapped requests and their completions are described in AsyncIo.h.
#include <cstdio>
#include <cstdint>
#include <string>

#include "platform/core/WinTypes.h"
#include "platform/fs/AsyncIo.h"

constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x4;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x100;
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
constexpr DWORD FILE_ATTRIBUTE_OFFLINE = 0x1000;

// Access rights.
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD GENERIC_EXECUTE = 0x20000000u;
constexpr DWORD GENERIC_ALL = 0x10000000u;
constexpr DWORD FILE_READ_DATA = 0x1;
constexpr DWORD FILE_WRITE_DATA = 0x2;
constexpr DWORD FILE_APPEND_DATA = 0x4;
constexpr DWORD FILE_READ_ATTRIBUTES = 0x80;

// Sharing.
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;

// Creation dispositions.
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

// Flags.
constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000u;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;
constexpr DWORD FILE_FLAG_NO_BUFFERING = 0x20000000u;
constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u;
constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000u;
constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000u;
constexpr DWORD FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000u;

// Seek origins.
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;

// MoveFileExW flags.
constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;
constexpr DWORD MOVEFILE_DELAY_UNTIL_REBOOT = 0x4;
constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;


struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  wchar_t cFileName[MAX_PATH];
  wchar_t cAlternateFileName[14];
};

// The C runtime's 64-bit file status (the fields callers read; the time fields are left out
// because the host's headers define their names as macros).
struct _stat64 {
  std::uint32_t st_mode;
  std::int64_t st_size;
};

// CopyFileExW: the progress routine's reasons and answers, and the copy flags.
constexpr DWORD CALLBACK_CHUNK_FINISHED = 0;
constexpr DWORD CALLBACK_STREAM_SWITCH = 1;
constexpr DWORD PROGRESS_CONTINUE = 0;
constexpr DWORD PROGRESS_CANCEL = 1;
constexpr DWORD PROGRESS_STOP = 2;
constexpr DWORD PROGRESS_QUIET = 3;
constexpr DWORD COPY_FILE_FAIL_IF_EXISTS = 0x1;
constexpr DWORD COPY_FILE_RESTARTABLE = 0x2;
constexpr DWORD COPY_FILE_NO_BUFFERING = 0x1000;
using LPPROGRESS_ROUTINE = DWORD (*)(LARGE_INTEGER totalFileSize, LARGE_INTEGER totalBytesTransferred,
                                     LARGE_INTEGER streamSize, LARGE_INTEGER streamBytesTransferred,
                                     DWORD streamNumber, DWORD callbackReason, HANDLE sourceFile,
                                     HANDLE destinationFile, void* data);
// The chunk size of CopyFileExW; with COPY_FILE_NO_BUFFERING the larger unbuffered chunk, each
// of which is on the target's volume before the routine hears of it.
constexpr DWORD kCopyFileExChunk = 1u << 20;
constexpr DWORD kCopyFileExUnbufferedChunk = 8u << 20;

namespace platform {

// ---- Attributes and folders ---------------------------------------------------------------
// Attributes of a file or folder. A symbolic link reads as FILE_ATTRIBUTE_REPARSE_POINT (plus
// FILE_ATTRIBUTE_DIRECTORY when it points at a folder); a name starting with '.' is hidden, and
// so is an entry whose hidden bit SetFileAttributesW stored (the system bit likewise); a file
// without write permission is read-only.
DWORD GetFileAttributesW(const wchar_t* path);
// FILE_ATTRIBUTE_READONLY clears or restores a file's write permissions (folders ignore it);
// FILE_ATTRIBUTE_HIDDEN and FILE_ATTRIBUTE_SYSTEM are stored for files and folders: on an NTFS
// volume as its own DOS attributes (ntfs-3g's "system.ntfs_attrib_be"), elsewhere in the
// extended attribute "user.sandpiper.attributes". A volume that keeps neither fails a change of
// them with ERROR_NOT_SUPPORTED.
BOOL SetFileAttributesW(const wchar_t* path, DWORD attributes);
BOOL PathFileExistsW(const wchar_t* path);
BOOL PathIsDirectoryW(const wchar_t* path);
// Creates one folder; its parent must exist (ERROR_PATH_NOT_FOUND), and an existing one fails
// with ERROR_ALREADY_EXISTS.
BOOL CreateDirectoryW(const wchar_t* path, SECURITY_ATTRIBUTES* securityAttributes);
// Deletes a file (a folder gives ERROR_ACCESS_DENIED; a file open without FILE_SHARE_DELETE
// gives ERROR_SHARING_VIOLATION).
BOOL DeleteFileW(const wchar_t* path);
// Removes an empty folder (ERROR_DIR_NOT_EMPTY otherwise); a drive's root is never removed
// (ERROR_ACCESS_DENIED).
BOOL RemoveDirectoryW(const wchar_t* path);

// ---- Handles ------------------------------------------------------------------------------
// Opens or creates a file. A folder opens only with FILE_FLAG_BACKUP_SEMANTICS. CREATE_ALWAYS
// and OPEN_ALWAYS on an existing file succeed with the last error ERROR_ALREADY_EXISTS;
// CREATE_NEW on one fails with ERROR_FILE_EXISTS; OPEN_EXISTING on a missing file fails with
// ERROR_FILE_NOT_FOUND (ERROR_PATH_NOT_FOUND when its folder is missing). Writing access to a
// read-only file gives ERROR_ACCESS_DENIED. FILE_FLAG_OVERLAPPED opens the file for overlapped
// requests. A device name opens the device (Devices.h; ERROR_FILE_NOT_FOUND when there is no
// such device). A file of a staged volume (MountTable.h) opened with FILE_FLAG_NO_BUFFERING for
// reading only reads what the volume holds: the volume takes what is staged first, and a volume
// that cannot fails the open with its error. FILE_FLAG_OPEN_REPARSE_POINT: a symbolic link in
// the last name is not followed; a link cannot be opened for its own bytes here, so the call
// fails with ERROR_STOPPED_ON_SYMLINK and nothing is created, emptied or written through it (the
// caller may delete the link, which DeleteFileW does without touching where it leads). Returns
// INVALID_HANDLE_VALUE on failure.
HANDLE CreateFileW(const wchar_t* path, DWORD desiredAccess, DWORD shareMode, SECURITY_ATTRIBUTES* securityAttributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);

// ---- Writing into a tree that came from outside ---------------------------------------------
// A mounted or extracted image may hold symbolic links that lead anywhere on its drive. These
// calls take the tree's folder (walked as every path is) and a path of names below it ('\' or
// '/' between them; no drive, no "." or "..", ERROR_INVALID_NAME otherwise) and follow no link
// below the folder: a link in any of those names, the last included, fails with
// ERROR_STOPPED_ON_SYMLINK, and nothing is created or written through it.
// CreateFileW of `relative` below `tree` (the same dispositions, sharing and errors).
HANDLE CreateFileInTreeW(const wchar_t* tree, const wchar_t* relative, DWORD desiredAccess, DWORD shareMode,
                         DWORD creationDisposition, DWORD flagsAndAttributes);
// Creates the folders of `relative` below `tree` that are missing. ERROR_SUCCESS when all of
// them are folders afterwards; ERROR_FILE_EXISTS when a file stands at the last name,
// ERROR_PATH_NOT_FOUND when one stands at another or `tree` is missing.
DWORD CreateFoldersInTreeW(const wchar_t* tree, const wchar_t* relative);

// Without an OVERLAPPED record: reads at the position. A file gives up to `toRead` bytes (*read
// = 0 at its end, TRUE); a pipe gives what is there, at least one byte (ERROR_BROKEN_PIPE when
// every writer is gone).
// With a record: on a handle opened with FILE_FLAG_OVERLAPPED the request is overlapped
// (ERROR_IO_PENDING while it runs; GetOverlappedResult, the record's event); on any other handle
// it is done at once, at the record's offset for files and devices, and the record tells the
// outcome as well.
BOOL ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* read, OVERLAPPED* overlapped);
// Writes all bytes at the position (ERROR_DISK_FULL when the volume is full; ERROR_NO_DATA on a
// pipe whose reader is gone). The record as for ReadFile.
BOOL WriteFile(HANDLE file, const void* buffer, DWORD toWrite, DWORD* written, OVERLAPPED* overlapped);
// Overlapped requests that complete through a routine on the calling thread (AsyncIo.h); the
// handle must be opened with FILE_FLAG_OVERLAPPED (ERROR_INVALID_PARAMETER otherwise). A read
// of a pipe completes with what is there; a write when all bytes are written. The buffer and the
// record must stay valid until the routine has run.
BOOL ReadFileEx(HANDLE file, void* buffer, DWORD toRead, OVERLAPPED* overlapped, LPOVERLAPPED_COMPLETION_ROUTINE routine);
BOOL WriteFileEx(HANDLE file, const void* buffer, DWORD toWrite, OVERLAPPED* overlapped,
                 LPOVERLAPPED_COMPLETION_ROUTINE routine);
// A control code to a device; a file or pipe has none (ERROR_INVALID_FUNCTION). The record as
// for ReadFile.
BOOL DeviceIoControl(HANDLE device, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                     DWORD* returned, OVERLAPPED* overlapped);
// A negative position gives ERROR_NEGATIVE_SEEK (131); a pipe has no position
// (ERROR_INVALID_FUNCTION).
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD moveMethod);
// The 32-bit form: the low part of the new position, INVALID_SET_FILE_POINTER on failure (with
// a last error; a position whose low part is 0xFFFFFFFF succeeds with ERROR_SUCCESS).
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD moveMethod);
BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size);
// The low 32 bits of the size; the high bits in *high when given. INVALID_FILE_SIZE with a last
// error on failure.
DWORD GetFileSize(HANDLE file, DWORD* high);
BOOL SetEndOfFile(HANDLE file);
BOOL FlushFileBuffers(HANDLE file);

// ---- Listing ------------------------------------------------------------------------------
// Lists the entries of a folder that match the last component ("C:\a\*", "C:\a\*.wim",
// "C:\a\name"); both separators and the "\\?\" prefix are accepted. Names compare without
// regard to case. "." and ".." are listed for every folder but a drive root. Entries come in
// name order; a symbolic link is listed as a reparse point of size 0 and never followed. No
// match gives ERROR_FILE_NOT_FOUND, a missing folder ERROR_PATH_NOT_FOUND. The handle is closed
// with FindClose.
HANDLE FindFirstFileW(const wchar_t* pattern, WIN32_FIND_DATAW* data);
// FALSE with ERROR_NO_MORE_FILES after the last entry.
BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data);
BOOL FindClose(HANDLE find);

// ---- Copy and move ------------------------------------------------------------------------
// Copies one file (contents, permissions and modification time). A folder source gives
// ERROR_ACCESS_DENIED; an existing target with failIfExists gives ERROR_FILE_EXISTS. A link as
// the source or the target stands for where it leads on its drive.
BOOL CopyFileW(const wchar_t* existing, const wchar_t* newName, BOOL failIfExists);

// Copies one file as CopyFileW does, in chunks of kCopyFileExChunk bytes (see
// COPY_FILE_NO_BUFFERING below for its chunks), telling the routine
// (when given) first CALLBACK_STREAM_SWITCH with nothing moved and then CALLBACK_CHUNK_FINISHED
// after every chunk with the totals so far (an empty file has no chunk). The handles passed to
// the routine are null. Before any byte is written the target's volume must have room for the
// whole file (the target's old bytes count as room), as Windows reserves the size up front;
// a volume that fills meanwhile fails the same way: ERROR_DISK_FULL, the partial target removed.
// PROGRESS_CANCEL, or *cancel turning TRUE, stops with ERROR_REQUEST_ABORTED and removes the
// partial target; PROGRESS_STOP stops with the same error and keeps it; PROGRESS_QUIET ends the
// reports. COPY_FILE_FAIL_IF_EXISTS as failIfExists. COPY_FILE_NO_BUFFERING: the copy goes in
// chunks of kCopyFileExUnbufferedChunk, each written, flushed to the target's volume (fdatasync:
// under a drive letter the file system's driver writes it into the disk and syncs the disk) and
// dropped from the page cache before the routine hears of it, so the routine's count is the
// bytes on the volume, a read afterwards comes from the volume, and the end of the copy waits for
// no flush of the whole file; a chunk's flush runs on a thread of its own while the next chunk
// is read and written (the routine hears of a chunk once the next one is written, or at the
// end). A failed flush fails the copy (ERROR_DISK_FULL for no room, else the write error); the
// target PROGRESS_STOP keeps is cut back to the bytes the routine heard of. Onto a staged volume
// (MountTable.h: its files reach it only whole, when it is flushed) each chunk is reported with
// nothing done, and the volume takes the whole file at the end, before the routine hears of its
// bytes; a volume that cannot take it fails the copy with its error (ERROR_DEVICE_NOT_CONNECTED
// for a disk gone or cut short), the target removed.
// COPY_FILE_RESTARTABLE is accepted; other flags give ERROR_INVALID_PARAMETER.
BOOL CopyFileExW(const wchar_t* existing, const wchar_t* newName, LPPROGRESS_ROUTINE progress, void* data,
                 BOOL* cancel, DWORD flags);
// Renames or moves a file or folder. Drives are separate volumes: a file moves to another
// drive only with MOVEFILE_COPY_ALLOWED (copy, then delete), a folder never
// (ERROR_NOT_SAME_DEVICE). An existing target needs MOVEFILE_REPLACE_EXISTING (and is never
// replaced when it is a folder; a file copied to another drive replaces the old entry, never
// writing through a link there). A symbolic link renames on its drive but never goes to another
// (ERROR_ACCESS_DENIED). MOVEFILE_DELAY_UNTIL_REBOOT is not supported (ERROR_NOT_SUPPORTED):
// nothing here survives a restart.
BOOL MoveFileExW(const wchar_t* existing, const wchar_t* newName, DWORD flags);
BOOL MoveFileW(const wchar_t* existing, const wchar_t* newName);

// ---- Names --------------------------------------------------------------------------------
// The current folder (fs::CurrentFolder: always on a drive); length without the NUL, or the
// size needed (with the NUL) when the buffer is too small.
DWORD GetCurrentDirectoryW(DWORD bufferLength, wchar_t* buffer);
// Moves the current folder (the host's as well, for child programs); a folder outside every
// drive gives ERROR_ACCESS_DENIED.
BOOL SetCurrentDirectoryW(const wchar_t* path);
// Full path by text: relative paths are joined to the current folder, "." and ".." are
// resolved, '/' becomes '\'. "\\?\" paths come back unchanged. Length without the NUL, or the
// size needed (with the NUL) when the buffer is too small; *filePart points at the last
// component in the buffer.
DWORD GetFullPathNameW(const wchar_t* path, DWORD bufferLength, wchar_t* buffer, wchar_t** filePart);
// The long form of an existing path (names on this machine have no short forms, so the text
// comes back as given); ERROR_FILE_NOT_FOUND when the path does not exist.
DWORD GetLongPathNameW(const wchar_t* shortPath, wchar_t* longPath, DWORD bufferLength);
// Temporary file name "<path>\<first 3 characters of prefix><hex>.TMP". unique = 0 picks a
// number and creates the empty file (the folder must exist: ERROR_DIRECTORY otherwise); any
// other unique is used as the number and nothing is created. Returns the number used, 0 on
// failure. `tempFileName` must hold MAX_PATH characters.
UINT GetTempFileNameW(const wchar_t* path, const wchar_t* prefix, UINT unique, wchar_t* tempFileName);

// ---- C runtime over the drive map ---------------------------------------------------------
// fopen with a Windows path ("rb", "w+b", "a+b", ...).
std::FILE* _wfopen(const wchar_t* path, const wchar_t* mode);
// The 64-bit file status of a path; 0 on success, -1 (errno set) otherwise.
int _wstat64(const wchar_t* path, struct _stat64* status);

// ---- WOW64 ------------------------------------------------------------------------------
// This machine has no file-system redirection: both calls succeed and change nothing
// (*oldValue is set to null).
BOOL Wow64DisableWow64FsRedirection(void** oldValue);
BOOL Wow64RevertWow64FsRedirection(void* oldValue);

// ---- Helpers for other stand-ins ----------------------------------------------------------
// FILETIME of a host time in seconds and nanoseconds since 1970.
FILETIME FileTimeFromUnix(std::int64_t seconds, std::int64_t nanoseconds);

}  // namespace platform
