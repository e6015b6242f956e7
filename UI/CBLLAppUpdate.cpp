/*
 * Starts the external updater for this program and waits for its answer. The version texts, ini
 * path and switches come from the account module, or from Init, and become the updater's command
 * line. The updater runs from a copy in a fresh temporary folder, and only when the copy's MD5
 * digest matches the pinned one. While it runs, RunUpdater spins a nested message loop on this
 * object's message window. The loop ends when the updater sends its accept or decline message, or
 * when the wait timer finds its process gone. The ini file keeps the time of the last update tip,
 * which gates automatic checks.
 */
#include "UI/CBLLAppUpdate.h"

#include <cinttypes>
#include <cstdio>
#include <cwchar>

#include "UI/TranslateText.h"
#include "Share/DlgRecallManager.h"
#include "Share/Log.h"
#include "Utility/CCmdLineParse.h"
#include "Utility/CFileIni.h"
#include "Utility/DigestText.h"
#include "Utility/PathFileDisk.h"
#include "Utility/PathText.h"
#include "Utility/VersionText.h"
#include "net/AccountModuleBridge.h"
#include "net/MakerSettings.h"
#include "platform/core/Clock.h"
#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/core/Sync.h"
#include "platform/core/ThreadId.h"
#include "platform/fs/FileApi.h"
#include "platform/fs/KnownFolders.h"
#include "platform/process/ShellExecute.h"
#include "platform/window/Window.h"
#include "uikit/SDlgTipChina.h"

