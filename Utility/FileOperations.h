#pragma once
// Whole-file helpers and the whole-tree file operations of the shell. Paths are Windows paths
// (see platform/fs). Every function reports failure by its result only; none throws or logs.
#include <cstddef>
#include <cstdint>
#include <string>

// Writes a buffer to a new or truncated file: 1 on success, 0 for an empty path, a null
// buffer, a zero length (no file is created then) or a failure. Buffers must be below 4 GiB.
int WriteBytesToFile(const std::wstring& path, const void* bytes, std::uint64_t length);

// Deletes a file or a folder with its whole tree (no recycle bin); a wildcard in the last
// component deletes every match. An empty path or a drive root is refused (false).
bool DeletePath(const std::wstring& path);
// Copies or moves a file, a folder tree or the matches of a wildcard; with renameOnCollision a
// newcomer that meets an existing name takes a free "name (2).ext" instead of replacing it.
bool CopyPath(const std::wstring& from, const std::wstring& to, bool renameOnCollision);
bool MovePath(const std::wstring& from, const std::wstring& to, bool renameOnCollision);

// The 64-bit size of a file; -1 for a missing file or one that does not open for reading.
std::int64_t GetFileSizeByPath(const wchar_t* path);
// Whether the file opens with no sharing for reading (respectively reading and writing); a file
// that another handle holds open reads as false.
bool IsFileReadable(const std::wstring& path);
bool IsFileWritable(const std::wstring& path);

// The file as UTF-16 little-endian text (a byte-order mark stays in out as U+FEFF; each piece
// of 259 characters ends at its first NUL). out is cleared first; false when the file cannot be
// opened or read.
bool ReadWideTextFile(const std::wstring& path, std::wstring& out);
// The file as GBK (code page 936) text. The process-wide locale is left alone.
bool ReadGbkFileToString(const std::wstring& path, std::wstring& out);
// The same into a caller's buffer as UTF-16 units (two bytes per character, no terminator):
// false when the file is not smaller than bufferBytes or the text does not fit.
bool ReadGbkFileToBuffer(const std::wstring& path, void* buffer, std::size_t bufferBytes);
