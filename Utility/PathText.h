#pragma once
// The path vocabulary: separator normalisation, joining and splitting, comparison, queries on
// the file system and a few standard folders. All text is wide; nothing logs.
//
// Folder paths that these functions produce end in a separator ("folder form");
// NormalizeDirPath is the one way to reach it. Backslash is the separator written; a forward
// slash in input is accepted (PathAppendName alone writes forward slashes).
#include <string>

// ---- Separators (in place unless a result is named) -------------------------------------
// Every "/" becomes "\"; a leading pair of backslashes of a text longer than two characters is
// left alone.
void NormalizeSlashes(std::wstring& path);
// Appends "/" to a non-empty path that ends in neither separator.
void AppendSlash(std::wstring& path);
// AppendSlash, then NormalizeSlashes: "C:/a/b" -> "C:\a\b\"; empty stays empty.
void NormalizeDirPath(std::wstring& path);
// Every "\" becomes "/", leaving a leading pair of backslashes unchanged.
std::wstring ToForwardSlashes(const std::wstring& path);
// Removes one final "/" or "\" and returns a copy of the result.
std::wstring StripTrailingSeparator(std::wstring& path);

// ---- Comparison ---------------------------------------------------------------------------
// NormalizeSlashes, lower case, then StripTrailingSeparator.
std::wstring NormalizePathForCompare(const std::wstring& path);
// Equal after NormalizePathForCompare; false when either is empty.
bool IsSamePath(const std::wstring& a, const std::wstring& b);

// ---- Joining and splitting ----------------------------------------------------------------
// New name from the stem of `name` and `affix`: mode 0 puts the affix before the stem, 1 after
// it, 2 on both sides. The result is absolute and written with "/" ("C:\data\img.wim", "_old",
// 1 -> "C:/data/img_old.wim"). Any other mode gives false and out = "PathAppendName->未知路径操作类型:"
// followed by the mode.
bool PathAppendName(const std::wstring& name, const std::wstring& affix, int mode, std::wstring& out);
// The path without its last component, in folder form ("C:\a\b\" -> "C:\a\", "name" ->
// "name\", "" -> "").
std::wstring GetParentDirectory(const std::wstring& path);
// The folder of a path: an existing folder or a text of at most three characters comes back
// as it is (after NormalizeSlashes); otherwise the last component is removed and the rest
// returned in folder form; empty when nothing can be removed.
std::wstring GetDirectoryOfPath(const std::wstring& path);
// The last component, without its extension when asked.
std::wstring GetFileNameFromPath(const std::wstring& path, bool withoutExtension);
// The extension with its dot; empty for an empty path, a name without extension or an existing
// folder.
std::wstring GetFileExtension(const std::wstring& path);
// Drive, folder and name of the full path followed by `suffix`; empty when the split fails.
std::wstring ChangeFileExtension(const std::wstring& path, const std::wstring& suffix);
// Splits the full form of a path: drive "C:\", folder "Windows\System32\", name "kernel32",
// extension ".dll", first folder "Windows", drive and folder "C:\Windows\System32\". An existing
// folder counts as folder, not as name. False (all outputs empty) when it cannot be split or
// its full form does not fit MAX_PATH.
bool SplitFullPath(const std::wstring& path, std::wstring& drive, std::wstring& folder, std::wstring& name,
                   std::wstring& extension, std::wstring& firstFolder, std::wstring& driveAndFolder);

// ---- Full paths and queries -----------------------------------------------------------------
// Full path of a path (relative ones against the current folder); false only for a null path.
// out is empty when the full path does not fit MAX_PATH.
bool GetFullPath(const wchar_t* path, std::wstring& out);
// GetFullPath, then NormalizeSlashes.
bool GetFullPathNormalized(const wchar_t* path, std::wstring& out);
bool IsPathExist(const std::wstring& path);
bool IsDirectory(const std::wstring& path);
// Exists and is neither offline, a folder nor a system file.
bool IsPlainFile(const std::wstring& path);
bool IsFileReadOnly(const std::wstring& path);

// ---- Standard folders ---------------------------------------------------------------------
// Full path of the running program; out untouched on failure (a path that does not fit is a
// failure too).
bool GetModulePath(std::wstring& out);
// Folder of the program in folder form; false when its path holds no "\".
bool GetModuleDir(std::wstring& out);
std::wstring GetModuleDir();
// System folder with a final "\".
bool GetSystemDir(std::wstring& out);
// Current folder with a final "\".
bool GetCurrentDir(std::wstring& out);
// Temporary folder in its long form, in folder form; empty when it cannot be found.
std::wstring GetTempDir();
// The user's local application-data folder in folder form; empty when it cannot be named.
std::wstring GetLocalAppDataDir();
