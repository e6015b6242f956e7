/*
 * Serves GetFirmwareEnvironmentVariableW by reading a file named after the variable, a dash and
 * the lower-case GUID, from the machine's efivars folder. The call fails as on BIOS when the
 * configured firmware is BIOS or the folder is missing. It also needs the caller's
 * SeSystemEnvironmentPrivilege enabled.
 */
#include "platform/process/Firmware.h"

#include <cstring>
#include <cwctype>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/codepage/CodePage.h"
#include "platform/core/Errors.h"
#include "platform/core/Machine.h"
#include "platform/fs/PathMap.h"
#include "platform/process/Token.h"

namespace platform {

namespace {

DWORD failWith(DWORD code) {
  SetLastError(code);
  return 0;
}

// "{8BE4DF61-93CA-11D2-AA0D-00E098032B8C}" -> "8be4df61-93ca-11d2-aa0d-00e098032b8c"; empty when
// the text is not a braced GUID.
std::string namespaceFileText(const std::wstring& guid) {
  if (guid.size() != 38 || guid.front() != L'{' || guid.back() != L'}') return {};
  std::string out;
  for (std::size_t i = 1; i < 37; ++i) {
    const wchar_t c = guid[i];
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    // Positions 0 and 37 are the braces and 9, 14, 19 and 24 the dashes; every other position must
    // be an ASCII hex digit.
    if (dash ? c != L'-' : !(c < 128 && std::iswxdigit(c))) return {};
    out += static_cast<char>(std::towlower(c));
  }
  return out;
}

}  // namespace

DWORD GetFirmwareEnvironmentVariableW(const wchar_t* name, const wchar_t* guid, void* buffer, DWORD size) {
  const std::filesystem::path folder = Machine::Root() / "efivars";
  std::error_code ec;
  if (ConfiguredFirmwareType() == FirmwareTypeBios || !std::filesystem::is_directory(folder, ec))
    return failWith(ERROR_INVALID_FUNCTION);
  if (!token::CallerPrivilegeEnabled(L"SeSystemEnvironmentPrivilege")) return failWith(ERROR_PRIVILEGE_NOT_HELD);
  const std::wstring variable = name ? name : L"";
  const std::string space = namespaceFileText(guid ? guid : L"");
  // A slash or backslash is refused, so the name can only pick a file directly in the folder.
  if (variable.empty() || space.empty() || variable.find_first_of(L"/\\") != std::wstring::npos ||
      variable.find(L'\0') != std::wstring::npos)
    return failWith(ERROR_INVALID_PARAMETER);
  const std::string fileName = codepage::WideToUtf8Bytes(variable) + "-" + space;
  std::ifstream in(folder / fileName, std::ios::binary);
  if (!in) return failWith(ERROR_ENVVAR_NOT_FOUND);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The first four bytes of the file are not returned, and a shorter file counts as absent: a
  // 10-byte file gives a 6-byte value.
  if (bytes.size() < 4) return failWith(ERROR_ENVVAR_NOT_FOUND);
  const std::size_t dataSize = bytes.size() - 4;
  // A null buffer counts as size zero, so without one only an empty value succeeds.
  if (!buffer) size = 0;
  if (dataSize > size) return failWith(ERROR_INSUFFICIENT_BUFFER);
  if (dataSize) std::memcpy(buffer, bytes.data() + 4, dataSize);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(dataSize);
}

}  // namespace platform
