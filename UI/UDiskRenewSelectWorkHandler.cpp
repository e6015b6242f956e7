/*
 * Drives the select step of the USB-disk page. Drives are enumerated on a scheduler task into a
 * lock-guarded list, and the combo box is refilled from that list on the UI thread. The make
 * button is enabled only when an image is chosen and the selected disk is large enough. Shell
 * media notices, WM_DEVICECHANGE and a debounce timer all lead into RefreshDevices, which either
 * posts the named enumeration task or arms the timer for a later try. A second task waits for the
 * downloader and the network, then hands a recommended image to the UI thread. Make and clean copy
 * the selected entry, refuse write-protected disks, confirm, run the format dialog and report its
 * result; OnInit must run first, because most handlers do nothing while unbound.
 */
#include "UI/UDiskRenewSelectWorkHandler.h"

#include <cstdio>

#include "Share/DlgRecallManager.h"
#include "Share/Log.h"
#include "Share/MainThreadDispatcher.h"
#include "UI/DownloaderReady.h"
#include "UI/UDiskRenewStep.h"
#include "Utility/DataSize.h"
#include "Utility/TextConvert.h"
#include "Utility/UtilityProcess.h"
#include "net/InternetReachable.h"
#include "platform/core/Clock.h"
#include "platform/core/Com.h"
#include "platform/fs/KnownFolders.h"
#include "platform/window/ShellNotify.h"
#include "platform/window/Window.h"
#include "uikit/SComboBoxEx.h"

namespace {

// Interval at which the recommended-image task checks whether the downloader is ready.
constexpr DWORD kRecommendPollMs = 100;
// Pause before the recommended-image task ends when the internet is unreachable; it is not
// retried.
constexpr DWORD kNoNetworkPauseMs = 1500;

// Label of the select-system text: the system name and the mirror name, each converted from UTF-8
// and joined by one space.
std::wstring ImageText(const SelectedSystemImageInfo& image) {
  return Utf8ToWide(image.system_name) + L" " + Utf8ToWide(image.image.mirror_name);
}

}  // namespace

// Each member defaults to the real call; SetServices may replace them before OnInit.
UDiskSelectServices::UDiskSelectServices()
    : enumerate(EnumerateDriveDevices),
      downloaderReady(main_window::IsDownloaderReady),
      internetReachable(IsInternetReachable),
      recommendedImage(SystemImageCatalog::GetRecommendedImage) {}

// lastRefreshMs_ starts at construction time, so a DBT_DEVNODES_CHANGED within kRefreshMs of
// construction arms the timer instead of enumerating at once.
UDiskRenewSelectWorkHandler::UDiskRenewSelectWorkHandler(UDiskRenewHandler* owner)
    : lastRefreshMs_(platform::GetTickCount64()), owner_(owner), scheduler_(task_scheduler::MakeTaskScheduler()) {}

UDiskRenewSelectWorkHandler::~UDiskRenewSelectWorkHandler() {
  // Unbinding first makes the tasks and UI callbacks that check IsBound stop early; the exchange
  // kills the timer only if OnInit had bound the page.
  if (bound_.exchange(false)) KillRefreshTimer();
  // Tasks end before the list, the dialogs and the services they use go; a UI step that reaches
  // the main window meanwhile sees the page unbound and does nothing.
  if (scheduler_) scheduler_->Stop();
}

