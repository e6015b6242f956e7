// The DISM stand-in: the image commands the program gives dism.exe, carried out on the machine
// with Debian's wimlib-imagex, printing what DISM prints (its banner, the step names, the
// progress bar, "Error: <code>" and the closing line). Paths are Windows paths of the machine.
//
//   /mount-image /imagefile:<wim> /index:<n> /mountdir:<empty folder>
//       extracts the image into the folder and records the mount in the registry's
//       mounted-image list
//   /unmount-image /mountdir:<folder> /commit | /discard
//       /commit writes the folder back into the image with `wimlib-imagex update` (files gone
//       from the folder are deleted from the image, the folder's files are added over it);
//       then the folder is emptied and the mount forgotten
//   /apply-image /imagefile:<wim> /index:<n> /applydir:<folder>
//   /Image:<offline image folder> /Add-Package /PackagePath:<.cab file or folder of .cab files>
//       copies the packages into the image's Windows\servicing\Packages folder
//   /Get-MountedWimInfo
//
// Exit codes are Windows error codes: 2 and 3 for a missing image or folder, 87 for a command
// line DISM would refuse, 145 for a mount folder that is not empty, 183 for a folder that
// already holds a mounted image, 31 when wimlib-imagex fails (its error line is printed).
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/codepage/CodePage.h"
#include "platform/core/Errors.h"
#include "platform/core/FoldCase.h"
#include "platform/fs/PathMap.h"
#include "standins/tools/dism/Mounts.h"
#include "standins/tools/dism/Progress.h"
#include "standins/tools/dism/Wimlib.h"

namespace fs = std::filesystem;
using namespace dism_standin;

namespace {

struct SOption {
  std::wstring name;  // without the '/', as typed
  std::optional<std::wstring> value;
};

class CFailure {
 public:
  CFailure(int code, std::wstring message) : code_(code), message_(std::move(message)) {}
  int Code() const { return code_; }
  const std::wstring& Message() const { return message_; }

 private:
  int code_;
  std::wstring message_;
};

bool Same(const std::wstring& a, const wchar_t* b) { return platform::EqualNoCase(a, b); }

class COptions {
 public:
  explicit COptions(std::vector<SOption> options) : options_(std::move(options)) {}

  bool Has(const wchar_t* name) const {
    for (const auto& option : options_)
      if (Same(option.name, name)) return true;
    return false;
  }
  std::wstring Value(const wchar_t* name) const {
    for (const auto& option : options_)
      if (Same(option.name, name)) {
        if (!option.value || option.value->empty())
          throw CFailure(ERROR_INVALID_PARAMETER, L"The /" + std::wstring(name) + L" option needs a value.");
        return *option.value;
      }
    throw CFailure(ERROR_INVALID_PARAMETER, L"The /" + std::wstring(name) + L" option is missing.");
  }
  // Every option must be one of these.
  void OnlyThese(std::initializer_list<const wchar_t*> names) const {
    for (const auto& option : options_) {
      bool known = false;
      for (const wchar_t* name : names) known = known || Same(option.name, name);
      if (!known) throw CFailure(ERROR_INVALID_PARAMETER, L"The option /" + option.name + L" is not valid here.");
    }
  }

 private:
  std::vector<SOption> options_;
};

fs::path HostPath(const std::wstring& windowsPath) {
  auto host = platform::fs::ToHostPath(windowsPath);
  if (!host) throw CFailure(ERROR_PATH_NOT_FOUND, L"The system cannot find the path specified.");
  return *host;
}

fs::path ImageFile(const COptions& options) {
  fs::path image = HostPath(options.Value(L"ImageFile"));
  std::error_code ec;
  if (!fs::is_regular_file(image, ec)) throw CFailure(ERROR_FILE_NOT_FOUND, L"The system cannot find the file specified.");
  return image;
}

fs::path ExistingFolder(const std::wstring& windowsPath) {
  fs::path folder = HostPath(windowsPath);
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) throw CFailure(ERROR_PATH_NOT_FOUND, L"The system cannot find the path specified.");
  return folder;
}

unsigned ImageIndex(const COptions& options) {
  const std::wstring text = options.Value(L"Index");
  unsigned long value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9' || value > 100000) throw CFailure(ERROR_INVALID_PARAMETER, L"The image index is not valid.");
    value = value * 10 + static_cast<unsigned long>(c - L'0');
  }
  if (value == 0) throw CFailure(ERROR_INVALID_PARAMETER, L"The image index is not valid.");
  return static_cast<unsigned>(value);
}

std::wstring Wide(const std::string& utf8) { return platform::codepage::Utf8ToWideBytes(utf8); }
std::wstring Wide(const fs::path& path) { return Wide(path.string()); }

