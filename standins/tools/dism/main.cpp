// The DISM stand-in: the image commands the program gives dism.exe, carried out on the machine
// with Debian's wimlib-imagex, printing what DISM prints (its banner, the step names, the
// progress bar, "Error: <code>" and the closing line). Paths are Windows paths of the machine.
//
//   /mount-image /imagefile:<wim> /index:<n> /mountdir:<empty folder>
//       mounts the image read-write in the folder with `wimlib-imagex mountrw` (FUSE; the
//       changes are staged in a folder wimlib makes beside the mount folder); where that cannot
//       be done (no FUSE) or machine.ini says `[standins] dism.mount=extract`, extracts the
//       image into the folder and keeps the extracted tree's state (TreeState.h) in
//       <machine root>/dism/<mount GUID>.tree. Either way the mount is recorded in the
//       registry's mounted-image list
//   /unmount-image /mountdir:<folder> /commit | /discard
//       a FUSE mount: `wimlib-imagex unmount` (with --commit --force for /commit: the image
//       gains what was written, at the cost of the change; a file still open is closed first);
//       an extracted one: /commit sends `wimlib-imagex update` the changes since the mount
//       (deletions of what is gone, additions of what is new or changed), then the folder is
//       emptied. Either way the mount is forgotten
//   /apply-image /imagefile:<wim> /index:<n> /applydir:<folder>
//   /Image:<offline image folder> /Add-Package /PackagePath:<.cab file or folder of .cab files>
//       copies the packages into the image's Windows\servicing\Packages folder
//   /Get-MountedWimInfo
//
// Exit codes are Windows error codes: 2 and 3 for a missing image or folder, 87 for a command
// line DISM would refuse, 145 for a mount folder that is not empty, 183 for a folder that
// already holds a mounted image, 31 when wimlib-imagex fails (its error line is printed).
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/codepage/CodePage.h"
#include "platform/core/Errors.h"
#include "platform/core/FoldCase.h"
#include "platform/core/Machine.h"
#include "platform/fs/PathMap.h"
#include "platform/host/MountInfo.h"
#include "platform/host/ProcessTable.h"
#include "standins/tools/WimUpdateCommand.h"
#include "standins/tools/dism/Mounts.h"
#include "standins/tools/dism/Progress.h"
#include "standins/tools/dism/TreeState.h"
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

// The folder without a final separator, its parent's links resolved: the name the kernel's
// mount table gives a mount there (the folder itself is not resolved, so a mount whose server
// has gone still has a name).
fs::path MountPoint(const fs::path& folder) {
  fs::path plain = folder.lexically_normal();
  if (plain.filename().empty()) plain = plain.parent_path();
  std::error_code ec;
  const fs::path parent = fs::weakly_canonical(plain.parent_path(), ec);
  return ec ? plain : parent / plain.filename();
}

// Whether the folder is a read-write mount made by `wimlib-imagex mountrw`.
bool IsImageMount(const fs::path& folder) {
  const std::string point = MountPoint(folder).string();
  for (const platform::host::MountEntry& entry : platform::host::LiveMounts())
    if (entry.mountPoint == point && entry.type == "fuse.wimfs") return true;
  return false;
}

// Whether the process is a `wimlib-imagex mountrw` that names the folder.
bool ServesMount(int pid, const std::string& folder) {
  const auto arguments = platform::host::ReadProcessArguments(pid);
  return arguments && arguments->size() > 1 && (*arguments)[1] == "mountrw" &&
         std::find(arguments->begin() + 2, arguments->end(), folder) != arguments->end();
}

// The servers of read-write mounts at the folder, each held by its process descriptor (taken
// before the unmount, and the process looked at again once held, so that a later process with a
// server's id is never waited for).
std::vector<platform::fs::UniqueFd> MountServers(const fs::path& folder) {
  std::vector<platform::fs::UniqueFd> servers;
  const std::string name = folder.string();
  for (int pid : platform::host::ListProcessIds()) {
    if (!ServesMount(pid, name)) continue;
    platform::fs::UniqueFd server(platform::host::OpenProcessDescriptor(pid));
    if (server && ServesMount(pid, name)) servers.push_back(std::move(server));
  }
  return servers;
}

// Waits (at most a minute) until the servers have ended. `wimlib-imagex unmount` returns once
// the image is written and the folder let go; the server still removes its staging folder and
// closes the image file after that, and a caller that goes on at once (to delete the folder
// beside, or to let go of the volume the image lies on) would meet both. A descriptor becomes
// readable the moment its process ends.
void WaitForServers(const std::vector<platform::fs::UniqueFd>& servers) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (const platform::fs::UniqueFd& server : servers) {
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      struct pollfd ended {server.get(), POLLIN, 0};
      const int n = ::poll(&ended, 1, static_cast<int>(left.count()));
      if (n > 0 || (n < 0 && errno != EINTR)) break;  // ended (or the descriptor is unusable)
    }
  }
}

// Where an extracted mount's state is kept.
fs::path TreeStateFile(const SMount& mount) {
  return platform::Machine::Root() / "dism" / (platform::codepage::WideToUtf8Bytes(mount.key) + ".tree");
}

// The image mounted read-write in the folder over FUSE; false when that cannot be done here
// (the caller extracts instead).
bool MountThroughFuse(const fs::path& image, unsigned index, const fs::path& folder) {
  if (platform::EqualNoCase(platform::Machine::GetString(L"standins", L"dism.mount"), L"extract")) return false;
  CProgress progress;
  progress.Show(0);
  const SWimlibRun run = RunWimlib({L"mountrw", Wide(image), std::to_wstring(index), Wide(folder),
                                    L"--staging-dir=" + Wide(folder.parent_path())},
                                   {}, nullptr);
  if (!run.started || run.exitCode != 0) return false;
  if (!IsImageMount(folder)) {
    // Mounted somewhere the table does not show as this folder: let it go, and extract.
    RunWimlib({L"unmount", Wide(folder)}, {}, nullptr);
    return false;
  }
  progress.Done();
  return true;
}

