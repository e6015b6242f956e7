/*
 * Drives the first step page. OnInit binds the controls, follows the work tab, queues the
 * catalogue task and fills the machine facts. The catalogue task and the facts blink run on the
 * page's scheduler and reach the controls back through RunOnUiThread. image_ is written only under
 * imageMutex_, and GetSelectedImage copies it under the same lock for other threads. The
 * destructor stops the scheduler before dropping the tab subscription.
 */
#include "UI/OnlineRenewSelectWorkHandler.h"

#include "RUV/SystemFacts.h"
#include "Share/Log.h"
#include "Share/MainThreadDispatcher.h"
#include "UI/DownloaderReady.h"
#include "UI/PageRouting.h"
#include "UI/SelectSystemDlg.h"
#include "Utility/Format.h"
#include "Utility/ScopeGuard.h"
#include "Utility/TextConvert.h"
#include "Utility/UtilityFileSystem.h"
#include "disk/PartitionScan.h"
#include "net/InternetReachable.h"
#include "platform/core/Clock.h"
#include "toolkit/controls/SAnimateImgWnd.h"

namespace {

// The system name and the mirror name, joined by one space.
std::wstring ImageTitle(const SelectedSystemImageInfo& image) {
  return Utf8ToWide(image.system_name + " " + image.image.mirror_name);
}

}  // namespace

OnlineRenewSelectWorkHandler::OnlineRenewSelectWorkHandler(OnlineRenewHandler* owner)
    : owner_(owner), scheduler_(task_scheduler::MakeTaskScheduler()) {}

OnlineRenewSelectWorkHandler::~OnlineRenewSelectWorkHandler() {
  // The tasks touch the page through the main window: they end (cancelled, joined) first.
  if (scheduler_) scheduler_->Stop();
  // Reset after the scheduler stop, so no task is left running when the subscription and the
  // window reference go.
  workTabSelChanged_.Reset();
}

SOUI::SWindow* OnlineRenewSelectWorkHandler::Find(const wchar_t* name) const {
  // Null before OnInit has found the page, so every caller checks the result.
  return page_ ? page_->FindChildByName(name) : nullptr;
}

void OnlineRenewSelectWorkHandler::OnInit(SOUI::SWindow* root) {
  if (!root) return;
  // host_ is the window RunOnUiThread targets and the parent of the chooser dialog.
  host_ = root->GetHostHwnd();
  page_ = root->FindChildByName(L"page_online_renew_select_work");
  workTab_ = root->FindChildByName2<SOUI::STabCtrl>(L"tabctrl_page_online_renew_work");
  statusTab_ = root->FindChildByName2<SOUI::STabCtrl>(L"tabctrl_page_online_renew_status");
  // Returns before subscribing, posting the task or filling the facts; handlers that need the page
  // then see page_ as null and do nothing.
  if (!page_ || !workTab_) {
    LOG_ERROR(L"在线重装选择页: 页面或工作页签缺失");
    return;
  }
  workTabSelChanged_.Subscribe(workTab_, SOUI::EVT_TAB_SELCHANGED,
                               SOUI::Subscriber(&OnlineRenewSelectWorkHandler::OnWorkTabSelChanged, this));
  // Without a scheduler, no recommended image is loaded, and "btn_renew" stays disabled until the
  // user picks one.
  if (scheduler_)
    scheduler_->Post([this](const std::shared_ptr<task_scheduler::Context>& context) { return LoadImagesTask(context); });
  RefreshSystemInfo();
}

std::int32_t OnlineRenewSelectWorkHandler::LoadImagesTask(const std::shared_ptr<task_scheduler::Context>& context) {
  LOG_TRACE(L"===BEGIN===  在线重装 系统选择 开始 ===BEGIN=== ");
  // Logs the end on every return path.
  ScopeGuard end([] { LOG_TRACE(L"===END===  在线重装 系统选择 结束 ===END=== "); });
  const auto cancelled = [&context] { return context->GetState() == task_scheduler::Context::kCancel; };
  while (!main_window::IsDownloaderReady() && !cancelled()) platform::Sleep(kDownloaderPollMs);
  // A cancel during the wait ends the task before the internet check.
  if (cancelled()) return 0;
  if (!IsInternetReachable()) {
    // The task ends with no recommended image; the chooser still works.
    platform::Sleep(kNoInternetPauseMs);
    return 0;
  }
  LOG_TRACE(L"正在获取系统镜像信息...");
  // An empty result, or a cancel after it, leaves the page unchanged.
  std::optional<SelectedSystemImageInfo> recommended = SystemImageCatalog::GetRecommendedImage();
  if (recommended && !cancelled()) {
    RunOnUiThread(host_, [this, &recommended] {
      {
        std::lock_guard<std::mutex> lock(imageMutex_);
        // image_ is written only here and in OnBtnSelectSystem, both under the lock that
        // GetSelectedImage takes.
        image_ = *recommended;
      }
      ShowChosenImage();
      UpdateRenewButton();
    });
  }
  return 0;
}

SelectedSystemImageInfo OnlineRenewSelectWorkHandler::GetSelectedImage() const {
  std::lock_guard<std::mutex> lock(imageMutex_);
  return image_;
}

