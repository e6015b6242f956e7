/*
 * Shell, volume and zip helpers built on Windows APIs and minizip; no state is kept between calls.
 * The BitLocker check reads a per-drive property first and, when there is none, creates and
 * removes a probe folder on the volume. The two storage probes share one device-descriptor query.
 * Zip extraction walks the archive twice. A first pass, on a second handle, checks every entry
 * name and sums the uncompressed sizes. A second pass creates folders and writes each file out in
 * fixed blocks, reporting progress as it goes.
 */
#include "Utility/UtilityShell.h"

#include <minizip/unzip.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include "Utility/UtilityText.h"
#include "Utility/PathFileDisk.h"
#include "Utility/ScopeGuard.h"
#include "Utility/StorageDeviceIo.h"
#include "Utility/StringUtil.h"
#include "Utility/TextConvert.h"
#include "Utility/UtilityFileSystem.h"
#include "platform/codepage/CodePage.h"
#include "platform/core/Clock.h"
#include "platform/core/Com.h"
#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/core/Machine.h"
#include "platform/core/Uuid.h"
#include "platform/fs/FileApi.h"
#include "platform/fs/PathMap.h"
#include "platform/fs/Resource.h"
#include "platform/fs/ShellLink.h"
#include "platform/window/ScreenCapture.h"

