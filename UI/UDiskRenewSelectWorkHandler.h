#pragma once
// The USB-disk page's select step (work page 0, "page_udisk_renew_select_work"): the USB disk
// ("cbx_select_udisk"), the system image ("btn_select_system"), the make button, and the small
// tools (clean the disk, boot keys, boot menu). It keeps the device list current by itself:
// shell media notices (32775), WM_DEVICECHANGE with a one-second debounce (timer 56 on the main
// window) and the enumeration task "UPDATE_DEVICES". It holds what the later steps read: the
// chosen image, the chosen disk and the drive letters the format gave it.
//
// Threads: UI code on the UI thread. The enumeration task fills a list of its own and swaps it in
// under the device-list lock, so the UI never waits for an enumeration; its result reaches the UI
// through RunTextTaskOnUiThread ("MSG_ID_UPDATE_DEVICES"). The recommended-image task hands its
// image over with RunOnUiThread. The destructor kills timer 56, unbinds the page and stops the
// scheduler (cancel and join) before the members go.
//
// A notice that arrives while an enumeration runs is not dropped: timer 56 brings one more refresh
// a second later.
//
// Make and clean copy the entry at the combo box's selection under the lock; a selection that no
// longer indexes the list (a re-enumeration shrank it before the combo box was refilled) formats
// nothing and refreshes the list.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "RUV/SystemImageCatalog.h"
#include "Share/TaskScheduler.h"
#include "UI/UDiskRenewDialogs.h"
#include "disk/UsbDevices.h"
#include "platform/core/WinTypes.h"
#include "toolkit/controls/STabCtrl.h"
#include "toolkit/window/SEvents.h"
#include "toolkit/window/SWindow.h"

class UDiskRenewHandler;
namespace SOUI {
class SComboBoxEx;
}

// What the select page asks of the machine and the catalogue; each defaults to the real call.
struct UDiskSelectServices {
  std::function<BOOL(std::vector<DriveDeviceInfo>&)> enumerate;
  // The main window's downloader-ready flag.
  std::function<bool()> downloaderReady;
  std::function<bool()> internetReachable;
  std::function<std::optional<SelectedSystemImageInfo>()> recommendedImage;

  UDiskSelectServices();
};

class UDiskRenewSelectWorkHandler {
 public:
  static constexpr UINT_PTR kRefreshTimer = 56;
  static constexpr UINT kRefreshMs = 1000;
  static constexpr UINT WM_SHELL_MEDIA_NOTIFY = WM_APP + 7;  // 32775
  static constexpr UINT kShellSources = 0x8003;  // interrupt, shell, new delivery
  static constexpr LONG kShellMediaEvents = 0x60;  // media inserted, media removed
  // The make button wants a disk larger than this (7692 MiB).
  static constexpr std::uint64_t kMinDiskBytes = 0x1E0C00000ULL;
  // An image of at least this size needs a data partition that takes large files.
  static constexpr std::uint64_t kLargeImageBytes = 0x100000000ULL;
  static constexpr char kUpdateDevicesTask[] = "UPDATE_DEVICES";
  static constexpr char kUpdateDevicesText[] = "MSG_ID_UPDATE_DEVICES";

  explicit UDiskRenewSelectWorkHandler(UDiskRenewHandler* owner);
  virtual ~UDiskRenewSelectWorkHandler();
  UDiskRenewSelectWorkHandler(const UDiskRenewSelectWorkHandler&) = delete;
  UDiskRenewSelectWorkHandler& operator=(const UDiskRenewSelectWorkHandler&) = delete;

  // Before OnInit: the services and the dialogs (tests script them).
  void SetServices(UDiskSelectServices services) { services_ = std::move(services); }
  void SetDialogs(UDiskSelectDialogs dialogs) { dialogs_ = std::move(dialogs); }

  // Binds the page, registers the shell media notice, subscribes to the work tab and the combo
  // box, posts the recommended-image task and refreshes the list.
  void OnInit(SOUI::SWindow* root);

