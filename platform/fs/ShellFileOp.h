#pragma once
// The shell's whole-tree file operation and folder creation. No user interface exists here:
// every operation runs as if FOF_NO_UI were given, and nothing goes to a recycle bin.
#include "platform/core/WinTypes.h"

constexpr UINT FO_MOVE = 0x1;
constexpr UINT FO_COPY = 0x2;
constexpr UINT FO_DELETE = 0x3;
constexpr UINT FO_RENAME = 0x4;

constexpr WORD FOF_MULTIDESTFILES = 0x1;
constexpr WORD FOF_SILENT = 0x4;
constexpr WORD FOF_RENAMEONCOLLISION = 0x8;
constexpr WORD FOF_NOCONFIRMATION = 0x10;
constexpr WORD FOF_ALLOWUNDO = 0x40;
constexpr WORD FOF_FILESONLY = 0x80;
constexpr WORD FOF_NOCONFIRMMKDIR = 0x200;
constexpr WORD FOF_NOERRORUI = 0x400;
constexpr WORD FOF_NORECURSION = 0x1000;
constexpr WORD FOF_NO_UI = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_NOCONFIRMMKDIR;

// Results of SHFileOperationW besides Windows error codes.
constexpr int DE_SAMEFILE = 0x71;
constexpr int DE_DESTSUBTREE = 0x76;
constexpr int DE_INVALIDFILES = 0x7C;
constexpr int DE_FLDDESTISFILE = 0x7E;
constexpr int DE_FILEDESTISFLD = 0x80;
constexpr int DE_ROOTDIR = 0x82;


struct SHFILEOPSTRUCTW {
  HWND hwnd;
  UINT wFunc;
  const wchar_t* pFrom;  // one or more paths, each NUL-terminated, the list ending in a second NUL
  const wchar_t* pTo;    // the destination (a list with FOF_MULTIDESTFILES), double-NUL terminated
  WORD fFlags;
  BOOL fAnyOperationsAborted;
  void* hNameMappings;
  const wchar_t* lpszProgressTitle;
};

namespace platform {

// Copies, moves, renames or deletes files and whole folders. 0 on success, otherwise the first
// failure (a Windows error code or a DE_* value); the operation stops there.
//
// Sources: each path of pFrom; a last component with '*' or '?' stands for every matching
// entry of its folder (none matching: ERROR_FILE_NOT_FOUND for copy and move, success for
// delete). A missing source gives ERROR_FILE_NOT_FOUND.
// Destination: when the sources are several (or a wildcard) or pTo names an existing folder,
// each source goes into that folder (created with its parents when missing); otherwise pTo is
// the new name of the one source. Folders that meet an existing folder are merged, files that
// meet an existing file replace it, unless FOF_RENAMEONCOLLISION is given: the newcomer then
// takes the first free name "name (2).ext", "name (3).ext", ... A file copied onto itself is
// renamed that way or fails with DE_SAMEFILE; a folder copied or moved into itself fails with
// DE_DESTSUBTREE.
// Safety: an empty source list, a drive root (or the machine's host root) as a source of a
// delete or move fails with DE_ROOTDIR and touches nothing. Symbolic links are moved and
// deleted as links, never followed; a file that meets a link at the destination replaces it.
// A copy (or a move to another drive) keeps a link only when it leads, relatively and without
// leaving the folder being copied, to an entry of that folder: any other link (one given as a
// source itself included) stops the operation with ERROR_ACCESS_DENIED, so that a copy never
// plants a link to somewhere outside it.
int SHFileOperationW(SHFILEOPSTRUCTW* operation);

// Creates a folder with every missing parent. 0 on success; ERROR_ALREADY_EXISTS when the folder
// exists, ERROR_FILE_EXISTS when a file holds the name, ERROR_BAD_PATHNAME for a relative path,
// ERROR_PATH_NOT_FOUND when the path names no drive or cannot be created.
int SHCreateDirectoryExW(HWND owner, const wchar_t* path, SECURITY_ATTRIBUTES* securityAttributes);

}  // namespace platform