// A null root does nothing. A missing page is logged and leaves the handler unbound, with no
// notice registered and no task posted.
void UDiskRenewSelectWorkHandler::OnInit(SOUI::SWindow* root) {
  if (!root) return;
  root_ = root;
  host_ = root->GetHostHwnd();
  page_ = root->FindChildByName(L"page_udisk_renew_select_work");
  if (!page_) {
    LOG_ERROR(L"U盘重装选择页: 页面缺失");
    return;
  }
  combo_ = page_->FindChildByName2<SOUI::SComboBoxEx>(L"cbx_select_udisk");
  // Set before registering and posting, because the tasks and event handlers return early while
  // unbound.
  bound_ = true;
  RegisterShellNotify();
  workTab_ = root->FindChildByName2<SOUI::STabCtrl>(udisk_renew::kWorkTab);
  if (workTab_)
    workTab_->SubscribeEvent(SOUI::EVT_TAB_SELCHANGED,
                             SOUI::Subscriber(&UDiskRenewSelectWorkHandler::OnWorkTabSelChanged, this));
  if (combo_) {
    combo_->SubscribeEvent(SOUI::EVT_CB_DROPDOWN, SOUI::Subscriber(&UDiskRenewSelectWorkHandler::OnComboDropDown, this));
    combo_->SubscribeEvent(SOUI::EVT_CB_SELCHANGE,
                           SOUI::Subscriber(&UDiskRenewSelectWorkHandler::OnComboSelChange, this));
  }
  PostRecommendedImageTask();
  RefreshDevices();
  UpdateMakeButtonState();
}

void UDiskRenewSelectWorkHandler::RegisterShellNotify() {
  PIDLIST_ABSOLUTE desktop = nullptr;
  // Registers on the desktop folder recursively (TRUE), so media events below it reach the host
  // window as WM_SHELL_MEDIA_NOTIFY; on failure shellNotifyId_ stays 0.
  if (platform::SHGetSpecialFolderLocation(host_, CSIDL_DESKTOP, &desktop) != S_OK || !desktop) {
    LOG_ERROR(L"U盘重装选择页: 取不到桌面文件夹, 不注册介质通知");
    return;
  }
  SHChangeNotifyEntry entry{desktop, TRUE};
  shellNotifyId_ =
      platform::SHChangeNotifyRegister(host_, kShellSources, kShellMediaEvents, WM_SHELL_MEDIA_NOTIFY, 1, &entry);
  // The desktop PIDL is freed once registration has returned, whatever its result.
  platform::CoTaskMemFree(desktop);
}

// The copy is taken under the lock, so a caller on any thread gets a consistent snapshot even
// while an enumeration swaps in.
std::vector<DriveDeviceInfo> UDiskRenewSelectWorkHandler::GetDevices() {
  std::lock_guard lock(deviceLock_);
  return devices_;
}

// ---- The device list -------------------------------------------------------------------------

void UDiskRenewSelectWorkHandler::RefreshDevices() {
  if (!IsBound() || !scheduler_) return;
  bool mayStart = false;
  // mayStart reports whether a task named kUpdateDevicesTask may be posted now.
  scheduler_->QueryNamedTask(kUpdateDevicesTask, mayStart);
  if (!mayStart) {
    // An enumeration is running and may have looked before this change: one more follows it.
    StartRefreshTimer();
    return;
  }
  // The task enumerates into a local vector and swaps it in under the lock, so the lock is held
  // only for the swap. The list is replaced even when the task is cancelled; only the UI step is
  // skipped.
  scheduler_->PostTask(kUpdateDevicesTask, [this](const std::shared_ptr<task_scheduler::Context>& context) {
    std::vector<DriveDeviceInfo> found;
    if (services_.enumerate) services_.enumerate(found);
    {
      std::lock_guard lock(deviceLock_);
      devices_.swap(found);
    }
    if (context->GetState() == task_scheduler::Context::kCancel) return 0;
    if (!IsBound() || !platform::IsWindow(host_)) return 0;
    // The UI step runs through the main window, so OnDevicesUpdated touches the controls on the UI
    // thread.
    RunTextTaskOnUiThread(host_, kUpdateDevicesText, [this](const std::string&) { OnDevicesUpdated(); });
    return 0;
  });
}

void UDiskRenewSelectWorkHandler::OnDevicesUpdated() {
  if (!IsBound() || !combo_) return;
  bool any = false;
  {
    std::lock_guard lock(deviceLock_);
    any = !devices_.empty();
  }
  // The clean button is enabled only when at least one device was found.
  if (SOUI::SWindow* clean = page_->FindChildByName(L"btn_udisk_clean")) clean->EnableWindow(any);
  combo_->ResetContent();
  // Closes an open dropdown so it does not keep showing the old items.
  combo_->CloseUp();
  {
    std::lock_guard lock(deviceLock_);
    // Item i of the combo box is devices_[i]; DeviceAtSelection and UpdateMakeButtonState depend
    // on this match.
    for (const DriveDeviceInfo& device : devices_) combo_->InsertItem(-1, Utf8ToWide(device.DisplayName));
  }
  combo_->SetCurSel(0);
  UpdateMakeButtonState();
}