namespace {

// A null pointer becomes empty text, so absent settings read as empty.
std::wstring Text(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(); }

// The text before the last backslash.
std::wstring FolderOf(const std::wstring& path) {
  // "C:\App\main.exe" gives "C:\App". A path with no backslash gives empty, which
  // PrepareUpdaterCopy reports as a missing updater.
  const std::size_t cut = path.find_last_of(L'\\');
  return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
}

// The current UTC time as a FILETIME count.
std::int64_t NowFileTime() {
  const auto since = platform::Clock().SystemNow().time_since_epoch();
  // The nanosecond count is split into whole seconds and a remainder, e.g. 1500000000 ns into 1 s
  // and 500000000 ns. The FILETIME halves are then joined as high << 32 | low, the form that
  // IsTipDue and RecordTipTime keep in the ini.
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  const FILETIME ft = platform::FileTimeFromUnix(ns / 1000000000, ns % 1000000000);
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

// The last-write time of a file that opens for reading, shared with readers.
bool WriteTimeOf(const std::wstring& path, std::uint64_t& time) {
  // Opening first requires the file to be readable while others may only read it. Only then is its
  // write time taken from the directory entry.
  HANDLE file = platform::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  platform::CloseHandle(file);
  WIN32_FIND_DATAW data{};
  HANDLE find = platform::FindFirstFileW(path.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  platform::FindClose(find);
  time = (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
  return true;
}

}  // namespace

int CompareFileWriteTimes(const std::wstring& first, const std::wstring& second) {
  std::uint64_t a = 0, b = 0;
  // An unreadable first file counts as older (-1), even when the second is unreadable too. An
  // unreadable second file with a readable first gives 1.
  if (!WriteTimeOf(first, a)) return -1;
  if (!WriteTimeOf(second, b)) return 1;
  return a < b ? -1 : a > b ? 1 : 0;
}

CBLLAppUpdate::CBLLAppUpdate() { InitFromAccountModule(); }

CBLLAppUpdate::~CBLLAppUpdate() {
  loop_.reset();
  if (process_) platform::CloseHandle(process_);
}

void CBLLAppUpdate::InitFromAccountModule() {
  // The message window must exist before any command line is built, because its handle goes out as
  // /msghandle.
  CreateMsgWindow(L"Wnd2Msg");
  company_ = L"moorfield";
  AccountModuleBridge& bridge = AccountModuleBridge::Instance();
  IAccountServerConfig* server = bridge.GetServerConfig();
  // ForceUpdate counts only when it parses as the number 1: "1" and "01" force, while "true" or a
  // missing setting do not.
  force_ = server && std::wcstol(Text(server->GetSetting(L"ForceUpdate")).c_str(), nullptr, 10) == 1;
  newestVersion_ = server ? Text(server->GetLatestVersion()) : std::wstring();
  if (IAccountProduct* product = bridge.GetProduct()) {
    currentVersion_ = Text(product->GetUpdaterText());
    versionInfo_ = Text(product->GetVersionText());
  }
  // The versions go to the updater as switch values and decide whether it starts: only
  // version texts are taken.
  for (std::wstring* version : {&newestVersion_, &currentVersion_}) {
    if (version->empty() || version_text::IsVersionText(*version)) continue;
    LOG_WARN(L"CBLLAppUpdate::InitFromAccountModule,not a version text,{}", *version);
    version->clear();
    // Remembers that the server answered with something other than a version, so a manual check
    // can report a bad answer instead of no answer.
    if (version == &newestVersion_) newestRefused_ = true;
  }
  if (!server) LOG_WARN(L"CBLLAppUpdate::InitFromAccountModule,no server configuration");
  iniPath_ = bridge.GetConfigIniPath();
  GetModulePath(appFile_);
  oversea_ = false;
  process_ = nullptr;
}

void CBLLAppUpdate::Init(const std::wstring& appFile, const std::wstring& iniPath, const std::wstring& newestVersion,
                         const std::wstring& currentVersion, const std::wstring& versionInfo,
                         const std::wstring& company, bool oversea, bool force) {
  // The window is created only once; the values given here replace those read from the account
  // module.
  if (!m_hWnd) CreateMsgWindow(L"Wnd2Msg");
  appFile_ = appFile;
  iniPath_ = iniPath;
  newestVersion_ = newestVersion;
  currentVersion_ = currentVersion;
  versionInfo_ = versionInfo;
  company_ = company;
  oversea_ = oversea;
  force_ = force;
}

std::wstring CBLLAppUpdate::HandleText(const void* handle) {
  wchar_t text[32];
  // Writes 16 zero-padded upper-case hex digits, e.g. 0x1A2B gives 0000000000001A2B; 32 characters
  // leave room for any pointer width.
  std::swprintf(text, 32, L"%016" PRIXPTR, reinterpret_cast<std::uintptr_t>(handle));
  return text;
}

std::wstring CBLLAppUpdate::BuildCommandLine(HWND parent, const std::wstring& urlBase) const {
  CCmdLineParse line;
  line.SetValue(L"/appfile", appFile_);
  line.SetValue(L"/company", company_);
  line.SetValue(L"/curver", currentVersion_);
  line.SetValue(L"/force", force_ ? L"1" : L"0");
  line.SetValue(L"/inipath", iniPath_);
  // The updater sends its answers to this message window, which ProcessWindowMessage handles.
  line.SetValue(L"/msghandle", HandleText(m_hWnd));
  line.SetValue(L"/olver", newestVersion_);
  line.SetValue(L"/oversea", oversea_ ? L"1" : L"0");
  line.SetValue(L"/ppid", std::to_wstring(platform::GetCurrentProcessId()));
  line.SetValue(L"/urlbasemain", urlBase);
  line.SetValue(L"/verinfo", versionInfo_);
  line.SetValue(L"/wndhandle", HandleText(parent));
  std::wstring text;
  // The logged error is the only report; RunUpdater treats an empty line as a refusal to start.
  if (!line.BuildCommandLine(text)) LOG_ERROR(L"CBLLAppUpdate::BuildCommandLine,{}", std::wstring(line.GetErrText()));
  return text;
}

bool CBLLAppUpdate::IsTipDue() {
  CFileIni ini;
  ini.SetFile(iniPath_);
  ini.SetSection(L"APP");
  const std::int64_t stored = ini.GetInt64(L"last_tip_update_time", 0);
  // No stored time, or a cleared one, makes the tip due at once.
  if (stored == 0) return true;
  const std::uint64_t now = static_cast<std::uint64_t>(NowFileTime());
  const std::uint64_t then = static_cast<std::uint64_t>(stored);
  // The absolute distance is used, so a stored time in the future, as after the clock was set
  // back, also counts once it is far enough away.
  const std::uint64_t distance = now > then ? now - then : then - now;
  return distance >= kTipInterval;
}

bool CBLLAppUpdate::RecordTipTime(bool clear) {
  CFileIni ini;
  ini.SetFile(iniPath_);
  ini.SetSection(L"APP");
  if (clear) {
    // Writing 0 makes the next IsTipDue answer true.
    ini.WriteString(L"last_tip_update_time", L"0");
  } else {
    ini.WriteString(L"last_tip_update_time", std::to_wstring(NowFileTime()));
  }
  return true;
}

LRESULT CBLLAppUpdate::OnUpdaterMessage(WPARAM wParam, LPARAM lParam) {
  // Message codes from the updater: 1 accepts and 2 declines, and both end RunUpdater's loop. 3
  // records the tip time, clearing it when lParam is 1. 4 asks whether a tip is due, and the
  // answer goes back as the return value of a sent message.
  switch (wParam) {
    case 1:
    case 2:
      accepted_ = wParam == 1;
      if (loop_) loop_->Quit();
      return 0;
    case 3:
      RecordTipTime(lParam == 1);
      return 0;
    case 4:
      return IsTipDue() ? 1 : 0;
    default:
      return 0;
  }
}

void CBLLAppUpdate::OnTimer(UINT_PTR id) {
  SetMsgHandled(FALSE);
  if (id != kWaitTimer || !process_ || !loop_) return;
  // A zero wait only polls. A process that has ended without sending 1 or 2 counts as a decline
  // and ends the loop.
  if (platform::WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) {
    accepted_ = false;
    loop_->Quit();
  }
}

BOOL CBLLAppUpdate::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                         DWORD msgMapId) {
  // Only these two messages are handled here; everything else goes on to the base window.
  if (msg == kUpdaterMessage) {
    result = OnUpdaterMessage(wParam, lParam);
    return TRUE;
  }
  if (msg == WM_TIMER && wParam == kWaitTimer) {
    OnTimer(static_cast<UINT_PTR>(wParam));
    result = 0;
    return TRUE;
  }
  return SWnd2Msg::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, msgMapId);
}

std::wstring CBLLAppUpdate::PrepareUpdaterCopy(std::wstring* reason) const {
  auto failed = [reason](const wchar_t* why) {
    if (reason) *reason = TranslateText(why);
    return std::wstring();
  };
  // The checks run in order: program folder, pinned digest, presence and digest of the source,
  // then the temporary folder. The first failure sets the translated reason and returns empty.
  const std::wstring programFolder = FolderOf(appFile_);
  if (programFolder.empty()) return failed(kReasonUpdaterMissing);
  const std::wstring source = programFolder + L"\\" + kUpdaterFileName;
  const std::wstring pinned = maker_settings::UpdaterMd5();
  if (pinned.empty()) {
    LOG_WARN(L"CBLLAppUpdate::PrepareUpdaterCopy,no pinned updater digest");
    return failed(kReasonNoPin);
  }
  if (!platform::PathFileExistsW(source.c_str())) {
    LOG_WARN(L"CBLLAppUpdate::PrepareUpdaterCopy,updater missing,{}", source);
    return failed(kReasonUpdaterMissing);
  }
  // The updater next to the program must already match the pin before any copy is made.
  if (GetFileMd5HexW(source, 1) != pinned) {
    LOG_WARN(L"CBLLAppUpdate::PrepareUpdaterCopy,updater not the pinned one,{}", source);
    return failed(kReasonDigest);
  }
  wchar_t temp[MAX_PATH] = {};
  const DWORD length = platform::GetTempPathW(MAX_PATH, temp);
  // The returned length excludes the terminator: 0 means the call failed, and MAX_PATH or more
  // means the buffer was too small.
  if (length == 0 || length >= MAX_PATH) return failed(kReasonCopy);
  std::wstring base(temp, length);
  if (!base.empty() && base.back() != L'\\') base += L'\\';
  // The user's temporary folder may not exist yet (nothing has used it on this machine).
  if (CreateFolder(base.substr(0, base.size() - 1)) != 0) {
    LOG_WARN(L"CBLLAppUpdate::PrepareUpdaterCopy,no temporary folder,{}", base);
    return failed(kReasonCopy);
  }
  // A folder that did not exist before: nobody can have placed anything in it.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::wstring folder = base + L"QdUpdateEx-" + std::to_wstring(platform::GetCurrentProcessId()) + L"-" +
                                std::to_wstring(platform::Clock().NowMs()) + L"-" + std::to_wstring(attempt);
    // The folder name joins process id, milliseconds and attempt number. CreateDirectoryW fails
    // when the folder already exists, so up to 16 names are tried.
    if (!platform::CreateDirectoryW(folder.c_str(), nullptr)) continue;
    const std::wstring target = folder + L"\\" + kUpdaterFileName;
    // TRUE makes the copy refuse to overwrite an existing file.
    if (!platform::CopyFileW(source.c_str(), target.c_str(), TRUE)) {
      LOG_WARN(L"CBLLAppUpdate::PrepareUpdaterCopy,copy failed,{},{}", target, platform::GetLastError());
      return failed(kReasonCopy);
    }
    // The copy is hashed again, so a file that changed between the first check and the copy is
    // deleted rather than started.
    if (GetFileMd5HexW(target, 1) != pinned) {
      LOG_WARN(L"CBLLAppUpdate::PrepareUpdaterCopy,copy differs from the pinned digest,{}", target);
      platform::DeleteFileW(target.c_str());
      return failed(kReasonDigest);
    }
    return target;
  }
  LOG_WARN(L"CBLLAppUpdate::PrepareUpdaterCopy,no fresh folder in,{}", base);
  return failed(kReasonCopy);
}