void OnlineRenewSelectWorkHandler::ShowChosenImage() {
  if (SOUI::SWindow* text = Find(L"text_select_system")) text->SetWindowText(ImageTitle(image_));
}

bool OnlineRenewSelectWorkHandler::OnWorkTabSelChanged(SOUI::EventArgs* e) {
  auto* change = static_cast<SOUI::EventTabSelChanged*>(e);
  // Only a switch to page 0 matters; the status tab is set to its first page with it.
  if (change && change->uNewSel == 0) {
    if (statusTab_) statusTab_->SetCurSel(0);
    RefreshSystemInfo();
  }
  // False leaves the event to other subscribers.
  return false;
}

void OnlineRenewSelectWorkHandler::RefreshSystemInfo() {
  if (!page_) return;
  if (auto* icon = dynamic_cast<SOUI::SAnimateImgWnd*>(Find(L"animate_icon_refresh"))) icon->Start();
  // Read once for the drive label and the tip; UpdateRenewButton asks again for itself.
  const bool encrypted = SystemFacts::isSystemDriveBitLocker();
  if (SOUI::SWindow* text = Find(L"text_system")) text->SetWindowText(SystemFacts::getOsCaption());
  const wchar_t letter = Utility::GetSystemDriveLetterW();
  if (SOUI::SWindow* tip = Find(L"wnd_bitlocker_tip")) tip->SetVisible(encrypted);
  if (SOUI::SWindow* text = Find(L"text_system_letter"))
    text->SetWindowText(FormatWString(encrypted ? L"%c: [加密]" : L"%c:", letter));
  const std::wstring style = SystemFacts::getSystemDiskPartitionStyle();
  // For drive C this gives the volume path "\\?\C:".
  const std::wstring volume = Utf8ToWide(FormatString("\\\\?\\%c:", Utility::GetSystemDriveLetterA()));
  DWORD hasOem = 0;
  // A non-zero return counts as no OEM partition.
  const bool oem = HasOemPartition(volume.c_str(), &hasOem) == 0 && hasOem;
  if (oem) LOG_TRACE(L"存在OEM分区");
  if (SOUI::SWindow* text = Find(L"text_parition_type"))
    text->SetWindowText(oem ? FormatWString(L"%s 存在OEM分区", style.c_str()) : style);
  // Shown only when the style text is exactly "GPT".
  if (SOUI::SWindow* tip = Find(L"wnd_partition_gpt_tip")) tip->SetVisible(style == L"GPT");
  UpdateRenewButton();
  if (!scheduler_) return;
  // The sleep runs on a scheduler thread, so the UI thread is not blocked; each refresh posts its
  // own blink.
  scheduler_->Post([this](const std::shared_ptr<task_scheduler::Context>&) {
    const auto setDetailVisible = [this](bool visible) {
      RunOnUiThread(host_, [this, visible] {
        if (SOUI::SWindow* detail = Find(L"select_work_info_detail")) detail->SetVisible(visible);
      });
    };
    setDetailVisible(false);
    platform::Sleep(kBlinkMs);
    setDetailVisible(true);
    return 0;
  });
}

void OnlineRenewSelectWorkHandler::UpdateRenewButton() {
  SOUI::SWindow* renew = Find(L"btn_renew");
  if (!renew) return;
  // Both conditions are checked on every call, so a BitLocker change is seen at the next refresh.
  renew->EnableWindow(!image_.system_name.empty() && !SystemFacts::isSystemDriveBitLocker());
}

void OnlineRenewSelectWorkHandler::OnBtnSelectSystem() {
  SelectSystemDlg chooser(true, 1);
  chooser.SetInitialSelection(image_);
  // Any result other than 1 keeps the current choice.
  if (chooser.DoModal(host_) != 1) return;
  {
    std::lock_guard<std::mutex> lock(imageMutex_);
    image_ = chooser.GetSelected();
  }
  ShowChosenImage();
  if (SOUI::SWindow* renew = Find(L"btn_renew")) renew->EnableWindow(true);
  SystemImageCatalog::SaveLastSelectedOnlineImage(image_);
}

void OnlineRenewSelectWorkHandler::OnBtnInfoRefresh() { RefreshSystemInfo(); }

void OnlineRenewSelectWorkHandler::OnBtnRenew() {
  if (workTab_) workTab_->SetCurSel(1);
}

// Clearing the flag makes the timer route report the message as unhandled.
void OnlineRenewSelectWorkHandler::OnTimer(UINT_PTR) { SetMsgHandled(0); }

int OnlineRenewSelectWorkHandler::_HandleEvent(SOUI::EventArgs* e) {
  if (!page_) return 0;
  // The sender's name picks the handler from these three.
  return page_routing::RunCommand<OnlineRenewSelectWorkHandler>(
      e, this,
      {{L"btn_renew", &OnlineRenewSelectWorkHandler::OnBtnRenew},
       {L"wnd_info_refresh", &OnlineRenewSelectWorkHandler::OnBtnInfoRefresh},
       {L"btn_select_system", &OnlineRenewSelectWorkHandler::OnBtnSelectSystem}});
}

BOOL OnlineRenewSelectWorkHandler::ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM, LRESULT& result,
                                                        DWORD mapId) {
  return page_routing::TimerMap(msgHandled_, message, wParam, result, mapId, [this](UINT_PTR id) { OnTimer(id); });
}