void UDiskRenewSelectWorkHandler::UpdateMakeButtonState() {
  if (!IsBound() || !combo_) return;
  SOUI::SWindow* tip = page_->FindChildByName(L"wnd_space_not_enough_tip");
  SOUI::SWindow* make = page_->FindChildByName(L"btn_make_boot_udisk");
  auto show = [&](bool warning, bool enabled) {
    if (tip) tip->SetVisible(warning);
    if (make) make->EnableWindow(enabled);
  };
  // With no items or no chosen image, the warning is hidden and the button disabled.
  if (combo_->GetCount() == 0 || chosenImage_.system_name.empty()) {
    show(false, false);
    return;
  }
  bool fits = false;
  {
    std::lock_guard lock(deviceLock_);
    const int sel = combo_->GetCurSel();
    // Example: an 8,000,000,000-byte disk is about 7629 MiB, which is not above kMinDiskBytes
    // (7692 MiB), so the warning shows and the button stays disabled; a 16 GB disk passes.
    fits = !devices_.empty() && sel >= 0 && static_cast<std::size_t>(sel) < devices_.size() &&
           devices_[static_cast<std::size_t>(sel)].Size > kMinDiskBytes;
  }
  show(!fits, fits);
}

// The selection is read before taking the lock; the bounds check under the lock covers a list that
// a swap has shrunk since the combo box was filled.
std::optional<DriveDeviceInfo> UDiskRenewSelectWorkHandler::DeviceAtSelection() {
  if (!combo_) return std::nullopt;
  const int sel = combo_->GetCurSel();
  std::lock_guard lock(deviceLock_);
  if (sel < 0 || static_cast<std::size_t>(sel) >= devices_.size()) return std::nullopt;
  return devices_[static_cast<std::size_t>(sel)];
}

// ---- Change notices --------------------------------------------------------------------------

void UDiskRenewSelectWorkHandler::StartRefreshTimer() {
  // Timer kRefreshTimer on the host window; its WM_TIMER comes back through ProcessWindowMessage
  // into OnRefreshTimer.
  if (host_) platform::SetTimer(host_, kRefreshTimer, kRefreshMs, nullptr);
}

void UDiskRenewSelectWorkHandler::KillRefreshTimer() {
  if (host_) platform::KillTimer(host_, kRefreshTimer);
}

void UDiskRenewSelectWorkHandler::OnDeviceChange(WPARAM wParam) {
  const std::uint64_t now = platform::GetTickCount64();
  switch (wParam) {
    case DBT_DEVNODES_CHANGED:
      // Debounce example: last refresh at 10000 ms, a notice at 10400 ms (400 ≤ 1000) arms the
      // timer; a notice at 11200 ms (1200 > 1000) refreshes at once and records 11200.
      if (now - lastRefreshMs_ > kRefreshMs) {
        RefreshDevices();
        lastRefreshMs_ = now;
      } else {
        StartRefreshTimer();
      }
      break;
    case DBT_DEVICEARRIVAL:
    case DBT_DEVICEREMOVECOMPLETE:
    // Arrival, removal and shell notices refresh at once and cancel a pending debounce tick.
    case DBT_CUSTOMEVENT:
      lastRefreshMs_ = now;
      KillRefreshTimer();
      RefreshDevices();
      break;
    default:
      break;
  }
}

// Shell media notices take the same path as DBT_CUSTOMEVENT: an immediate refresh.
void UDiskRenewSelectWorkHandler::OnShellChangeNotify() { OnDeviceChange(DBT_CUSTOMEVENT); }

