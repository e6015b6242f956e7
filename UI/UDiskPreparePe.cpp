// The USB make task's PE step: UDiskRenewStartRenewHandler::PrepareUDiskPe.
//
// Paths: A the PE archive C\pe\<its file name>; T where it is unpacked (the PE partition root P
// by DISM, the local C\pe\winpe by 7-Zip); I the image T\pe\winpe.wim; M the working folder
// C\pe\<new GUID> (DISM mounts image 1 of I there; 7-Zip gathers the new files there and adds
// them to I). The way is chosen by "7z.exe" in the program folder once, where T is chosen, and
// kept for the whole step: a marker that comes or goes meanwhile cannot mix the two ways (an
// image mounted by DISM is never handed to 7-Zip, nor a local tree left unmoved); the unmount
// action runs only for an image this step mounted.
//
// What this step checks beyond the plain steps: the exit codes of both 7-Zip commands and of the
// DISM mount and unmount; a failed or cancelled step gives the mounted image up without its
// changes (/discard), and only a whole run commits; a failed commit ends the make (state 3 or 1),
// never only the page; in the 7-Zip way the image must list the identifier and the PE-side
// program afterwards; the PE archive's name must be a plain file name of the workspace; the
// local T and M are removed on every way out once made; every child wait is bounded and a
// cancel ends the child.
#include <cwctype>
#include <exception>
#include <string>
#include <vector>

#include "RUV/CBLLRegedit.h"
#include "RUV/IdentifierFile.h"
#include "Share/Log.h"
#include "Share/MainThreadDispatcher.h"
#include "UI/OnlineRenewDownload.h"
#include "UI/PeImageParts.h"
#include "UI/UDiskMakeCalls.h"
#include "UI/UDiskRenewHandler.h"
#include "UI/UDiskRenewStartRenewHandler.h"
#include "Utility/ScopeGuard.h"
#include "Utility/TextConvert.h"
#include "Utility/UtilityFileSystem.h"
#include "Utility/UtilityText.h"
#include "disk/ImageToolRunners.h"
#include "disk/SevenZipRunner.h"
#include "platform/core/Clock.h"
#include "platform/core/Errors.h"
#include "platform/fs/FileApi.h"
#include "platform/fs/ShellFileOp.h"

namespace {

using udisk_make::IsCancelled;
using udisk_make::MakePageCalls;
using udisk_make::StepClass;

constexpr wchar_t kChangeFailed[] = L"修改PE内部数据失败！";
constexpr wchar_t kProductLine[] = L"SET VTProductName=Pebble一键重装系统\r\n";
constexpr wchar_t kScriptMember[] = L"Windows\\System32\\pecmd.ini";
constexpr wchar_t kIdentifierMember[] = L"Program Files\\VAZA\\identifier";
constexpr wchar_t kPeProgramMember[] = L"Program Files\\VAZA\\KitewingAppPE.exe";

bool IsFile(const std::wstring& path) {
  return Utility::PathFileExistsNoRedirect(path) && !Utility::PathIsDirectoryNoRedirect(path);
}

// A file name without any folder part: nothing outside the workspace's pe folder.
bool IsPlainName(const std::wstring& name) {
  return !name.empty() && name != L"." && name != L".." && name.find_first_of(L"\\/:") == std::wstring::npos;
}

// The start-up script below M, read without following a link (a missing script reads as
// empty); false when it cannot be read.
bool ReadScript(const std::wstring& working, std::string& bytes) {
  bytes.clear();
  HANDLE file = platform::CreateFileInTreeW(working.c_str(), kScriptMember, GENERIC_READ, FILE_SHARE_READ,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = platform::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  char buffer[65536];
  DWORD got = 0;
  bool ok = true;
  while ((ok = platform::ReadFile(file, buffer, sizeof buffer, &got, nullptr) != FALSE) && got > 0)
    bytes.append(buffer, got);
  platform::CloseHandle(file);
  return ok;
}

// The start-up script as written: FF FE, the product line in UTF-16LE, then the old bytes.
std::string ScriptWithProductLine(const std::string& old) {
  std::string out("\xFF\xFE", 2);
  for (const wchar_t* c = kProductLine; *c; ++c) {
    const auto unit = static_cast<std::uint32_t>(*c);
    if (unit > 0xFFFF) {  // a wide character wider than UTF-16 (not in this line, kept correct anyway)
      const std::uint32_t v = unit - 0x10000;
      for (std::uint32_t half : {0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF)}) {
        out.push_back(static_cast<char>(half & 0xFF));
        out.push_back(static_cast<char>(half >> 8));
      }
      continue;
    }
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
  }
  return out + old;
}

// "7z.exe l -slt" of the image names both files the PE side needs (either separator, any case).
bool ImageListsStagedFiles(const std::string& listing) {
  std::wstring text = Utf8ToWide(listing);
  for (wchar_t& c : text) c = c == L'/' ? L'\\' : static_cast<wchar_t>(towlower(c));
  auto has = [&text](const wchar_t* member) {
    std::wstring line = std::wstring(L"path = ") + member;
    for (wchar_t& c : line) c = static_cast<wchar_t>(towlower(c));
    for (std::size_t at = text.find(line); at != std::wstring::npos; at = text.find(line, at + 1)) {
      const std::size_t end = at + line.size();
      if (end == text.size() || text[end] == L'\r' || text[end] == L'\n') return true;
    }
    return false;
  };
  return has(kIdentifierMember) && has(kPeProgramMember);
}

std::wstring CommandText(const std::vector<std::wstring>& arguments) {
  std::wstring text = L"7z.exe";
  for (const std::wstring& a : arguments) text += L" " + a;
  return text;
}

}  // namespace

