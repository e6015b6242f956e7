#pragma once
// Windows paths on the machine root. A drive letter maps to a host folder through machine.ini
// ([drives] C=drives/C, relative to the machine root unless absolute; <root>/drives/<L> by
// default). Lookups are case-insensitive on the Windows side: an existing entry whose name
// differs only in case is found under its real name.
#include <filesystem>
#include <optional>
#include <string>

namespace platform::fs {

// Host folder of a drive letter ('C' or 'c'); empty when the letter is not a drive.
std::filesystem::path DriveFolder(wchar_t letter);

// Host path for a Windows path: "C:\a\b", "C:/a/b", "\\?\C:\a" and relative paths ("a\b",
// resolved from the host's current folder). A host path that starts with '/' is taken as it
// is. Nothing for a path that names no drive of the machine (UNC, unknown letter, "X:" with no
// folder mapped).
std::optional<std::filesystem::path> ToHostPath(const std::wstring& windowsPath);

// Windows path for a host path below a drive folder ("C:\a\b"); a host path outside every
// drive comes back as its own text.
std::wstring ToWindowsPath(const std::filesystem::path& hostPath);

}  // namespace platform::fs