void UDiskRenewSelectWorkHandler::OnRefreshTimer(UINT_PTR id) {
  msgHandled_ = 0;  // the other steps' maps see every timer too
  // Other timer ids return with msgHandled_ still 0, so ProcessWindowMessage passes them on.
  if (id != kRefreshTimer || !IsBound() || !platform::IsWindow(host_)) return;
  UpdateMakeButtonState();
  // The timer is not killed here: the sent notice goes through OnDeviceChange(DBT_CUSTOMEVENT),
  // which kills it and refreshes, or rearms it when an enumeration is still running.
  platform::SendMessageW(host_, WM_SHELL_MEDIA_NOTIFY, 0, 0);
}

// ---- Events ----------------------------------------------------------------------------------

bool UDiskRenewSelectWorkHandler::OnWorkTabSelChanged(SOUI::EventArgs* e) {
  // Reacts only when the work tab switches to the select page; the status tab is then reset to its
  // first page.
  if (static_cast<SOUI::EventTabSelChanged*>(e)->uNewSel != udisk_renew::kSelectPage) return false;
  if (auto* status = root_->FindChildByName2<SOUI::STabCtrl>(udisk_renew::kStatusTab)) status->SetCurSel(0);
  RefreshDevices();
  UpdateMakeButtonState();
  return false;
}

bool UDiskRenewSelectWorkHandler::OnComboDropDown(SOUI::EventArgs* e) {
  // An empty combo box does not drop down.
  if (combo_ && combo_->GetCount() == 0) static_cast<SOUI::EventCBDropdown*>(e)->bDropdown = false;
  return false;
}

bool UDiskRenewSelectWorkHandler::OnComboSelChange(SOUI::EventArgs*) {
  UpdateMakeButtonState();
  return false;
}

int UDiskRenewSelectWorkHandler::_HandleEvent(SOUI::EventArgs* e) {
  using H = UDiskRenewSelectWorkHandler;
  // Routes command events from the named buttons inside page_ to their handlers.
  return udisk_renew::DispatchCommand<H>(e, page_, this,
                                         {{L"btn_udisk_clean", &H::OnBtnUDiskClean},
                                          {L"btn_boot_keys", &H::OnBtnBootKeys},
                                          {L"btn_bcdedit", &H::OnBtnBcdEdit},
                                          {L"btn_make_boot_udisk", &H::OnBtnMakeBootUDisk},
                                          {L"btn_select_system", &H::OnBtnSelectSystem}});
}

BOOL UDiskRenewSelectWorkHandler::ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM, LRESULT& result,
                                                       DWORD) {
  udisk_renew::SavedHandledFlag saved(msgHandled_);
  switch (message) {
    case WM_TIMER:
      msgHandled_ = 1;
      OnRefreshTimer(static_cast<UINT_PTR>(wParam));
      // OnRefreshTimer clears the flag on entry and never sets it again, so every WM_TIMER returns
      // FALSE here and reaches the other steps' maps.
      if (!msgHandled_) return FALSE;
      result = 0;
      return TRUE;
    case WM_SHELL_MEDIA_NOTIFY:
      OnShellChangeNotify();
      result = 0;
      return TRUE;
    case WM_DEVICECHANGE:
      OnDeviceChange(wParam);
      result = 0;
      return TRUE;
    default:
      return FALSE;
  }
}

// ---- The recommended image -------------------------------------------------------------------

void UDiskRenewSelectWorkHandler::PostRecommendedImageTask() {
  // Unnamed task on the page's scheduler; the destructor's Stop cancels it.
  scheduler_->Post([this](const std::shared_ptr<task_scheduler::Context>& context) {
    auto stopped = [&] { return context->GetState() == task_scheduler::Context::kCancel; };
    while (IsBound() && !services_.downloaderReady() && !stopped()) platform::Sleep(kRecommendPollMs);
    if (!IsBound() || stopped()) return 0;
    if (!services_.internetReachable()) {
      platform::Sleep(kNoNetworkPauseMs);
      return 0;
    }
    std::optional<SelectedSystemImageInfo> image = services_.recommendedImage();
    if (!image || stopped() || !IsBound() || !platform::IsWindow(host_)) return 0;
    // The image is captured by value; chosenImage_ is written only on the UI thread.
    RunOnUiThread(host_, [this, image = *image] {
      if (!IsBound()) return;
      chosenImage_ = image;
      ShowChosenImageText();
      UpdateMakeButtonState();
    });
    return 0;
  });
}

