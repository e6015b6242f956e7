/*
 * Turns an identifier record into the Base64 text of its JSON, writes that text to a file, and
 * reads it back into a record from the fixed PE path. The file can be written at a plain path or
 * below a folder tree. Both writers share the same encoding step and the same write, flush and
 * close sequence, so the two produce the same bytes. The reader undoes the Base64 and hands the
 * JSON to the record. A separate check tells whether a drive letter carries a Windows\System32
 * folder.
 */
#include "RUV/IdentifierFile.h"

#include <exception>
#include <string>

#include "Utility/CFileReadWriteBytes.h"
#include "Utility/UtilityBase64.h"
#include "Utility/UtilityFileSystem.h"
#include "platform/core/Handles.h"
#include "platform/fs/FileApi.h"

namespace RUVUtil {

namespace {

// The file's text; nothing for a text field that is not valid Unicode.
bool IdentifierText(const SystemImageIdentifier& identifier, std::string& text) {
  try {
    // Any exception from ToJson or the encoder becomes false, and both writers encode before they
    // open anything, so no file is created or emptied when the text cannot be made.
    text = Utility::Base64EncodeA(identifier.ToJson());
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// Writes the text into a file opened for it and closes it.
bool WriteAndClose(HANDLE handle, const std::string& text) {
  // The handle comes straight from the open call, so a failed open arrives here as
  // INVALID_HANDLE_VALUE and gives false with nothing to close.
  if (handle == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  // A short write, where written is less than the text size, counts as a failure even when
  // WriteFile itself reports success.
  bool ok = platform::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
            written == text.size();
  // The PE side reads the file after a restart: a write the volume could not keep is a failure.
  ok = platform::FlushFileBuffers(handle) && ok;
  // Flush and close are called even after a failed write, and each result is ANDed in after its
  // call, so an earlier failure never skips them and the handle is always released.
  ok = platform::CloseHandle(handle) && ok;
  return ok;
}

}  // namespace

bool WriteIdentifierFile(const std::wstring& path, const SystemImageIdentifier& identifier) {
  std::string text;
  // CREATE_ALWAYS empties an existing file, so the text is made first and an unencodable record
  // leaves the old file as it was.
  if (!IdentifierText(identifier, text)) return false;
  // For example, "D:\pe\identifier\" becomes "D:\pe\identifier" before the open.
  const std::wstring file = Utility::RemoveTrailingSlash(path);
  return WriteAndClose(platform::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr),
                       text);
}

bool WriteIdentifierFileInTree(const std::wstring& tree, const std::wstring& relative,
                               const SystemImageIdentifier& identifier) {
  std::string text;
  if (!IdentifierText(identifier, text)) return false;
  return WriteAndClose(platform::CreateFileInTreeW(tree.c_str(), relative.c_str(), GENERIC_WRITE,
                                                   FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_ALWAYS,
                                                   FILE_ATTRIBUTE_NORMAL),
                       text);
}

bool ReadIdentifierFile(SystemImageIdentifier& identifier) {
  std::string text;
  {
    CFileReadWriteBytes file;
    const unsigned char* bytes = file.Read(kIdentifierFilePath);
    if (!bytes) return false;
    // The bytes are copied into text inside this block, while `file` still owns them, and their
    // length comes from GetSize rather than from a terminator.
    text.assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(file.GetSize()));
  }
  const std::string json = Utility::Base64DecodeA(text);
  // An empty decode is refused here, before FromJson sees it.
  if (json.empty()) return false;
  return identifier.FromJson(json);
}

bool HasWindowsSystem32(wchar_t driveLetter) {
  const std::wstring windows = std::wstring(1, driveLetter) + L":\\Windows";
  // Windows is checked first, so when it is missing the System32 lookup is skipped. Attributes of
  // any kind count, so a plain file with either name also passes.
  if (platform::GetFileAttributesW(windows.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
  const std::wstring system32 = windows + L"\\System32";
  return platform::GetFileAttributesW(system32.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace RUVUtil
