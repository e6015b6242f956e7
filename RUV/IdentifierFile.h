#pragma once
// The identifier file: the Base64 text (standard alphabet, "=" fill, one line, nothing else) of
// the identifier's compact JSON, written into the PE environment that a workflow prepares and
// read by the PE side from "X:\Windows\System32\identifier".
#include <string>

#include "RUV/SystemImageIdentifier.h"

namespace RUVUtil {

// The file the PE side reads, on the drive of the running PE.
inline constexpr wchar_t kIdentifierFilePath[] = L"X:\\Windows\\System32\\identifier";

// Writes the file (one trailing "\" or "/" of the path dropped), replacing what it held; other
// handles may read and write it meanwhile. True only when the file was opened, written whole
// and closed.
bool WriteIdentifierFile(const std::wstring& path, const SystemImageIdentifier& identifier);

// The same for `relative` below the folder `tree` of an image being prepared, following no link
// below `tree` (platform::CreateFileInTreeW): false, with the last error, for a link on the way.
bool WriteIdentifierFileInTree(const std::wstring& tree, const std::wstring& relative,
                               const SystemImageIdentifier& identifier);

// Reads kIdentifierFilePath into the record: false when the file is missing or unreadable, its
// text is not Base64 or decodes to nothing, or SystemImageIdentifier::FromJson refuses it.
bool ReadIdentifierFile(SystemImageIdentifier& identifier);

// True when "<letter>:\Windows" and "<letter>:\Windows\System32" both exist (of any kind).
bool HasWindowsSystem32(wchar_t driveLetter);

}  // namespace RUVUtil