  const SelectedSystemImageInfo& GetSelectedImage() const { return chosenImage_; }
  const DriveDeviceInfo& GetSelectedDevice() const { return chosenDevice_; }
  std::uint8_t GetPeDriveLetter() const { return peLetter_; }
  std::uint8_t GetDataDriveLetter() const { return dataLetter_; }
  // A copy of the device list.
  std::vector<DriveDeviceInfo> GetDevices();

  // Starts a re-enumeration; while one is running, timer 56 instead, so that a change it may have
  // missed is looked at a second later.
  void RefreshDevices();
  // The make button and the size warning from the list, the selection and the chosen image.
  void UpdateMakeButtonState();

  // Wipes `device` back to the plain layout (the format dialog over the main window, no boot disk,
  // no large image), shows the result box ("U盘[E:F:14.45GB]格式化成功！", or "…格式化失败！" with
  // "错误码：0x2a") and starts timer 56. The clean button and the download step's cancel use it.
  void CleanDevice(const DriveDeviceInfo& device);
  // The dialogs and services the page was given (the later steps open and ask through them too).
  const UDiskSelectDialogs& GetDialogs() const { return dialogs_; }
  const UDiskSelectServices& GetServices() const { return services_; }

  void OnBtnUDiskClean();
  void OnBtnBootKeys();
  void OnBtnBcdEdit();
  void OnBtnMakeBootUDisk();
  void OnBtnSelectSystem();

  void OnDeviceChange(WPARAM wParam);
  void OnShellChangeNotify();
  void OnRefreshTimer(UINT_PTR id);

  virtual int _HandleEvent(SOUI::EventArgs* e);
  // WM_TIMER (passes on), 32775 and WM_DEVICECHANGE (both consumed with 0).
  BOOL ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD mapId);

  SOUI::SWindow* GetPage() const { return page_; }
  // The shell notice registration (0: none).
  ULONG GetShellNotifyId() const { return shellNotifyId_; }
  task_scheduler::Scheduler* GetScheduler() const { return scheduler_.get(); }

 private:
  bool OnWorkTabSelChanged(SOUI::EventArgs* e);
  bool OnComboDropDown(SOUI::EventArgs* e);
  bool OnComboSelChange(SOUI::EventArgs* e);
  // The UI step of an enumeration: the clean button, the combo box (item 0 selected), the make
  // button.
  void OnDevicesUpdated();
  void RegisterShellNotify();
  void PostRecommendedImageTask();
  void ShowChosenImageText();
  void StartRefreshTimer();
  void KillRefreshTimer();
  // The entry at the combo box's selection, under the lock; none when the selection does not index
  // the list.
  std::optional<DriveDeviceInfo> DeviceAtSelection();
  // "U盘[" + letters + size + "]"
  static std::wstring DiskText(const DriveDeviceInfo& device);
  // A write-protected disk: the box that says so (nothing is asked or written); true when shown.
  bool RefuseReadOnly(const DriveDeviceInfo& device);
  bool IsBound() const { return bound_.load(); }

  int msgHandled_ = 0;
  HWND host_ = nullptr;
  SOUI::SWindow* root_ = nullptr;
  SOUI::SWindow* page_ = nullptr;
  SOUI::STabCtrl* workTab_ = nullptr;
  SOUI::SComboBoxEx* combo_ = nullptr;
  SelectedSystemImageInfo chosenImage_;
  std::mutex deviceLock_;
  std::vector<DriveDeviceInfo> devices_;
  DriveDeviceInfo chosenDevice_;
  std::uint64_t lastRefreshMs_;
  UDiskRenewHandler* owner_ = nullptr;
  std::uint8_t peLetter_ = 255;
  std::uint8_t dataLetter_ = 255;
  std::atomic<bool> bound_{false};
  ULONG shellNotifyId_ = 0;
  UDiskSelectServices services_;
  UDiskSelectDialogs dialogs_;
  std::unique_ptr<task_scheduler::Scheduler> scheduler_;
};