bool UDiskRenewStartRenewHandler::PrepareUDiskPe(const UDiskPeStep& step) {
  if (!makePage_ || !step.inputs || !step.context || !step.progress) return false;
  IUDiskMakePage& page = *makePage_;
  const task_scheduler::Context& context = *step.context;
  MakePageCalls calls(page, context);
  MultiFileProgress& progress = *step.progress;
  const UDiskMakeInputs& inputs = *step.inputs;
  const auto cancelled = [&context] { return IsCancelled(context); };
  const auto percent = [&page, &progress](int p) {
    page.SetPreparePercent(static_cast<int>(progress.GetTotalPercent(static_cast<std::uint64_t>(p < 0 ? 0 : p))));
  };
  // The USB page's error step, for DISM's own words.
  const auto errorStep = [this, &page](const std::wstring& text) {
    RunOnUiThread(page.UiWindow(), [this, &text] {
      if (owner_) owner_->ShowDownloadError(text);
    });
  };

  // 1. A, T and I.
  LOG_INFO(L"提取WinPE压缩包...");
  calls.Status(L"提取WinPE中");
  const std::wstring& workspace = inputs.workspacePath;
  const std::wstring& peRoot = inputs.pePartitionRoot;
  const std::wstring peName =
      Utf8ToWide(inputs.resources.at(online_renew::UDiskPeKey(CBLLRegedit::IsEnablePePlus())).file_name);
  const std::wstring peFolder = Utility::JoinPath(workspace, L"pe");
  const std::wstring archive = Utility::JoinPath(peFolder, peName);
  // 2.
  if (!IsPlainName(peName) || !IsFile(archive)) {
    if (!cancelled()) {
      LOG_ERROR(L"无法找到PE镜像文件");
      calls.Error(L"无法找到PE镜像文件");
    }
    return false;
  }
  // 3. The 7-Zip way unpacks locally; what an earlier run left there goes first, and this run's
  // tree goes on every way out of the step.
  const bool unpackLocally = pe_image::HasSevenZipBesideProgram();
  const std::wstring target = unpackLocally ? Utility::JoinPath(peFolder, L"winpe") : peRoot;
  const std::wstring image = Utility::JoinPath(target, L"pe\\winpe.wim");
  if (unpackLocally && Utility::PathIsDirectoryNoRedirect(target)) Utility::ShellDelete(target);
  ScopeGuard removeTarget([&] {
    if (unpackLocally && Utility::PathIsDirectoryNoRedirect(target)) Utility::ShellDelete(target);
  });
  // 4. Unpack (file 2: 25-50).
  const std::int32_t unpacked = RunSevenZipExtract(
      archive, target,
      [&](int p) {
        percent(p);
        return !cancelled();
      },
      cancelled);
  if (unpacked != 0) {
    LOG_ERROR(L"解压{}到{}的结果：{}", archive, target, unpacked);
    calls.AfterFailure(StepClass::kEnds, [] { LOG_ERROR(L"无法找到PE镜像文件"); }, L"解压PE镜像到U盘出错");
    return false;
  }
  // 5.
  if (!IsFile(image)) {
    calls.AfterFailure(StepClass::kEnds, [] { LOG_ERROR(L"无法找到PE镜像文件"); }, L"无法找到PE镜像文件");
    return false;
  }
  // 6. M (file 3: 50-75).
  progress.NextFile();
  LOG_INFO(L"挂载WinPE...");
  calls.Status(L"挂载WinPE中");
  if (cancelled()) return false;
  const std::wstring working = Utility::JoinPath(peFolder, Utility::CreateGuidString());
  platform::CreateDirectoryW(working.c_str(), nullptr);
  const std::string workingAnsi = WideToAnsi(working);
  // 7. DISM: image 1 mounted at M.
  const bool byDism = !unpackLocally;
  bool mounted = false;
  if (byDism) {
    std::int32_t code = 0;
    std::wstring reason;
    try {
      code = RUVUtil::DismMountImage(WideToAnsi(image), 1, workingAnsi, percent);
      if (code != 0) reason = kChangeFailed;
    } catch (const std::exception& e) {
      reason = Utf8ToWide(e.what());
      if (reason.empty()) reason = kChangeFailed;
    }
    if (!reason.empty()) {
      if (code != 0) LOG_ERROR(L"Dism MountImage退出码：{}", code);
      LOG_ERROR(L"Dism MountImage失败，原因：{}", reason);
      if (code != 0) {
        // A half-made mount is given up.
        try {
          RUVUtil::DismUnmountImage(workingAnsi, false, nullptr);
        } catch (const std::exception&) {
        }
      }
      errorStep(reason);
      return false;
    }
    mounted = true;
  }
  // 8. Whatever leaves the step from here without the commit gives the image up unchanged.
  ScopeGuard discardMount([&] {
    if (!mounted) return;
    mounted = false;
    try {
      const int code = RUVUtil::DismUnmountImage(workingAnsi, false, percent);
      if (code != 0) LOG_ERROR(L"卸载PE失败：{} 退出码 {}", working, code);
    } catch (const std::exception& e) {
      LOG_ERROR(L"{}", Utf8ToWide(e.what()));
    }
  });
  // The 7-Zip way's M goes on every way out (before T, whose guard was armed first).
  ScopeGuard removeWorking([&] {
    if (!byDism && Utility::PathIsDirectoryNoRedirect(working)) Utility::ShellDelete(working);
  });
  // 9.
  percent(100);
  // 10. The folders inside M. The mounted tree came from outside: nothing below M is written
  // through a symbolic link (PeImageParts.h), and a link met there fails the step.
  const std::wstring vazaName = pe_image::kVazaFolder;
  const std::wstring vaza = Utility::JoinPath(working, vazaName);
  const std::wstring system32 = Utility::JoinPath(working, L"Windows\\System32");
  const wchar_t* folders[] = {pe_image::kVazaFolder, pe_image::kWallpaperFolder, L"Windows\\System32"};
  const wchar_t* folderTexts[] = {L"创建唯一资源标识符失败！", L"创建PE背景图片目录失败！", L"创建PE系统System32目录失败！"};
  for (int i = 0; i < 3; ++i) {
    if (platform::CreateFoldersInTreeW(working.c_str(), folders[i]) == ERROR_SUCCESS) continue;
    const std::wstring folder = Utility::JoinPath(working, folders[i]);
    if (i == 0) LOG_ERROR(L"创建唯一资源标识符目录失败：{}", folder);
    if (i == 1) LOG_ERROR(L"创建PE背景图片目录失败：{}", folder);
    if (i == 2) LOG_ERROR(L"创建PE系统System32目录失败：{}", folder);
    calls.AfterFailure(StepClass::kEnds, {}, folderTexts[i]);
    return false;
  }
  // 11. The identifier.
  LOG_INFO(L"创建资源标识符...");
  calls.Status(L"生成标识符中");
  platform::Sleep(500);
  SystemImageIdentifier identifier = pe_image::MakeIdentifier(inputs.image, 2, 3);
  identifier.Guid = step.taskGuid;
  if (!RUVUtil::WriteIdentifierFileInTree(working, vazaName + L"\\identifier", identifier)) {
    calls.AfterFailure(
        StepClass::kEnds, [&] { LOG_ERROR(L"写入唯一资源标识符失败：{}", vaza); }, kChangeFailed);
    return false;
  }
  // 12. The PE-side program of the image's architecture (a link in its place stays, for the copy
  // to refuse).
  if (cancelled()) return false;
  LOG_INFO(L"拷贝PE程序...");
  const std::wstring peProgram = Utility::JoinPath(vaza, L"KitewingAppPE.exe");
  if (Utility::PathFileExistsNoRedirect(peProgram) && !Utility::IsLink(peProgram)) Utility::ShellDelete(peProgram);
  const std::wstring peProgramSource = pe_image::PeProgramSource(identifier.ArchType);
  if (!IsFile(peProgramSource) || !pe_image::CopyIntoTree(peProgramSource, working, vazaName + L"\\KitewingAppPE.exe") ||
      !IsFile(peProgram)) {
    calls.AfterFailure(StepClass::kEnds, [] { LOG_ERROR(L"复制PE程序失败！"); }, L"复制PE程序失败！");
    return false;
  }
  // 13. The 7-Zip way takes the image's own start-up script into M.
  if (cancelled()) return false;
  const std::wstring sevenZip = pe_image::SevenZipBesideProgram();
  const auto runSevenZip = [&](const std::vector<std::wstring>& arguments, std::string* output) {
    const std::int32_t code = Run7zCommand(sevenZip, arguments, cancelled, output);
    if (code == 0) return true;
    LOG_ERROR(L"命令{}执行失败!", CommandText(arguments) + L" (" + std::to_wstring(code) + L")");
    if (!cancelled()) calls.Error(kChangeFailed);
    return false;
  };
  if (unpackLocally && !runSevenZip({L"x", image, L"-o" + working, kScriptMember, L"-aoa"}, nullptr)) return false;
  // 14. The product line in front of the script (a missing script becomes the line alone).
  const std::wstring script = Utility::JoinPath(system32, L"pecmd.ini");
  std::string oldScript;
  const bool read = ReadScript(working, oldScript);
  HANDLE scriptFile = read ? platform::CreateFileInTreeW(working.c_str(), kScriptMember, GENERIC_WRITE, 0,
                                                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL)
                           : INVALID_HANDLE_VALUE;
  bool written = scriptFile != INVALID_HANDLE_VALUE;
  if (written) {
    const std::string bytes = ScriptWithProductLine(oldScript);
    DWORD done = 0;
    written = platform::WriteFile(scriptFile, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) &&
              done == bytes.size();
    platform::CloseHandle(scriptFile);
  }
  if (!written) {
    LOG_ERROR(L"写入产品名失败：{}", script);
    if (!cancelled()) calls.Error(L"写入产品名失败！");
    return false;
  }
  // 15. The wallpapers.
  if (!pe_image::WriteWallpapers(working)) {
    calls.AfterFailure(StepClass::kEnds, {}, kChangeFailed);
    return false;
  }
  // 16. File 4: 75-100.
  progress.NextFile();
  LOG_INFO(L"正在取消挂载PE...");
  if (cancelled()) return false;
  if (unpackLocally) {
    // 17. M into the image, the image checked, then the tree onto the PE partition.
    if (!runSevenZip({L"a", image, L"-o\\", working + L"\\*"}, nullptr)) return false;
    std::string listing;
    if (!runSevenZip({L"l", L"-slt", image}, &listing)) return false;
    if (!ImageListsStagedFiles(listing)) {
      calls.AfterFailure(
          StepClass::kEnds, [&] { LOG_ERROR(L"PE镜像缺少标识符或PE程序：{}", image); }, kChangeFailed);
      return false;
    }
    if (cancelled()) return false;
    if (!Utility::MoveFiles(target + L"\\*", peRoot)) {
      if (Utility::PathFileExistsNoRedirect(image)) Utility::DeleteFileNoRedirect(image);
      calls.AfterFailure(StepClass::kEnds, [] { LOG_ERROR(L"复制PE程序失败！"); }, L"复制PE程序失败！");
      return false;
    }
    return true;
  }
  // 18. DISM: the image keeps its changes only when what the PE side needs is in it.
  if (!IsFile(Utility::JoinPath(vaza, L"identifier")) || !IsFile(peProgram)) {
    calls.AfterFailure(
        StepClass::kEnds, [&] { LOG_ERROR(L"PE镜像缺少标识符或PE程序：{}", working); }, kChangeFailed);
    return false;
  }
  if (!mounted) return false;
  std::int32_t code = -1;
  try {
    code = RUVUtil::DismUnmountImage(workingAnsi, true, percent);
  } catch (const std::exception& e) {
    LOG_ERROR(L"{}", Utf8ToWide(e.what()));
  }
  if (code != 0) {
    // The commit failed: the mount is given up (the guard), and the make ends here.
    LOG_ERROR(L"卸载PE失败：{} 退出码 {}", working, code);
    calls.AfterFailure(StepClass::kEnds, {}, kChangeFailed);
    return false;
  }
  mounted = false;
  return true;
}