void MountImage(const COptions& options) {
  options.OnlyThese({L"Mount-Image", L"ImageFile", L"Index", L"MountDir"});
  const fs::path image = ImageFile(options);
  const unsigned index = ImageIndex(options);
  const fs::path given = ExistingFolder(options.Value(L"MountDir"));
  const fs::path folder = MountPoint(given);
  if (FindMount(platform::fs::ToWindowsPath(given)))
    throw CFailure(ERROR_ALREADY_EXISTS, L"An image is already mounted at this folder.");
  if (!IsEmptyFolder(folder)) throw CFailure(ERROR_DIR_NOT_EMPTY, L"The directory is not empty.");

  Print(L"Mounting image\n");
  const bool fuse = MountThroughFuse(image, index, folder);
  std::optional<STreeState> state;
  if (!fuse) {
    try {
      RunWithProgress({L"apply", Wide(image), std::to_wstring(index), Wide(folder)});
    } catch (const CFailure&) {
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(folder, ec)) fs::remove_all(entry.path(), ec);
      throw;
    }
    state = ReadTreeState(folder, true);
  }
  SMount mount;
  mount.mountPath = platform::fs::ToWindowsPath(given);
  mount.imagePath = platform::fs::ToWindowsPath(image);
  mount.index = index;
  if (!AddMount(mount)) {
    if (fuse) RunWimlib({L"unmount", Wide(folder)}, {}, nullptr);
    throw CFailure(ERROR_GEN_FAILURE, L"The mount cannot be recorded in the registry.");
  }
  // Without a state the commit sends the whole folder.
  if (state) SaveTreeState(*state, TreeStateFile(mount));
}

std::string Quoted(const std::string& path) {
  std::optional<std::string> quoted = wim_update_command::Quoted(path);
  if (!quoted) throw CFailure(ERROR_INVALID_NAME, L"A name in the image cannot be written back: " + Wide(path));
  return std::move(*quoted);
}

// The update commands that make the image hold what the folder holds, for an extracted mount
// whose state was not kept: every member gone from the folder deleted, the folder added whole.
std::string WholeFolderCommands(const fs::path& image, unsigned index, const fs::path& folder) {
  SWimlibRun listing = RunWimlib({L"dir", Wide(image), std::to_wstring(index)}, {}, nullptr);
  if (!listing.started || listing.exitCode != 0)
    throw CFailure(ERROR_GEN_FAILURE, L"The image cannot be listed: " + Wide(LastErrorLine(listing.output)));
  std::string commands;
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
      commands += "delete --force --recursive " + Quoted(member) + "\n";
  }
  commands += "add " + Quoted(folder.string()) + " /\n";
  return commands;
}

// The update commands for what changed in an extracted mount's folder since the mount.
std::string CommitCommands(const SMount& mount, const fs::path& image, const fs::path& folder) {
  const std::optional<STreeState> before = LoadTreeState(TreeStateFile(mount));
  if (!before) return WholeFolderCommands(image, mount.index, folder);
  const std::optional<STreeState> after = ReadTreeState(folder, false);
  if (!after) throw CFailure(ERROR_READ_FAULT, L"The mount folder cannot be read.");
  const std::optional<std::string> commands = ChangeCommands(*before, *after, folder);
  if (!commands) throw CFailure(ERROR_INVALID_NAME, L"A name in the mount folder cannot be written back.");
  return *commands;
}

void CompleteBar() {
  CProgress progress;
  progress.Show(0);
  progress.Done();
}

void UnmountImage(const COptions& options) {
  options.OnlyThese({L"Unmount-Image", L"MountDir", L"Commit", L"Discard"});
  const bool commit = options.Has(L"Commit");
  if (commit == options.Has(L"Discard"))
    throw CFailure(ERROR_INVALID_PARAMETER, L"Either /Commit or /Discard must be given.");
  const std::wstring mountDir = options.Value(L"MountDir");
  const std::optional<SMount> mount = FindMount(mountDir);
  if (!mount) throw CFailure(ERROR_PATH_NOT_FOUND, L"No image is mounted at this folder.");
  const fs::path folder = MountPoint(HostPath(mountDir));

  if (IsImageMount(folder)) {
    const std::vector<platform::fs::UniqueFd> servers = MountServers(folder);
    if (commit) {
      Print(L"Saving image\n");
      RunWithProgress({L"unmount", Wide(folder), L"--commit", L"--force"});
      Print(L"Unmounting image\n");
      CProgress progress;
      progress.Show(0);
      WaitForServers(servers);
      progress.Done();
    } else {
      Print(L"Unmounting image\n");
      RunWithProgress({L"unmount", Wide(folder)});
    }
    WaitForServers(servers);
    RemoveMount(*mount);
    return;
  }

  ExistingFolder(mountDir);
  if (commit) {
    Print(L"Saving image\n");
    const fs::path image = HostPath(mount->imagePath);
    const std::string commands = CommitCommands(*mount, image, folder);
    if (commands.empty())
      CompleteBar();  // nothing changed: the image stays as it is
    else
      RunWithProgress({L"update", Wide(image), std::to_wstring(mount->index)}, commands);
  }
  Print(L"Unmounting image\n");
  EmptyFolder(folder, true);
  RemoveMount(*mount);
  std::error_code ec;
  fs::remove(TreeStateFile(*mount), ec);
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