void UDiskRenewSelectWorkHandler::ShowChosenImageText() {
  if (SOUI::SWindow* text = page_ ? page_->FindChildByName(L"text_select_system") : nullptr)
    text->SetWindowText(ImageText(chosenImage_));
}

void UDiskRenewSelectWorkHandler::OnBtnSelectSystem() {
  SelectedSystemImageInfo image = chosenImage_;
  // The dialog edits a copy; only result 1 commits and saves it. The text and the button are
  // refreshed either way.
  if (dialogs_.selectSystem && dialogs_.selectSystem(image, host_) == 1) {
    chosenImage_ = image;
    SystemImageCatalog::SaveLastSelectedUDiskImage(chosenImage_);
  }
  ShowChosenImageText();
  UpdateMakeButtonState();
}

// ---- Small tools -----------------------------------------------------------------------------

void UDiskRenewSelectWorkHandler::OnBtnBootKeys() {
  if (dialogs_.bootKeys) dialogs_.bootKeys(host_);
}

void UDiskRenewSelectWorkHandler::OnBtnBcdEdit() {
  if (dialogs_.bootMenu) dialogs_.bootMenu(host_);
}

// ---- Make and clean --------------------------------------------------------------------------

std::wstring UDiskRenewSelectWorkHandler::DiskText(const DriveDeviceInfo& device) {
  // Example: Letters "ef" gives "E:F:", so a disk shows as "U盘[E:F:14.45GB]".
  std::wstring letters;
  for (char c : device.Letters) {
    letters += static_cast<wchar_t>(std::toupper(static_cast<unsigned char>(c)));
    letters += L':';
  }
  return L"U盘[" + letters + Utility::SizeInUnits(device.Size).ToAutoDataSize().ToStringW(2) + L"]";
}

namespace {

// Example: code 42 gives "错误码：0x2a".
std::wstring ErrorCodeLine(DWORD code) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%lx", static_cast<unsigned long>(code));
  return L"错误码：0x" + Utf8ToWide(hex);
}

// Skeleton of the single-button result box; callers fill in the lines.
UDiskTextBox ResultBox() { return UDiskTextBox{L"提示", L"确定", L"", 320, 204, -1, {}}; }

// A failed format's lines: the failure, why when the disk's sectors cannot start boot code, the
// code.
std::vector<std::wstring> FailureLines(const std::wstring& disk, const UDiskFormatResult& format) {
  std::vector<std::wstring> lines{disk + L"格式化失败！"};
  // The sector-size line appears only when the format reported a nonzero unbootable sector size.
  if (format.unbootableSectorSize != 0)
    lines.push_back(L"该U盘扇区大小为" + std::to_wstring(format.unbootableSectorSize) + L"字节，启动盘需512字节扇区");
  lines.push_back(ErrorCodeLine(format.errorCode));
  return lines;
}

}  // namespace

// Returns false for a writable disk; for a write-protected one it logs, shows the box and returns
// true.
bool UDiskRenewSelectWorkHandler::RefuseReadOnly(const DriveDeviceInfo& device) {
  if (!device.ReadOnly) return false;
  LOG_ERROR(L"U盘重装选择页: 所选U盘写保护, 不写入: {}", Utf8ToWide(device.DisplayName));
  UDiskTextBox box = ResultBox();
  box.lines = {DiskText(device) + L"处于写保护状态，无法写入！", L"请解除U盘的写保护或更换U盘后重试。"};
  dialogs_.textBox(box, host_);
  return true;
}

