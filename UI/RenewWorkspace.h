#pragma once
// The workspace rules both workflows share: a folder is used only when it is a folder itself (not
// a link to one), and the space a workspace needs is 8 GiB less what earlier runs left in it.
#include <cstdint>
#include <string>

#include "RUV/SystemImageCatalog.h"

namespace renew_workspace {

inline constexpr std::uint64_t kNeedBytes = 8589934592ull;  // 8 GiB

// The workspace folder at the root of a drive, "#" standing for the drive's letter.
inline constexpr wchar_t kFolderTemplate[] = L"#:\\$$Sandpiper$$";
// The workspace folder of the drive with this letter: "<letter>:\$$Sandpiper$$".
std::wstring FolderOn(wchar_t letter);

// A folder that is a folder itself, not a link to one.
bool IsPlainDirectory(const std::wstring& path);
// max(0, 8 GiB - leftovers).
std::uint64_t Need(std::uint64_t leftoverBytes);
// What an earlier run left in the workspace W that a new run reuses: the image in W\image (whole,
// the P2SP ".xltd" or our ".part", the first that exists) and the PE file W\pe\<peFileName> (whole
// or ".part"). Names that are not one plain component count nothing.
std::uint64_t LeftoverBytes(const std::wstring& workspace, const MirrorImageInfo& image,
                            const std::string& peFileName);

}  // namespace renew_workspace
