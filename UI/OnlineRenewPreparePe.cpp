#include "UI/OnlineRenewPreparePe.h"

#include <algorithm>
#include <cwctype>
#include <vector>

#include "RUV/CBLLDriverQuery.h"
#include "RUV/CBLLFileDownloader.h"
#include "RUV/CBLLRegedit.h"
#include "RUV/IdentifierFile.h"
#include "RUV/RUVUtil.h"
#include "RUV/RUVWin.h"
#include "RUV/SystemImageIdentifier.h"
#include "Share/DeviceProbe.h"
#include "Share/Log.h"
#include "UI/OnlineRenewEnvTestHandler.h"
#include "UI/PeImageParts.h"
#include "Utility/FileOperations.h"
#include "Utility/PathFileDisk.h"
#include "Utility/ScopeGuard.h"
#include "Utility/TextConvert.h"
#include "Utility/UtilityFileSystem.h"
#include "Utility/UtilityText.h"
#include "disk/ImageToolRunners.h"
#include "disk/SevenZipRunner.h"
#include "net/AccountModuleBridge.h"
#include "platform/fs/FileApi.h"
#include "platform/fs/KnownFolders.h"

namespace online_renew {

namespace {

bool Cancelled(const PreparePeArgs& args) {
  return args.context && args.context->GetState() == task_scheduler::Context::kCancel;
}

// The failure text on the error page (unless cancelled).
void Show(const PreparePeArgs& args, const wchar_t* text) {
  if (!Cancelled(args) && args.errors) args.errors->ShowDownloadError(text);
}

std::wstring ProductDataFolder() {
  return Utility::GetKnownFolderPath(FOLDERID_ProgramData, nullptr) + L"\\Sandpiper";
}

bool IsFile(const std::wstring& path) {
  const DWORD attributes = platform::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void CopyConfigFile(const std::wstring& source, const std::wstring& target) {
  if (!platform::CopyFileW(source.c_str(), target.c_str(), FALSE))
    LOG_ERROR(L"拷贝文件：{} 到 {} 失败", source, target);
}

// The hardware ids of one adapter widened to the shorter forms the driver API also knows:
// PCI\VEN_8086&DEV_15B8&SUBSYS_2070103C&REV_10 adds PCI\VEN_8086&DEV_15B8&SUBSYS_2070103C and
// PCI\VEN_8086&DEV_15B8, each once.
std::vector<std::wstring> DriverSearchList(const std::vector<std::wstring>& hardwareIds) {
  std::vector<std::wstring> list;
  auto add = [&list](const std::wstring& id) {
    if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
  };
  for (const std::wstring& id : hardwareIds) {
    if (id.empty()) continue;
    LOG_INFO(L"    HardwareId: {}", id);
    add(id);
    std::vector<std::wstring> pieces;
    std::size_t start = 0;
    for (;;) {
      const std::size_t amp = id.find(L'&', start);
      const std::wstring piece = id.substr(start, amp == std::wstring::npos ? std::wstring::npos : amp - start);
      const auto first = piece.find_first_not_of(L" \t");
      const auto last = piece.find_last_not_of(L" \t");
      pieces.push_back(first == std::wstring::npos ? std::wstring() : piece.substr(first, last - first + 1));
      if (amp == std::wstring::npos) break;
      start = amp + 1;
    }
    if (pieces.size() > 3) add(pieces[0] + L"&" + pieces[1] + L"&" + pieces[2]);
    if (pieces.size() > 2) add(pieces[0] + L"&" + pieces[1]);
  }
  return list;
}

// One driver archive into the folder; true when it counts as found. Only a verified archive stays
// under its name: one whose MD5 differs from the record's, one (without an MD5) whose size is not
// the stated one, and whatever a failed or cancelled transfer left, are deleted. A cancel of the
// preparation ends the transfer, also while no data arrives.
bool DownloadDriver(const PreparePeArgs& args, const DriverPackageInfo& driver, const std::wstring& folder) {
  const bool hasMd5 = !driver.md5.empty();
  const std::wstring name =
      (hasMd5 ? driver.md5 : Utility::NewGuidString(L"%08X-%04X-%04X-%04X-%012llX")) + L".zip";
  CBLLFileDownloader downloader(driver.url);
  downloader.SetFileSize(driver.size > 0 ? static_cast<std::uint64_t>(driver.size) : 0);
  downloader.SetSaveDir(folder);
  downloader.SetSaveFileName(name);
  downloader.SetCancelCheck([&args] { return Cancelled(args); });
  std::wstring digest;
  const std::wstring path = folder + name;
  if (downloader.Download(digest) != 0) {
    platform::DeleteFileW(path.c_str());
    return false;
  }
  auto lower = [](std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
  };
  const bool good = hasMd5 ? lower(digest) == lower(driver.md5) : driver.size > 0 && GetFileSizeByPath(path.c_str()) == driver.size;
  if (!good) {
    platform::DeleteFileW(path.c_str());
    return false;
  }
  if (hasMd5) LOG_INFO(L"         Success.");
  return true;
}

// Network drivers for the adapters of this PC into W\driver\Network\ (nothing here stops the
// preparation but a cancel).
bool DownloadNetworkDrivers(const PreparePeArgs& args, const SystemImageIdentifier& identifier) {
  std::vector<DeviceInfoEntry> adapters;
  if (const DWORD code = EnumNetAdapters(adapters); code != 0) {
    LOG_ERROR(L"Get network drive info is error. Error code: {}", code);
    return true;
  }
  if (adapters.empty()) {
    LOG_INFO(L"Network drive is empty");
    return true;
  }
  const std::wstring folder = args.driverDir + L"\\Network\\";
  if (Utility::PathIsDirectoryNoRedirect(args.driverDir + L"\\Network")) Utility::ShellDelete(args.driverDir + L"\\Network");
  if (const int made = CreateDirectoryRecursive(folder.c_str()); made != 0) {
    LOG_ERROR(L"Failed to create download directory for network card driver. Error code: {}", made);
    return true;
  }
  const std::wstring tag = std::wstring(identifier.InstallSystemType == 1 ? L"6.1" : L"10.0") +
                           (identifier.ArchType == 1 ? L"x86" : L"x64");
  for (const DeviceInfoEntry& adapter : adapters) {
    if (Cancelled(args)) return false;
    if (adapter.hardwareIds.empty()) continue;
    LOG_INFO(L"Network card {} HardwareIds: ", adapter.description);
    const std::vector<std::wstring> search = DriverSearchList(adapter.hardwareIds);
    if (search.empty()) continue;
    std::wstring machineCode, version;
    if (IAccountProduct* product = AccountModuleBridge::Instance().GetProduct()) {
      if (const wchar_t* code = product->GetMachineCode()) machineCode = code;
      if (const wchar_t* text = product->GetVersionText()) version = text;
    }
    CBLLDriverQuery query(machineCode, version);
    query.SetDevices(search);
    query.SetSystemTag(tag);
    DriverPackageMap result;
    if (const std::int32_t code = query.Query(result); code != 0) {
      LOG_INFO(L"         Error. Error: {}({}).", query.GetErrorText(), code);
      continue;
    }
    if (result.empty()) {
      LOG_INFO(L"         Server no has Driver.");
      continue;
    }
    LOG_INFO(L"         Get driver infos Success.");
    for (const std::wstring& id : search) {
      const auto drivers = result.find(id);
      if (drivers == result.end()) continue;
      bool found = false;
      for (const DriverPackageInfo& driver : drivers->second) {
        if (Cancelled(args)) return false;
        if (driver.url.empty()) continue;
        if (DownloadDriver(args, driver, folder)) {
          found = true;
          if (!driver.md5.empty()) break;  // a verified archive ends this id's list
        }
      }
      if (found) break;
    }
  }
  return !Cancelled(args);
}

// One "7z.exe a <image> -o\ <folder>" run of the 7z.exe beside the program; true when it ended
// with 0. A cancel ends the child.
bool RunSevenZipAdd(const PreparePeArgs& args, const std::wstring& image, const std::wstring& folder) {
  const std::int32_t code = Run7zCommand(pe_image::SevenZipBesideProgram(), {L"a", image, L"-o\\", folder},
                                         [&args] { return Cancelled(args); });
  if (code != 0) LOG_ERROR(L"命令{}退出码{}", L"7z.exe a " + image + L" -o\\ " + folder, code);
  return code == 0;
}

}  // namespace

std::string PeResourceKey() { return OnlineRenewEnvTestHandler::PeKey(CBLLRegedit::IsEnablePePlus()); }

void PreparePe(const PreparePeArgs& args) {
  const std::wstring programDir = Utility::GetModuleDir();
  // 1. The program folder.
  if (Utility::PathIsDirectoryNoRedirect(args.mainDir)) DeletePath(args.mainDir);
  if (Cancelled(args)) return;
  if (!Utility::CopyFiles(programDir, args.mainDir))
    LOG_ERROR(L"拷贝主程序目录：{} 到 {} 失败", programDir, args.mainDir);
  if (Cancelled(args)) return;

  // 2. The configuration copies (the machine id written into the copy).
  const std::wstring configIni = args.configDir + L"\\config.ini";
  const std::wstring appsetIni = args.configDir + L"\\appset.ini";
  if (IsFile(configIni)) Utility::ShellDelete(configIni);
  if (IsFile(appsetIni)) Utility::ShellDelete(appsetIni);
  const std::wstring dataFolder = ProductDataFolder();
  CopyConfigFile(dataFolder + L"\\config.ini", configIni);
  RUVWin::SyncMachineId(configIni, 1);
  // appset.ini keeps the images chosen in the image chooser: until one has been chosen there is
  // none, and nothing to copy (the workspace's earlier copy is gone already).
  const std::wstring appsetSource = dataFolder + L"\\appset.ini";
  if (!Utility::PathFileExistsNoRedirect(appsetSource))
    LOG_INFO(L"{} 不存在（未选择过镜像），不拷贝", appsetSource);
  else
    CopyConfigFile(appsetSource, appsetIni);
  if (Cancelled(args)) return;

  // The identifier's fields (the driver step reads the system tag from them).
  SystemImageIdentifier identifier = pe_image::MakeIdentifier(args.image, 1, 1);

  // 3. Network drivers.
  if (!DownloadNetworkDrivers(args, identifier)) return;

  // 4./5. One G for both markers and the identifier.
  const std::wstring guid = Utility::CreateGuidString();
  identifier.Guid = guid;
  if (Utility::PathIsDirectoryNoRedirect(args.workspaceGuidDir)) DeletePath(args.workspaceGuidDir);
  if (!platform::CreateDirectoryW(args.workspaceGuidDir.c_str(), nullptr)) {
    LOG_ERROR(L"创建工作目录GUID文件失败：{}", args.workspaceGuidDir);
    return Show(args, L"创建工作目录GUID文件失败！");
  }
  auto makeMarker = [](const std::wstring& path) {
    HANDLE file = platform::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                        nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    platform::CloseHandle(file);
    return true;
  };
  if (!makeMarker(args.workspaceGuidDir + L"\\" + guid)) {
    LOG_ERROR(L"创建工作目录GUID文件失败：{}", args.workspaceGuidDir);
    return Show(args, L"创建工作目录GUID文件失败！");
  }
  if (Cancelled(args)) return;
  if (Utility::PathIsDirectoryNoRedirect(args.peGuidDir)) DeletePath(args.peGuidDir);
  if (!platform::CreateDirectoryW(args.peGuidDir.c_str(), nullptr)) {
    LOG_ERROR(L"创建系统分区GUID文件失败：{}", args.peGuidDir);
    return Show(args, L"创建系统分区GUID文件失败！");
  }
  if (Cancelled(args)) return;
  if (!makeMarker(args.peGuidDir + L"\\" + guid)) {
    LOG_ERROR(L"创建系统分区GUID文件失败：{}", args.peGuidDir);
    return Show(args, L"创建系统分区GUID文件失败！");
  }

  // 6. The PE and boot files into P (a missing record throws out of here).
  const std::wstring peFile = Utf8ToWide(args.resources.at(PeResourceKey()).file_name);
  const std::wstring bootFile = Utf8ToWide(args.resources.at("boot").file_name);
  const std::wstring peSource = args.workspacePeDir + L"\\" + peFile;
  const std::wstring bootSource = args.workspacePeDir + L"\\" + bootFile;
  const std::wstring peTarget = args.peFolder + L"\\" + peFile;
  const std::wstring bootTarget = args.peFolder + L"\\" + bootFile;
  if (IsFile(peTarget)) Utility::ShellDelete(peTarget);
  if (IsFile(bootTarget)) Utility::ShellDelete(bootTarget);
  if (Cancelled(args)) return;
  if (!platform::CopyFileW(peSource.c_str(), peTarget.c_str(), FALSE)) {
    LOG_ERROR(L"复制PE镜像到系统分区失败：源文件路径：{} 目标文件路径", peSource);
    return Show(args, L"复制PE镜像到系统分区失败！");
  }
  if (Cancelled(args)) return;
  if (!platform::CopyFileW(bootSource.c_str(), bootTarget.c_str(), FALSE)) {
    LOG_ERROR(L"复制Boot.sdi到系统分区失败：源文件路径：{} 目标文件路径", bootSource);
    return Show(args, L"复制Boot.sdi到系统分区失败！");
  }
  if (Cancelled(args)) return;

  // 7. Staging folder M; DISM mode mounts image 1 there.
  LOG_INFO(L"正在挂载PE...");
  const std::wstring staging = args.workspacePeDir + L"\\" + Utility::CreateGuidString();
  platform::CreateDirectoryW(staging.c_str(), nullptr);
  const bool sevenZip = pe_image::HasSevenZipBesideProgram();
  bool mounted = false;
  // Unmounts once: with the changes only at the end of a good run, else without them.
  auto unmountImage = [&mounted, &staging](bool commit) {
    if (!mounted) return true;
    mounted = false;
    const int code = RUVUtil::DismUnmountImage(WideToAnsi(staging), commit, nullptr);
    if (code != 0) LOG_ERROR(L"卸载PE失败：{} 退出码 {}", staging, code);
    return code == 0;
  };
  if (!sevenZip) {
    const int code = RUVUtil::DismMountImage(WideToAnsi(peTarget), 1, WideToAnsi(staging), nullptr);
    if (code != 0) {
      LOG_ERROR(L"挂载PE失败：{} 退出码 {}", peTarget, code);
      // A half-made mount is given up without its changes.
      RUVUtil::DismUnmountImage(WideToAnsi(staging), false, nullptr);
      return Show(args, L"修改PE内部数据失败！");
    }
    mounted = true;
  }
  ScopeGuard discardOnExit([&unmountImage] { unmountImage(false); });

  // 8. The staged folders. The mounted tree came from outside: nothing below M is written
  // through a symbolic link (PeImageParts.h), and a link met there fails the step.
  const std::wstring vaza = staging + L"\\" + pe_image::kVazaFolder;
  if (const DWORD made = platform::CreateFoldersInTreeW(staging.c_str(), pe_image::kVazaFolder); made != 0) {
    LOG_ERROR(L"创建唯一资源标识符目录失败：{}", vaza);
    return Show(args, L"创建唯一资源标识符目录失败！");
  }
  if (const DWORD made = platform::CreateFoldersInTreeW(staging.c_str(), pe_image::kWallpaperFolder); made != 0) {
    LOG_ERROR(L"创建PE背景图片目录失败：{}", staging + L"\\" + pe_image::kWallpaperFolder);
    return Show(args, L"创建PE背景图片目录失败！");
  }
  if (Cancelled(args)) return;

  // 9. The identifier.
  const std::wstring vazaName = pe_image::kVazaFolder;
  if (!RUVUtil::WriteIdentifierFileInTree(staging, vazaName + L"\\identifier", identifier)) {
    LOG_ERROR(L"写入唯一资源标识符失败：{}", vaza);
    return Show(args, L"修改PE内部数据失败！");
  }
  if (Cancelled(args)) return;

  // 10. The PE-side program (a link in its place stays, for the copy to refuse).
  const std::wstring appTarget = vaza + L"\\KitewingAppPE.exe";
  const std::wstring appSource = pe_image::PeProgramSource(identifier.ArchType);
  if (IsFile(appTarget) && !Utility::IsLink(appTarget)) Utility::ShellDelete(appTarget);
  if (!pe_image::CopyIntoTree(appSource, staging, vazaName + L"\\KitewingAppPE.exe")) {
    LOG_ERROR(L"复制PE程序失败：源路径：{} 目标路径：{}", appSource, appTarget);
    return Show(args, L"复制PE程序失败！");
  }
  if (Cancelled(args)) return;

  // 11. The wallpapers.
  if (!pe_image::WriteWallpapers(staging)) return Show(args, L"修改PE内部数据失败！");

  // 12. Into the image.
  LOG_INFO(L"正在取消挂载PE...");
  if (sevenZip) {
    for (const wchar_t* tree : {L"\\Program Files", L"\\Windows"}) {
      if (!RunSevenZipAdd(args, peTarget, staging + tree)) return Show(args, L"修改PE内部数据失败！");
    }
  }
  if (Cancelled(args)) return;

  // 13. Finish: the unmount with the changes, then the figures, then the flag.
  if (!unmountImage(true)) return Show(args, L"修改PE内部数据失败！");
  if (args.progress) {
    args.progress->resourcePercent.store(100);
    args.progress->resourceFilesDone.store(static_cast<std::int32_t>(args.resources.size()));
  }
  if (args.context && args.context->GetStatus() == task_scheduler::Context::kFinished) return;
  if (args.peReady) args.peReady->store(true);
}

}  // namespace online_renew
