#pragma once
// Version texts as the maker's server and the account module give them: decimal digits, one
// part ("350") or several joined by single dots ("3.5.0"), 1 to kMaxLength characters. Nothing
// else is a version: no blank, sign or letter, no digit other than '0' to '9' (full-width and
// Arabic-Indic digits are not versions), no empty part.
//
// Two versions compare part by part from the left, each part as a number of any length ("3.10.0"
// is newer than "3.9.0", "1000" newer than "350", "0351" the same as "351"); a part one of them
// lacks counts as 0 ("3.5" is "3.5.0"). The bottom bar's update mark and the self-update check
// both decide with IsNewerVersion, so the mark shows only for a version the check takes.
#include <cstddef>
#include <optional>
#include <string>

namespace version_text {

inline constexpr std::size_t kMaxLength = 32;

bool IsVersionText(const std::wstring& text);

// -1, 0 or 1 as a is older than, the same as or newer than b; nothing when either is not a
// version text.
std::optional<int> CompareVersions(const std::wstring& a, const std::wstring& b);

// True only when both are version texts and newer is the newer one.
bool IsNewerVersion(const std::wstring& newer, const std::wstring& current);

}  // namespace version_text