void UDiskRenewSelectWorkHandler::OnBtnMakeBootUDisk() {
  // A write-protected disk is refused before anything is asked.
  if (const std::optional<DriveDeviceInfo> shown = DeviceAtSelection(); shown && RefuseReadOnly(*shown)) return;
  const UDiskTextBox confirm{L"提示", L"确定", L"取消", 320, 245, 2,
                             {L"制作启动U盘会清除所选U盘的所有文件，", L"若有重要资料请备份后重试。", L"",
                              L"确认开始制作U盘启动盘吗?"}};
  // The confirmation is parented to the top window; any answer but 1 stops here.
  if (dialogs_.textBox(confirm, DlgRecallManager::Instance().GetTopWindow()) != 1) return;

  std::optional<DriveDeviceInfo> device = DeviceAtSelection();
  if (!device) {
    LOG_ERROR(L"U盘重装选择页: 所选设备已不在列表中, 不格式化");
    RefreshDevices();
    return;
  }
  if (RefuseReadOnly(*device)) return;
  chosenDevice_ = *device;
  // mirror_size is signed, so a negative size counts as not large; a 5 GiB image is at least
  // kLargeImageBytes (4 GiB) and is large.
  const bool large = chosenImage_.image.mirror_size >= 0 &&
                     static_cast<std::uint64_t>(chosenImage_.image.mirror_size) >= kLargeImageBytes;
  // The third argument asks for a boot disk; the clean path passes false for it and for large.
  const UDiskFormatResult format = dialogs_.format(host_, chosenDevice_, true, large);

  UDiskTextBox box = ResultBox();
  const std::wstring disk = DiskText(chosenDevice_);
  // On success the drive letters are kept for the later steps, the timer refreshes the list a
  // second later, and the work tab moves to the download page.
  if (format.result == 1) {
    box.lines = {disk + L"格式化成功！"};
    peLetter_ = format.peDriveLetter;
    dataLetter_ = format.dataDriveLetter;
    dialogs_.textBox(box, host_);
    StartRefreshTimer();
    if (workTab_) workTab_->SetCurSel(udisk_renew::kDownloadPage);
  } else if (format.result == 2 || format.result == 8) {
    // The Windows 7 advice does not help a disk whose sectors cannot start boot code.
    if (Utility::GetOsMajorVersion() == 6 && format.unbootableSectorSize == 0) {
      dialogs_.textBox(UDiskTextBox{L"提示", L"确定", L"", 380, 245, 2,
                                    {L"在 Windows 7 系统下制作启动U盘可能会失败。", L"",
                                     L"请使用 Windows 10 及以上版本的电脑制作启动U盘。"}},
                       host_);
    } else {
      box.lines = FailureLines(disk, format);
      dialogs_.textBox(box, host_);
    }
    StartRefreshTimer();
  }
}

// Looks up the selection before asking, so a disk that has gone is reported without a
// confirmation.
void UDiskRenewSelectWorkHandler::OnBtnUDiskClean() {
  std::optional<DriveDeviceInfo> device = DeviceAtSelection();
  if (!device) {
    LOG_ERROR(L"U盘重装选择页: 所选设备已不在列表中, 不清空");
    RefreshDevices();
    return;
  }
  if (RefuseReadOnly(*device)) return;
  const std::wstring disk = DiskText(*device);
  const UDiskTextBox confirm{L"提示", L"确定", L"取消", 320, 204, -1,
                             {L"该操作将删除所选" + disk + L"的全部文件,", L"确定继续该操作吗?"}};
  if (dialogs_.textBox(confirm, host_) != 1) return;
  CleanDevice(*device);
}

void UDiskRenewSelectWorkHandler::CleanDevice(const DriveDeviceInfo& device) {
  // Formats with no boot disk and no large image; for results other than 1, 2 and 8 the box is
  // shown with no lines.
  const UDiskFormatResult format = dialogs_.format(host_, device, false, false);
  const std::wstring disk = DiskText(device);
  UDiskTextBox box = ResultBox();
  if (format.result == 1)
    box.lines = {disk + L"格式化成功！"};
  else if (format.result == 2 || format.result == 8)
    box.lines = FailureLines(disk, format);
  dialogs_.textBox(box, host_);
  // The list is refreshed a second later, after the format has changed the disk's volumes.
  StartRefreshTimer();
}
