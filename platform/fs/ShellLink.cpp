/*
 * Builds a shell link file in memory from the fields set through IShellLinkW and writes it in one
 * piece through IPersistFile::Save. serialise writes the fixed header, then the link-information
 * block from linkInfo when the target is on a mapped drive, then the counted strings in flag-bit
 * order, then a zero terminator. Bytes appends every integer little-endian. A factory for
 * CLSID_ShellLink is registered during static initialisation.
 */
#include "platform/fs/ShellLink.h"

#include <string>

#include "platform/codepage/CodePage.h"
#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/fs/FileApi.h"
#include "platform/fs/PathMap.h"
#include "platform/fs/Volume.h"

const CLSID CLSID_ShellLink = {0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IShellLinkW = {0x000214F9, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IPersistFile = {0x0000010B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {

// Link flags of the file header.
constexpr std::uint32_t kHasLinkInfo = 0x2;
constexpr std::uint32_t kHasName = 0x4;
constexpr std::uint32_t kHasRelativePath = 0x8;
constexpr std::uint32_t kHasWorkingDir = 0x10;
constexpr std::uint32_t kHasArguments = 0x20;
constexpr std::uint32_t kHasIconLocation = 0x40;
constexpr std::uint32_t kIsUnicode = 0x80;

// Appends integers little-endian to a growing byte string. PatchU32 overwrites four bytes already
// written, which is how a size is filled in once the block after it is known.
class Bytes {
 public:
  void U16(std::uint16_t v) {
    for (int i = 0; i < 2; ++i) data_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  void U32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) data_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  // Data1 to Data3 go out little-endian, and Data4 as its eight raw bytes.
  void Guid(const GUID& g) {
    U32(g.Data1);
    U16(g.Data2);
    U16(g.Data3);
    data_.append(reinterpret_cast<const char*>(g.Data4), 8);
  }
  void Zeros(std::size_t n) { data_.append(n, '\0'); }
  void Raw(const std::string& bytes) { data_ += bytes; }
  void PatchU32(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) data_[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  std::size_t Size() const { return data_.size(); }
  const std::string& Data() const { return data_; }

 private:
  std::string data_;
};

// ansiZ ends with one NUL byte; utf16Z ends with a two-byte UTF-16 terminator.
std::string ansiZ(const std::wstring& text) { return platform::codepage::WideToAnsiBytes(text) + '\0'; }
std::string utf16Z(const std::wstring& text) {
  return platform::codepage::ToUtf16LEBytes(text) + std::string(2, '\0');
}

// A counted UTF-16 string of the string-data section.
void countedString(Bytes& out, const std::wstring& text) {
  const std::string units = platform::codepage::ToUtf16LEBytes(text);
  // The count is in UTF-16 code units (bytes / 2), and no terminator follows the text.
  out.U16(static_cast<std::uint16_t>(units.size() / 2));
  out.Raw(units);
}

// The link-information block of a target on a drive of the machine.
std::string linkInfo(const std::wstring& target, wchar_t drive) {
  const std::wstring root = std::wstring(1, drive) + L":\\";
  wchar_t label[MAX_PATH] = {};
  DWORD serial = 0;
  // The result is not checked, so on failure the label stays empty and the serial stays 0.
  platform::GetVolumeInformationW(root.c_str(), label, MAX_PATH, &serial, nullptr, nullptr, nullptr, 0);

  Bytes volume;
  volume.U32(0);  // size, patched below
  volume.U32(platform::GetDriveTypeW(root.c_str()));
  volume.U32(serial);
  volume.U32(0x10);  // the label follows the four fields
  volume.Raw(ansiZ(label));
  // With the label "DATA" the size is 16 + 5 = 21.
  volume.PatchU32(0, static_cast<std::uint32_t>(volume.Size()));

  // 0x24 is the nine 32-bit fields written into info below.
  constexpr std::uint32_t kHeader = 0x24;  // with the Unicode path offsets
  const std::string base = ansiZ(target), suffix = ansiZ(L"");
  const std::string baseUnicode = utf16Z(target), suffixUnicode = utf16Z(L"");
  const std::uint32_t volumeAt = kHeader;
  const std::uint32_t baseAt = volumeAt + static_cast<std::uint32_t>(volume.Size());
  // Each offset follows the previous block. For "C:\\a" with an empty label the volume is 17
  // bytes, so baseAt = 53, suffixAt = 58, baseUnicodeAt = 59, suffixUnicodeAt = 69 and total = 71.
  const std::uint32_t suffixAt = baseAt + static_cast<std::uint32_t>(base.size());
  const std::uint32_t baseUnicodeAt = suffixAt + static_cast<std::uint32_t>(suffix.size());
  const std::uint32_t suffixUnicodeAt = baseUnicodeAt + static_cast<std::uint32_t>(baseUnicode.size());
  const std::uint32_t total = suffixUnicodeAt + static_cast<std::uint32_t>(suffixUnicode.size());

  Bytes info;
  info.U32(total);
  info.U32(kHeader);
  info.U32(0x1);  // volume id and local base path
  info.U32(volumeAt);
  info.U32(baseAt);
  info.U32(0);  // no network location
  info.U32(suffixAt);
  info.U32(baseUnicodeAt);
  info.U32(suffixUnicodeAt);
  info.Raw(volume.Data());
  info.Raw(base);
  info.Raw(suffix);
  info.Raw(baseUnicode);
  info.Raw(suffixUnicode);
  return info.Data();
}

class ShellLink final : public platform::com::Object<platform::com::Interface<IShellLinkW, IID_IShellLinkW>,
                                                      platform::com::Interface<IPersistFile, IID_IPersistFile>> {
 public:
  // Null text gives E_INVALIDARG and leaves the field as it was. The values are only used when
  // Save serialises them.
  HRESULT SetPath(const wchar_t* file) override { return set(target_, file); }
  HRESULT SetWorkingDirectory(const wchar_t* folder) override { return set(workingDir_, folder); }
  HRESULT SetArguments(const wchar_t* arguments) override { return set(arguments_, arguments); }
  HRESULT SetDescription(const wchar_t* description) override { return set(description_, description); }
  HRESULT SetIconLocation(const wchar_t* path, int index) override {
    // The index is stored even when the path is null and rejected.
    iconIndex_ = index;
    return set(iconPath_, path);
  }

  // remember is ignored. CREATE_ALWAYS replaces an existing file.
  HRESULT Save(const wchar_t* fileName, BOOL) override {
    if (!fileName) return E_POINTER;
    const std::string bytes = serialise();
    HANDLE file = platform::CreateFileW(fileName, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                        nullptr);
    if (file == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(platform::GetLastError());
    DWORD written = 0;
    const BOOL ok =
        platform::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    // The error is read before CloseHandle so the close cannot replace it. A short write with no
    // error code becomes ERROR_WRITE_FAULT.
    const DWORD error = platform::GetLastError();
    platform::CloseHandle(file);
    return ok && written == bytes.size() ? S_OK : HRESULT_FROM_WIN32(error ? error : ERROR_WRITE_FAULT);
  }

 private:
  ~ShellLink() override = default;

  static HRESULT set(std::wstring& field, const wchar_t* text) {
    if (!text) return E_INVALIDARG;
    field = text;
    return S_OK;
  }

  std::string serialise() const {
    const platform::fs::WindowsPathParts parts = platform::fs::ParseWindowsPath(target_);
    // The target counts as on a drive only when it is drive-absolute and that drive has a mapped
    // folder; otherwise non-empty target text goes in as the relative path.
    const bool onDrive = parts.kind == platform::fs::PathKind::DriveAbsolute &&
                         !platform::fs::DriveFolder(parts.drive).empty();
    std::uint32_t flags = kIsUnicode;
    if (onDrive) flags |= kHasLinkInfo;
    if (!description_.empty()) flags |= kHasName;
    if (!onDrive && !target_.empty()) flags |= kHasRelativePath;
    if (!workingDir_.empty()) flags |= kHasWorkingDir;
    if (!arguments_.empty()) flags |= kHasArguments;
    if (!iconPath_.empty()) flags |= kHasIconLocation;

    // Attributes come from the live target, and 0 is used when it is missing. The size is taken
    // only for a non-folder and cut to 32 bits.
    DWORD attributes = target_.empty() ? INVALID_FILE_ATTRIBUTES : platform::GetFileAttributesW(target_.c_str());
    std::uint32_t size = 0;
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      attributes = 0;
    } else {
      struct _stat64 status {};
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && platform::_wstat64(target_.c_str(), &status) == 0)
        size = static_cast<std::uint32_t>(status.st_size);
    }

    Bytes out;
    out.U32(0x4C);
    out.Guid(CLSID_ShellLink);
    out.U32(flags);
    out.U32(attributes);
    out.Zeros(24);  // creation, access and write times
    out.U32(size);
    out.U32(static_cast<std::uint32_t>(iconIndex_));
    out.U32(SW_SHOWNORMAL_LINK);
    out.U16(0);  // no hot key
    out.Zeros(10);
    // The link-information block sits right after the header, before the counted strings.
    if (onDrive) out.Raw(linkInfo(target_, parts.drive));
    if (flags & kHasName) countedString(out, description_);
    if (flags & kHasRelativePath) countedString(out, target_);
    if (flags & kHasWorkingDir) countedString(out, workingDir_);
    if (flags & kHasArguments) countedString(out, arguments_);
    if (flags & kHasIconLocation) countedString(out, iconPath_);
    out.U32(0);  // end of the extra data
    return out.Data();
  }

  std::wstring target_, workingDir_, arguments_, description_, iconPath_;
  int iconIndex_ = 0;
};

// The class is offered as soon as anything refers to CLSID_ShellLink (this file is then part of
// the program).
const bool gRegistered = [] {
  // Each request creates a new ShellLink, handed out as its IShellLinkW interface.
  platform::com::RegisterClassObject(CLSID_ShellLink, [] { return static_cast<IShellLinkW*>(new ShellLink()); });
  return true;
}();

}  // namespace