// wimlib-imagex with its progress drawn as DISM's bar; a failure ends the command.
void RunWithProgress(const std::vector<std::wstring>& arguments, const std::string& input = {}) {
  CProgress progress;
  progress.Show(0);
  SWimlibRun run = RunWimlib(arguments, input, [&progress](std::string_view chunk) {
    if (auto percent = LastPercent(chunk)) progress.Show(*percent);
  });
  if (!run.started) throw CFailure(ERROR_FILE_NOT_FOUND, L"wimlib-imagex cannot be started.");
  if (run.exitCode != 0) {
    Print(L"\n");
    throw CFailure(ERROR_GEN_FAILURE, L"wimlib-imagex failed (exit code " + std::to_wstring(run.exitCode) + L"): " +
                                          Wide(LastErrorLine(run.output)));
  }
  progress.Done();
}

void EmptyFolder(const fs::path& folder, bool showProgress) {
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(folder)) entries.push_back(entry.path());
  CProgress progress;
  if (showProgress) progress.Show(0);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::error_code ec;
    fs::remove_all(entries[i], ec);
    if (ec) throw CFailure(ERROR_ACCESS_DENIED, L"The mount folder cannot be emptied: " + Wide(ec.message()));
    if (showProgress) progress.Show(100.0 * static_cast<double>(i + 1) / static_cast<double>(entries.size()));
  }
  if (showProgress) progress.Done();
}

bool IsEmptyFolder(const fs::path& folder) {
  std::error_code ec;
  return fs::directory_iterator(folder, ec) == fs::directory_iterator();
}

void MountImage(const COptions& options) {
  options.OnlyThese({L"Mount-Image", L"ImageFile", L"Index", L"MountDir"});
  const fs::path image = ImageFile(options);
  const unsigned index = ImageIndex(options);
  const fs::path folder = ExistingFolder(options.Value(L"MountDir"));
  if (FindMount(platform::fs::ToWindowsPath(folder)))
    throw CFailure(ERROR_ALREADY_EXISTS, L"An image is already mounted at this folder.");
  if (!IsEmptyFolder(folder)) throw CFailure(ERROR_DIR_NOT_EMPTY, L"The directory is not empty.");

  Print(L"Mounting image\n");
  try {
    RunWithProgress({L"apply", Wide(image), std::to_wstring(index), Wide(folder)});
  } catch (const CFailure&) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) fs::remove_all(entry.path(), ec);
    throw;
  }
  SMount mount;
  mount.mountPath = platform::fs::ToWindowsPath(folder);
  mount.imagePath = platform::fs::ToWindowsPath(image);
  mount.index = index;
  if (!AddMount(mount)) throw CFailure(ERROR_GEN_FAILURE, L"The mount cannot be recorded in the registry.");
}

// The update commands that make the image hold what the folder holds.
std::string CommitCommands(const fs::path& image, unsigned index, const fs::path& folder) {
  SWimlibRun listing = RunWimlib({L"dir", Wide(image), std::to_wstring(index)}, {}, nullptr);
  if (!listing.started || listing.exitCode != 0)
    throw CFailure(ERROR_GEN_FAILURE, L"The image cannot be listed: " + Wide(LastErrorLine(listing.output)));
  std::string commands;
  auto quoted = [](const std::string& path) {
    if (path.find_first_of("\"\n") != std::string::npos)
      throw CFailure(ERROR_INVALID_NAME, L"A name in the image cannot be written back: " + Wide(path));
    return "\"" + path + "\"";
  };
  std::size_t start = 0;
  while (start < listing.output.size()) {
    std::size_t end = listing.output.find('\n', start);
    if (end == std::string::npos) end = listing.output.size();
    std::string member = listing.output.substr(start, end - start);
    start = end + 1;
    if (!member.empty() && member.back() == '\r') member.pop_back();
    if (member.size() < 2 || member[0] != '/') continue;
    const fs::path host = folder / member.substr(1);
    std::error_code ec;
    // Only the topmost member that is gone: its parent is still there.
    if (!fs::exists(fs::symlink_status(host, ec)) && fs::exists(host.parent_path(), ec))
      commands += "delete --force --recursive " + quoted(member) + "\n";
  }
  commands += "add " + quoted(folder.string()) + " /\n";
  return commands;
}

void UnmountImage(const COptions& options) {
  options.OnlyThese({L"Unmount-Image", L"MountDir", L"Commit", L"Discard"});
  const bool commit = options.Has(L"Commit");
  if (commit == options.Has(L"Discard"))
    throw CFailure(ERROR_INVALID_PARAMETER, L"Either /Commit or /Discard must be given.");
  const std::wstring mountDir = options.Value(L"MountDir");
  const std::optional<SMount> mount = FindMount(mountDir);
  if (!mount) throw CFailure(ERROR_PATH_NOT_FOUND, L"No image is mounted at this folder.");
  const fs::path folder = ExistingFolder(mountDir);

  if (commit) {
    Print(L"Saving image\n");
    const fs::path image = HostPath(mount->imagePath);
    RunWithProgress({L"update", Wide(image), std::to_wstring(mount->index)}, CommitCommands(image, mount->index, folder));
  }
  Print(L"Unmounting image\n");
  EmptyFolder(folder, true);
  RemoveMount(*mount);
}