void CBLLAppUpdate::ShowTip(HWND parent, const std::vector<std::wstring>& lines) {
  SOUI::SDlgTipChina tip(TranslateText(L"提示"), TranslateText(L"确定"), L"");
  for (const std::wstring& line : lines) tip.AddContent(line);
  // The desktop is no owner: the tip then centres on the screen by itself.
  tip.DoModal(parent == platform::GetDesktopWindow() ? nullptr : parent);
}

bool CBLLAppUpdate::RunUpdater(HWND parent, const std::wstring& urlBase, bool manual, bool automatic) {
  outcome_ = Outcome::kNothing;
  const bool newer = version_text::IsNewerVersion(newestVersion_, currentVersion_);
  // The updater starts only when the server offers a newer version and, for an automatic check,
  // the tip is due, or when the user asked. For example, an automatic check where the newest and
  // running versions are equal returns false here.
  if (newer) {
    if (automatic && !IsTipDue()) return false;
  } else if (!manual) {
    return false;
  }
  // A machine without a configured updater (no pinned digest) is not asked at every start; the
  // user's own request still reports that the updater cannot start.
  if (!manual && maker_settings::UpdaterMd5().empty()) return false;
  // The user's own check needs the server's answer and the running version: without them the
  // check has failed, and the tip says why; nothing starts.
  if (manual && (newestVersion_.empty() || currentVersion_.empty())) {
    // Without the running version, the tip blames that. Otherwise it distinguishes a refused
    // server answer from a missing one.
    const wchar_t* why = !currentVersion_.empty() ? (newestRefused_ ? kReasonBadAnswer : kReasonNoAnswer)
                                                  : kReasonNoCurrentVersion;
    LOG_WARN(L"CBLLAppUpdate::RunUpdater,check failed,{}", why);
    outcome_ = Outcome::kCheckFailed;
    ShowTip(parent, {TranslateText(kTextCheckFailed), TranslateText(why)});
    return false;
  }
  loop_ = std::make_shared<SOUI::SMessageLoop>();
  accepted_ = false;

  const std::wstring parameters = BuildCommandLine(parent, urlBase);
  // A value the line cannot carry safely leaves it empty: nothing starts.
  std::wstring reason = TranslateText(kReasonLine);
  // An empty line skips the copy and keeps kReasonLine as the reason; otherwise PrepareUpdaterCopy
  // may replace the reason with its own.
  const std::wstring target = parameters.empty() ? std::wstring() : PrepareUpdaterCopy(&reason);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  // Asks the shell to return the process handle, so the wait timer can poll it.
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = L"open";
  info.lpFile = target.c_str();
  info.lpParameters = parameters.c_str();
  info.nShow = SW_SHOW;
  // Without a checked copy nothing starts; the box reports "file not found".
  const BOOL started = target.empty() ? FALSE : platform::ShellExecuteExW(&info);
  if (target.empty()) info.hInstApp = reinterpret_cast<HINSTANCE>(static_cast<std::intptr_t>(SE_ERR_FNF));
  const std::intptr_t code = reinterpret_cast<std::intptr_t>(info.hInstApp);
  // Success needs both a TRUE return and an hInstApp code above 32, the shell's convention for a
  // successful start.
  if (started && code > 32) {
    // Top windows are disabled while the nested loop runs, until the updater answers or ends.
    DlgRecallManager::Instance().EnableTopWindows(false);
    SetTimer(kWaitTimer, kWaitTimerMs);
    process_ = info.hProcess;
    loop_->Run();
    loop_.reset();
    KillTimer(kWaitTimer);
    DlgRecallManager::Instance().EnableTopWindows(true);
    if (process_) platform::CloseHandle(process_);
    process_ = nullptr;
    // Accepted wins. Otherwise, a newer version on the server means the user declined, and no
    // newer version means up to date.
    outcome_ = accepted_ ? Outcome::kAccepted : newer ? Outcome::kDeclined : Outcome::kUpToDate;
    // The user asked, the server offers nothing newer and the updater did not take over: the
    // program says so itself.
    LOG_INFO(L"CBLLAppUpdate::RunUpdater,the updater is done,newest {},running {},{}", newestVersion_, currentVersion_,
             accepted_ ? L"it takes over" : newer ? L"declined" : L"up to date");
    if (manual && outcome_ == Outcome::kUpToDate) ShowTip(parent, {TranslateText(kTextUpToDate)});
    return accepted_;
  }
  loop_.reset();
  // Closes the process handle, if the shell returned one, because no wait follows.
  if (info.hProcess) platform::CloseHandle(info.hProcess);
  if (!target.empty()) reason = TranslateText(kReasonShell);  // a checked copy the shell did not start
  const std::wstring format = TranslateText(L"Error:无法启动更新器,%d");
  wchar_t text[256];
  // The shell's code fills %d, e.g. SE_ERR_FNF (2) when there was no checked copy.
  std::swprintf(text, 256, format.c_str(), static_cast<int>(code));
  LOG_WARN(L"CBLLAppUpdate::RunUpdater,updater not started,{},{}", static_cast<int>(code), reason);
  outcome_ = Outcome::kStartFailed;
  ShowTip(parent, {text, reason});
  return false;
}