namespace Utility {

namespace {

// These are the error codes the probe folder's creation is judged by: a locked volume, and a name
// clash that leads to a retry.
constexpr DWORD kLockedVolume = 0x80310000u;  // FVE_E_LOCKED_VOLUME
constexpr DWORD kDupName = 52;                // ERROR_DUP_NAME
// Entry names are read into a buffer of this many bytes, so the longest name accepted is 255
// bytes. kBlock is the read size of each extraction step, and so sets how often progress is
// reported.
constexpr std::size_t kNameBuffer = 256;
constexpr std::size_t kBlock = 4096;

bool endsWithSeparator(const std::wstring& s) { return !s.empty() && (s.back() == L'\\' || s.back() == L'/'); }

// The shell's BitLocker property of a volume root: nothing when the volume does not have one.
bool readBitLockerProperty(const std::wstring& root, int& value) {
  // Only a path with a drive letter can have a property. The section is "drive." plus that letter,
  // so "D:\" reads section "drive.D".
  const platform::fs::WindowsPathParts parts = platform::fs::ParseWindowsPath(root);
  if (parts.drive == 0) return false;
  const auto text = platform::Machine::Find(L"drive." + std::wstring(1, parts.drive), L"BitLockerProtection");
  if (!text || text->empty()) return false;
  // stoi throws when the text has no leading number or the number does not fit an int, and that
  // counts as no property. A text such as "3x" still reads as 3.
  try {
    value = std::stoi(*text);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// Builds the unique part of the probe name. It is empty when the RPC runtime cannot make or format
// a UUID. The RPC string is freed after it is converted.
std::wstring uuidText() {
  UUID id{};
  if (platform::UuidCreate(&id) != 0) return {};
  RPC_CSTR text = nullptr;
  if (platform::UuidToStringA(&id, &text) != 0 || !text) return {};
  std::wstring wide = AnsiToWide(reinterpret_cast<const char*>(text));
  platform::RpcStringFreeA(&text);
  return wide;
}

bool queryDescriptor(std::wstring path, STORAGE_DEVICE_DESCRIPTOR& descriptor) {
  // A volume device path with a final backslash names the root folder rather than the device, so
  // the backslash is cut. A final '/' is left as it is.
  if (endsWithSeparator(path) && path.back() == L'\\') path.pop_back();
  // Access 0 is enough for the property query, so no read rights on the volume are needed.
  HANDLE volume = storage_io::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, 0, nullptr);
  if (volume == INVALID_HANDLE_VALUE) return false;
  ScopeGuard close([volume] { storage_io::CloseHandle(volume); });
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = StorageDeviceProperty;
  query.QueryType = PropertyStandardQuery;
  // Only the fixed header of the descriptor is fetched. BusType and RemovableMedia sit in that
  // header.
  descriptor = STORAGE_DEVICE_DESCRIPTOR{};
  DWORD returned = 0;
  return storage_io::DeviceIoControl(volume, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &descriptor,
                                     sizeof descriptor, &returned, nullptr) != FALSE;
}

// An entry name that stays inside the destination: relative, without ".." components.
bool isSafeEntryName(const std::string& name) {
  // An empty name passes here and is skipped later by the extraction loop.
  if (name.empty()) return true;
  if (name[0] == '/' || name[0] == '\\') return false;
  // A drive-letter form such as "C:x" is refused.
  if (name.size() >= 2 && name[1] == ':') return false;
  std::size_t start = 0;
  // The <= bound also visits a final empty segment. Each segment is compared whole to "..", so
  // "a/../b" fails while "a/..b" passes.
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

// The entry name as wide text: UTF-8 when the archive says so, else the OEM code page.
std::wstring entryNameText(const std::string& name, const unz_file_info64& info) {
  // Bit 11 of the general-purpose flag is the zip format's marker for UTF-8 names. Without it, the
  // name is decoded with the OEM code page.
  if (info.flag & (1u << 11)) return Utf8ToWide(name);
  return platform::codepage::Decode(CP_OEMCP, name);
}

// The destination joined with the entry's path elements (with '/' below a host folder, '\'
// below a Windows one).
std::wstring joinEntry(const std::wstring& destination, std::wstring name) {
  // The separator follows the destination's form. For example, "/out" with "a\b.txt" gives
  // "/out/a/b.txt", and "D:\out" with "a/b.txt" gives "D:\out\a\b.txt".
  const wchar_t separator = !destination.empty() && destination[0] == L'/' ? L'/' : L'\\';
  for (wchar_t& c : name)
    if (c == L'/' || c == L'\\') c = separator;
  return endsWithSeparator(destination) ? destination + name : destination + separator + name;
}

// Reads the current entry's information; false on an error or a name that does not fit.
bool currentEntry(unzFile zip, unz_file_info64& info, std::string& name) {
  char buffer[kNameBuffer] = {};
  // No extra-field or comment buffers are passed; only the name is copied.
  if (unzGetCurrentFileInfo64(zip, &info, buffer, kNameBuffer, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
  // A reported length of 256 or more means the copy was cut short. The entry is then refused
  // rather than extracted under a shortened name.
  if (info.size_filename >= kNameBuffer) return false;
  name.assign(buffer, info.size_filename);
  return true;
}

}  // namespace

bool CreateShortcut(const std::wstring& target, const std::wstring& folder, const std::wstring& name,
                    const std::wstring& description) {
  if (target.empty() || folder.empty() || name.empty() || !platform::PathIsDirectoryW(folder.c_str())) return false;
  const std::wstring lower = ToLowerW(name);
  // The suffix test runs on the lower-cased name, and that lower-cased name is then used. So
  // "App.LNK" becomes "app.lnk", while "App" becomes "App.lnk".
  const bool hasSuffix = lower.size() >= 4 && lower.compare(lower.size() - 4, 4, L".lnk") == 0;
  const std::wstring fileName = hasSuffix ? lower : name + L".lnk";
  const std::wstring linkPath = folder + (folder.back() == L'\\' ? L"" : L"\\") + fileName;

  // COM must be initialized on this thread before the shell link object is created. The guard
  // balances the initialization on every return after this point.
  if (FAILED(platform::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) return false;
  ScopeGuard uninit([] { platform::CoUninitialize(); });
  IShellLinkW* link = nullptr;
  if (FAILED(platform::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                        reinterpret_cast<void**>(&link))))
    return false;
  ScopeGuard release([link] { link->Release(); });
  // The results of SetPath and SetDescription are not checked; only the save decides the return
  // value.
  link->SetPath(target.c_str());
  link->SetDescription(description.c_str());
  IPersistFile* file = nullptr;
  if (FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) return false;
  const HRESULT saved = file->Save(linkPath.c_str(), TRUE);
  file->Release();
  return SUCCEEDED(saved);
}

int IsVolumeBitLockerProtected(const std::wstring& volumeRoot) {
  // Each pass tries the property first and probes the disk only when there is none. The loop
  // repeats only after a name clash.
  for (;;) {
    platform::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    int protection = 0;
    if (readBitLockerProperty(volumeRoot, protection))
      return (protection == 1 || protection == 3 || protection == 5) ? 1 : 0;

    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             platform::Clock().SystemNow().time_since_epoch())
                             .count();
    // A fresh UUID plus the current second gives each attempt a new folder name under the volume
    // root.
    const std::wstring probe = AddLongPathPrefix(volumeRoot) + uuidText() + std::to_wstring(seconds);
    if (platform::CreateDirectoryW(probe.c_str(), nullptr)) {
      // If plain removal fails, the shell delete is used so that no probe folder stays behind.
      if (!platform::RemoveDirectoryW(probe.c_str())) ShellDelete(probe);
      // A folder could be created, so the volume counts as writable and unprotected.
      return 0;
    }
    const DWORD error = platform::GetLastError();
    // Any failure other than a name clash returns 1. A clash waits one second and then tries again
    // with a new name.
    if (error == kLockedVolume) return 1;
    if (error != kDupName) return 1;
    platform::Sleep(1000);
  }
}

bool IsVirtualDiskVolume(const std::wstring& volumePath) {
  STORAGE_DEVICE_DESCRIPTOR d{};
  // A failed open or query gives false, as does any bus type other than virtual.
  return queryDescriptor(volumePath, d) && d.BusType == BusTypeVirtual;
}

bool IsRemovableOrUsbVolume(const std::wstring& volumePath) {
  STORAGE_DEVICE_DESCRIPTOR d{};
  return queryDescriptor(volumePath, d) && (d.RemovableMedia != 0 || d.BusType == BusTypeUsb);
}

bool ExtractResourceToFile(const std::wstring& type, int id, const std::wstring& targetPath) {
  // A null module means the running executable's own resources. The id is passed as an integer
  // resource name.
  HRSRC resource = platform::FindResourceW(nullptr, MAKEINTRESOURCEW(id), type.c_str());
  if (!resource) return false;
  HGLOBAL loaded = platform::LoadResource(nullptr, resource);
  if (!loaded) return false;
  ScopeGuard free([loaded] { platform::FreeResource(loaded); });
  const DWORD size = platform::SizeofResource(nullptr, resource);
  // The pointer is into the loaded resource, so the guard frees the resource only after the write
  // has finished.
  const void* bytes = platform::LockResource(loaded);
  // CREATE_ALWAYS replaces any existing file at the target path.
  HANDLE file = platform::CreateFileW(targetPath.c_str(), GENERIC_ALL, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = platform::WriteFile(file, bytes, size, &written, nullptr);
  platform::CloseHandle(file);
  // A single WriteFile call must write every byte; a short write counts as failure.
  return ok && written == size;
}

bool UnzipToFolder(const std::string& zipPath, const std::string& destination, const UnzipProgress& progress) {
  // The archive path is mapped to the host path that minizip opens. The destination is only
  // converted to wide text, and its first character picks the separator in joinEntry.
  const std::optional<std::filesystem::path> host = platform::fs::ToHostPath(Utf8ToWide(zipPath));
  if (!host) return false;
  const std::string hostPath = host->string();
  const std::wstring folder = Utf8ToWide(destination);

  unzFile zip = unzOpen64(hostPath.c_str());
  if (!zip) return false;
  ScopeGuard closeZip([zip] { unzClose(zip); });
  unz_global_info64 global{};
  if (unzGetGlobalInfo64(zip, &global) != UNZ_OK) return false;

  // The total, and every name checked before anything is written.
  std::uint64_t total = 0;
  // A second handle leaves the main handle's position untouched. If it cannot be opened, total
  // stays 0 and names are checked only entry by entry during extraction.
  if (unzFile counter = unzOpen64(hostPath.c_str())) {
    ScopeGuard closeCounter([counter] { unzClose(counter); });
    for (int r = unzGoToFirstFile(counter); r == UNZ_OK; r = unzGoToNextFile(counter)) {
      unz_file_info64 info{};
      std::string name;
      // One unreadable or unsafe name refuses the whole archive before any file is written.
      if (!currentEntry(counter, info, name) || !isSafeEntryName(name)) return false;
      total += info.uncompressed_size;
    }
  }

  std::uint64_t written = 0;
  std::vector<char> block(kBlock);
  for (int r = unzGoToFirstFile(zip); r == UNZ_OK; r = unzGoToNextFile(zip)) {
    unz_file_info64 info{};
    std::string name;
    if (!currentEntry(zip, info, name) || !isSafeEntryName(name)) return false;
    if (name.empty()) continue;
    const std::wstring target = joinEntry(folder, entryNameText(name, info));

    // A name ending in a separator is a folder entry: the folder is created and no data is read.
    if (name.back() == '/' || name.back() == '\\') {
      CreateDirectoriesIfMissing(target);
    } else {
      const std::size_t cut = target.find_last_of(L"\\/");
      // The parent folders are created here because the archive need not contain folder entries
      // for them.
      if (cut != std::wstring::npos) CreateDirectoriesIfMissing(target.substr(0, cut));
      if (unzOpenCurrentFile(zip) != UNZ_OK) return false;
      // Guards unwind in reverse order, so the output file is closed before the entry is.
      ScopeGuard closeEntry([zip] { unzCloseCurrentFile(zip); });
      std::FILE* out = platform::_wfopen(target.c_str(), L"wb");
      if (!out) return false;
      ScopeGuard closeOut([out] { std::fclose(out); });
      for (;;) {
        // The call returns the number of bytes read, 0 at the end of the entry, or a negative
        // minizip error.
        const int n = unzReadCurrentFile(zip, block.data(), static_cast<unsigned>(block.size()));
        if (n == 0) break;
        if (n < 0) return false;
        if (std::fwrite(block.data(), 1, static_cast<std::size_t>(n), out) != static_cast<std::size_t>(n)) return false;
        // written runs across all entries, so together with total it gives the archive-wide
        // fraction. For example, it is 4096 of 10000 after the first block.
        written += static_cast<std::uint64_t>(n);
        if (progress && !progress(name, written, total)) return false;
      }
    }
    // This call also runs for folder entries, with written unchanged.
    if (progress && !progress(name, written, total)) return false;
  }
  return true;
}

void CreateDirectoriesIfMissing(const std::wstring& folder) {
  // An empty path or an existing path leaves the disk untouched.
  if (folder.empty() || platform::PathFileExistsW(folder.c_str())) return;
  CreateFolder(folder);
}

HBITMAP CaptureScreenRect(int left, int top, int right, int bottom) {
  std::vector<std::uint32_t> pixels;
  if (!platform::CaptureScreenPixels(RECT{left, top, right, bottom}, &pixels)) return nullptr;
  // Width and height come straight from the rectangle. Each 32-bit value of the capture becomes
  // one pixel of a single-plane bitmap, and the bitmap is built while the vector is still alive.
  return platform::CreateBitmap(right - left, bottom - top, 1, 32, pixels.data());
}

}  // namespace Utility
