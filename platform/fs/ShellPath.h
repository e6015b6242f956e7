#pragma once
// The shell's path-text functions and the C runtime's path splitter. They work on text only
// (nothing is looked up on disk) and use '\' as the separator, as their Windows forms do.
#include <cerrno>

#include "platform/core/WinTypes.h"

constexpr int _MAX_DRIVE = 3;
constexpr int _MAX_DIR = 256;
constexpr int _MAX_FNAME = 256;
constexpr int _MAX_EXT = 256;

namespace platform {

// The last component: the text after the last '\', '/' or ':' that is followed by more text
// ("C:\a\b.txt" -> "b.txt", "C:\a\b\" -> "b\").
wchar_t* PathFindFileNameW(const wchar_t* path);
// The last '.' of the last component (a '\', '/' or ' ' after a dot cancels it), or the
// terminating NUL when there is none.
wchar_t* PathFindExtensionW(const wchar_t* path);
// Removes the last component and its '\' in place ("C:\a\b" -> "C:\a", "C:\a" -> "C:\");
// FALSE when nothing was removed ("C:\", "C:").
BOOL PathRemoveFileSpecW(wchar_t* path);
// Keeps only the last component (as PathFindFileNameW finds it).
void PathStripPathW(wchar_t* path);
// Cuts the text at PathFindExtensionW.
void PathRemoveExtensionW(wchar_t* path);

// Splits a path into drive ("C:"), folder (up to the last '\' or '/', kept), name and extension
// (from the last '.' of the last component). Each output may be null with a size of 0. 0 on
// success; EINVAL for a null path or an output/size mismatch; ERANGE when a part does not fit
// (every output is then emptied).
int _wsplitpath_s(const wchar_t* path, wchar_t* drive, std::size_t driveSize, wchar_t* dir, std::size_t dirSize,
                  wchar_t* fname, std::size_t fnameSize, wchar_t* ext, std::size_t extSize);

}  // namespace platform