void ApplyImage(const COptions& options) {
  options.OnlyThese({L"Apply-Image", L"ImageFile", L"Index", L"ApplyDir"});
  const fs::path image = ImageFile(options);
  const unsigned index = ImageIndex(options);
  const fs::path folder = ExistingFolder(options.Value(L"ApplyDir"));
  Print(L"Applying image\n");
  RunWithProgress({L"apply", Wide(image), std::to_wstring(index), Wide(folder)});
}

void AddPackage(const COptions& options) {
  options.OnlyThese({L"Image", L"Add-Package", L"PackagePath"});
  const fs::path root = ExistingFolder(options.Value(L"Image"));
  std::error_code ec;
  if (!fs::is_directory(root / "Windows", ec))
    throw CFailure(ERROR_PATH_NOT_FOUND, L"The folder holds no offline Windows image.");
  const fs::path package = HostPath(options.Value(L"PackagePath"));
  std::vector<fs::path> packages;
  if (fs::is_directory(package, ec)) {
    for (const auto& entry : fs::directory_iterator(package, ec)) {
      std::wstring extension = Wide(entry.path().extension());
      if (entry.is_regular_file(ec) && Same(extension, L".cab")) packages.push_back(entry.path());
    }
  } else if (fs::is_regular_file(package, ec)) {
    packages.push_back(package);
  }
  if (packages.empty()) throw CFailure(ERROR_FILE_NOT_FOUND, L"The system cannot find the file specified.");
  const fs::path target = root / "Windows" / "servicing" / "Packages";
  fs::create_directories(target, ec);
  for (std::size_t i = 0; i < packages.size(); ++i) {
    Print(L"Processing " + std::to_wstring(i + 1) + L" of " + std::to_wstring(packages.size()) +
          L" - Adding package " + Wide(packages[i].filename()) + L"\n");
    CProgress progress;
    progress.Show(0);
    fs::copy_file(packages[i], target / packages[i].filename(), fs::copy_options::overwrite_existing, ec);
    if (ec) throw CFailure(ERROR_WRITE_FAULT, L"The package cannot be added: " + Wide(ec.message()));
    progress.Done();
  }
}

void ListMountedImages() {
  Print(L"Mounted images:\n\n");
  const auto mounts = ListMounts();
  if (mounts.empty()) Print(L"No mounted images found.\n\n");
  for (const SMount& mount : mounts)
    Print(L"Mount Dir : " + mount.mountPath + L"\nImage File : " + mount.imagePath + L"\nImage Index : " +
          std::to_wstring(mount.index) + L"\nMounted Read/Write : Yes\nStatus : Ok\n\n");
}

std::vector<SOption> ParseOptions(int argc, char** argv) {
  std::vector<SOption> options;
  for (int i = 1; i < argc; ++i) {
    const std::wstring item = Wide(std::string(argv[i]));
    if (item.size() < 2 || (item[0] != L'/' && item[0] != L'-'))
      throw CFailure(ERROR_INVALID_PARAMETER, L"The option " + item + L" is unknown.");
    SOption option;
    const std::size_t colon = item.find(L':');
    option.name = item.substr(1, colon == std::wstring::npos ? std::wstring::npos : colon - 1);
    if (colon != std::wstring::npos) option.value = item.substr(colon + 1);
    options.push_back(std::move(option));
  }
  return options;
}

int Run(int argc, char** argv) {
  const COptions options(ParseOptions(argc, argv));
  if (options.Has(L"Mount-Image"))
    MountImage(options);
  else if (options.Has(L"Unmount-Image"))
    UnmountImage(options);
  else if (options.Has(L"Apply-Image"))
    ApplyImage(options);
  else if (options.Has(L"Add-Package"))
    AddPackage(options);
  else if (options.Has(L"Get-MountedWimInfo") || options.Has(L"Get-MountedImageInfo"))
    ListMountedImages();
  else
    throw CFailure(ERROR_INVALID_PARAMETER, L"No command was given, or the command is unknown.");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Print(L"\nDeployment Image Servicing and Management tool\nVersion: 10.0.19041.844\n\n");
  try {
    Run(argc, argv);
  } catch (const CFailure& failure) {
    Print(L"\nError: " + std::to_wstring(failure.Code()) + L"\n\n" + failure.Message() + L"\n\n");
    return failure.Code();
  } catch (const std::exception& error) {
    Print(L"\nError: " + std::to_wstring(ERROR_GEN_FAILURE) + L"\n\n" + Wide(std::string(error.what())) + L"\n\n");
    return static_cast<int>(ERROR_GEN_FAILURE);
  }
  Print(L"The operation completed successfully.\n");
  return 0;
}
