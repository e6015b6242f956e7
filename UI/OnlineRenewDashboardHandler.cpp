/*
 * Drives the online page's dashboard. An embedded web view loads html\index.html beside the
 * module. A background scheduler task then asks the UI thread, once per period, to take a
 * hardware-usage snapshot and call the page's JavaScript update functions with JSON built from it.
 * Bind must run first to supply the host window and the page; InitWebView then loads the page and
 * binds jsDashboardClick, which opens the hardware dialog only while the dashboard page itself is
 * loaded. A host timer restarts the renew button's animation, hovering stops it and leaving
 * resumes it, and tab selection gates the pushes.
 */
#include "UI/OnlineRenewDashboardHandler.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <chrono>
#include <cmath>
#include <cstdio>

#include "Share/DlgRecallManager.h"
#include "Share/Log.h"
#include "UI/PageRouting.h"
#include "Share/MainThreadDispatcher.h"
#include "UI/HardwareInfoDlg.h"
#include "Utility/PathText.h"
#include "Utility/TextConvert.h"
#include "platform/core/Clock.h"
#include "platform/core/FoldCase.h"
#include "platform/window/Window.h"
#include "toolkit/controls/SAnimateImgWnd.h"
#include "uikit/SWkeWebkit.h"
#include "uikit/WkeApi.h"
#include "uikit/WkeBridge.h"

using namespace SOUI;

namespace {

// Half away from zero, to one decimal.
double RoundTenth(double value) { return std::round(value * 10.0) / 10.0; }

// Bytes as gibibytes with one decimal, "8.0GB".
std::string GigabytesText(std::uint64_t bytes) {
  char text[64];
  // Divides by 2^30, so 8589934592 bytes prints as 8.0GB.
  std::snprintf(text, sizeof text, "%.1fGB", static_cast<double>(bytes) / 1073741824.0);
  return text;
}

// A file path as the engine reports the load of it, folded for comparison.
std::wstring FoldedFileUrl(std::wstring path) {
  for (wchar_t& c : path)
    if (c == L'\\') c = L'/';
  return platform::FoldCase(L"file:///" + path);
}

}  // namespace

OnlineRenewDashboardHandler::OnlineRenewDashboardHandler(OnlineRenewHandler* owner)
    : owner_(owner), scheduler_(task_scheduler::MakeTaskScheduler()), monitor_(std::make_unique<CHardwareMonitor>()) {}

OnlineRenewDashboardHandler::~OnlineRenewDashboardHandler() {
  // The timer goes first so no animation restart arrives while the handler is being torn down.
  if (host_) platform::KillTimer(host_, kTimerId);
  if (scheduler_) {
    // Cancelling before Stop lets UpdateTask's loop see kCancel within one poll step, so the join
    // does not wait a full period.
    if (!taskId_.empty()) scheduler_->CancelTask(taskId_);
    // Joins the update task; a hand-over it is blocked in is served meanwhile and does nothing.
    scheduler_->Stop();
  }
  if (webView_) {
    webView_->UnsubscribeEvent(uikit::EVT_WKE_NOTIFY, notifySlot_);
    // The JavaScript binding is removed before the reference is dropped, so the callback no longer
    // reaches this object.
    if (wkeWebView view = webView_->GetWebView()) uikit::WkeBridge::Unbind(view);
    webView_->Release();
  }
  monitor_.reset();
  scheduler_.reset();
}

void OnlineRenewDashboardHandler::Bind(HWND host, SWindow* page) {
  // Must run before the other methods, which find controls under page_ and set timers on host_.
  host_ = host;
  page_ = page;
}

SWindow* OnlineRenewDashboardHandler::Find(const wchar_t* name) const {
  return page_ ? page_->FindChildByName(name) : nullptr;
}

void OnlineRenewDashboardHandler::ShowLoading(bool show, const wchar_t* text) {
  if (SWindow* panel = Find(L"wnd_dashboard_loading")) panel->SetAttribute(L"visible", show ? L"1" : L"0");
  if (text) {
    if (SWindow* label = Find(L"text_dashboard_loading")) label->SetWindowText(text);
  }
}

std::wstring OnlineRenewDashboardHandler::PagePath() {
  std::wstring folder = GetModuleDir();
  // A separator is added only when missing; an empty folder gives a relative path.
  if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
  return folder + L"html\\index.html";
}

void OnlineRenewDashboardHandler::InitWebView() {
  if (webView_) return;
  ShowLoading(true, L"加载中...");
  auto* view = page_ ? page_->FindChildByName2<uikit::SWkeWebkit>(L"ui_html") : nullptr;
  if (!view) {
    LOG_ERROR(L"OnlineRenewDashboardHandler::InitWebView,no ui_html");
    return;
  }
  // An extra reference is taken here and released in the destructor.
  webView_ = view;
  webView_->AddRef();
  webView_->ShowDevTools();
  if (wkeWebView engineView = webView_->GetWebView()) {
    uikit::WkeBridge::Bind(
        engineView, "jsDashboardClick", [this](jsExecState es) { return OnJsDashboardClick(es); }, 1);
  }
  LoadPage(PagePath());
}

void OnlineRenewDashboardHandler::LoadPage(const std::wstring& path) {
  if (!webView_) return;
  // The expected URL is recorded before the load starts so LoadBegin can compare against it, and
  // the page functions stay off until that match.
  pageUrl_ = FoldedFileUrl(path);
  ownPageShown_ = false;
  // Subscribed only once, on the first load.
  if (!notifySlot_) {
    notifySlot_ = Subscriber(&OnlineRenewDashboardHandler::OnWebViewNotify, this);
    webView_->SubscribeEvent(uikit::EVT_WKE_NOTIFY, notifySlot_);
  }
  webView_->SetAttribute(L"file", path, false);
  webView_->SetVisible(true, true);
}

bool OnlineRenewDashboardHandler::OnWebViewNotify(EventArgs* e) {
  const auto* notify = static_cast<uikit::EventWkeNotify*>(e);
  switch (notify->code) {
    // A navigation to any other URL turns the page functions off until the dashboard page loads
    // again.
    case uikit::EventWkeNotify::LoadBegin:
      // The page functions answer only the dashboard page itself.
      ownPageShown_ = notify->url && !pageUrl_.empty() &&
                      platform::FoldCase(Utf8ToWide(std::string(notify->url))) == pageUrl_;
      break;
    case uikit::EventWkeNotify::Loaded: ShowLoading(false, nullptr); break;
    case uikit::EventWkeNotify::LoadFailed: ShowLoading(true, L"加载失败"); break;
    default: break;
  }
  return false;
}

jsValue OnlineRenewDashboardHandler::OnJsDashboardClick(jsExecState) {
  const jsValue undefined = uikit::wke::Get().jsUndefined();
  // dialogOpen_ refuses any further click while the modal dialog runs.
  if (!ownPageShown_ || dialogOpen_) return undefined;
  dialogOpen_ = true;
  {
    HardwareInfoDlg dialog;
    // The inner scope ends the dialog object before the flag is cleared.
    dialog.DoModal(DlgRecallManager::Instance().GetTopWindow());
  }
  dialogOpen_ = false;
  return undefined;
}

bool OnlineRenewDashboardHandler::OnTabSelChanged(EventArgs* e) {
  // Pushes happen only while tab 0 is selected; other event types leave the flag unchanged.
  if (auto* change = dynamic_cast<EventTabSelChanged*>(e)) pageVisible_ = change->uNewSel == 0;
  return false;
}

void OnlineRenewDashboardHandler::StartUpdates() {
  if (host_) platform::SetTimer(host_, kTimerId, kTimerMs, nullptr);
  if (!scheduler_ || !monitor_) return;
  // Init runs on the first start only; a failed Init is logged, and the monitor then reports
  // zeros.
  if (!monitorStarted_) {
    // The first samples; rates are measured from here.
    monitorStarted_ = true;
    if (!monitor_->Init()) LOG_WARN(L"OnlineRenewDashboardHandler::StartUpdates,the usage monitor gives zeros");
  }
  // Stored so IsUpdating and the destructor can find the task.
  taskId_ = task_scheduler::Scheduler::NewTaskId();
  scheduler_->PostTask(taskId_,
                       [this](const std::shared_ptr<task_scheduler::Context>& context) { return UpdateTask(context); });
}

std::int32_t OnlineRenewDashboardHandler::UpdateTask(const std::shared_ptr<task_scheduler::Context>& context) {
  const auto cancelled = [&context] { return context->GetState() == task_scheduler::Context::kCancel; };
  // Each cycle posts one push to the UI thread, then waits kUpdatePeriodMs in kCancelPollMs steps,
  // so a cancel ends the wait within one step.
  while (!cancelled()) {
    RunOnUiThread(host_, [this, context] {
      // Checked again on the UI thread, since the cancel may arrive between posting and running.
      if (context->GetState() != task_scheduler::Context::kCancel && pageVisible_.load()) PushUsageData();
    });
    // A host that is gone (the UI shutting down) takes no more cycles.
    if (!platform::IsWindow(host_)) break;
    for (std::uint64_t waited = 0; waited < kUpdatePeriodMs && !cancelled(); waited += kCancelPollMs)
      platform::Sleep(static_cast<DWORD>(kCancelPollMs));
  }
  return 0;
}

bool OnlineRenewDashboardHandler::IsUpdating() {
  bool finished = true;
  // True only when a task id exists, the query succeeds and the task has not finished; a failed
  // query counts as not updating.
  return scheduler_ && !taskId_.empty() && scheduler_->IsTaskFinished(taskId_, finished).code == 0 && !finished;
}

std::vector<OnlineRenewDashboardHandler::UsageObject> OnlineRenewDashboardHandler::UsageObjects(
    const HardwareUsageSnapshot& s, std::int64_t nowMs) {
  std::vector<UsageObject> objects;
  // Each entry pairs the name of a page function with the text of one JSON object.
  const auto add = [&objects](const char* function, const auto& fill) {
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> json(text);
    json.StartObject();
    fill(json);
    json.EndObject();
    objects.emplace_back(function, text.GetString());
  };
  using Writer = rapidjson::Writer<rapidjson::StringBuffer>;
  add("updateCpuData", [&](Writer& w) {
    w.Key("usage"), w.Double(RoundTenth(s.CpuUsage));
    w.Key("frequency"), w.Double(RoundTenth(s.CpuClockGHz));
  });
  add("updateGpuData", [&](Writer& w) {
    w.Key("usage"), w.Double(RoundTenth(s.GpuUsage));
    w.Key("temperature"), w.Double(RoundTenth(s.GpuTemperature));
  });
  // Built outside the lambda so the strings outlive the writer calls that use them.
  const std::string used = GigabytesText(s.UsedMemory), total = GigabytesText(s.TotalMemory);
  add("updateMemoryData", [&](Writer& w) {
    w.Key("usage"), w.Double(RoundTenth(s.MemoryUsage));
    w.Key("usedMemory"), w.String(used.c_str());
    w.Key("totalMemory"), w.String(total.c_str());
  });
  add("updateDiskChartData", [&](Writer& w) {
    w.Key("timestamp"), w.Int64(nowMs);
    // Bytes per second become KiB per second, rounded half away from zero: 1536 gives 2.
    w.Key("readSpeed"), w.Double(std::round(s.DiskReadBytesPerSec / 1024.0));
    w.Key("writeSpeed"), w.Double(std::round(s.DiskWriteBytesPerSec / 1024.0));
  });
  add("updateNetworkChartData", [&](Writer& w) {
    w.Key("timestamp"), w.Int64(nowMs);
    // Zero traffic in both directions reports disconnected; any traffic reports ethernet.
    w.Key("status"), w.String(s.NetSentBytesPerSec == 0 && s.NetReceivedBytesPerSec == 0 ? "disconnected" : "ethernet");
    w.Key("uploadSpeed"), w.Double(std::round(s.NetSentBytesPerSec / 1024.0));
    w.Key("downloadSpeed"), w.Double(std::round(s.NetReceivedBytesPerSec / 1024.0));
  });
  return objects;
}

void OnlineRenewDashboardHandler::PushUsageData() {
  // Nothing is pushed without a view, a monitor, an engine view or a loaded engine API.
  if (!webView_ || !monitor_ || !webView_->GetWebView() || !uikit::wke::Ready()) return;
  const uikit::wke::Api& api = uikit::wke::Get();
  jsExecState es = api.wkeGlobalExec(webView_->GetWebView());
  if (!es) return;
  const HardwareUsageSnapshot snapshot = monitor_->GetSnapshot();
  // Timestamps are milliseconds since the epoch of the system clock.
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(platform::Clock().SystemNow().time_since_epoch()).count();
  // For each object, the global function is looked up, the text is parsed with the page's own
  // JSON.parse, and the function is called with the result.
  for (const auto& [function, text] : UsageObjects(snapshot, now)) {
    const jsValue global = api.jsGlobalObject(es);
    const jsValue fn = api.jsGet(es, global, function.c_str());
    const jsValue json = api.jsGet(es, global, "JSON");
    const jsValue parse = api.jsGet(es, json, "parse");
    jsValue arg = api.jsString(es, Utf8ToWide(text).c_str());
    jsValue value = api.jsCall(es, parse, json, &arg, 1);
    api.jsCallGlobal(es, fn, &value, 1);
  }
}

void OnlineRenewDashboardHandler::OnBtnAiRenew() {
  // Does nothing when no main-page callback is set.
  if (showMainPage_) showMainPage_();
}

void OnlineRenewDashboardHandler::OnBtnAiRenewHover() {
  // Hovering stops the timer and the animation and shows the solid skin; leaving undoes all three.
  if (host_) platform::KillTimer(host_, kTimerId);
  if (auto* animation = page_ ? page_->FindChildByName2<SAnimateImgWnd>(L"animate_btn_renew") : nullptr) animation->Stop();
  if (SWindow* button = Find(L"btn_ai_renew")) button->SetAttribute(L"skin", L"skin_btn_ai_renew", false);
}

void OnlineRenewDashboardHandler::OnBtnAiRenewLeave() {
  if (host_) platform::SetTimer(host_, kTimerId, kTimerMs, nullptr);
  if (auto* animation = page_ ? page_->FindChildByName2<SAnimateImgWnd>(L"animate_btn_renew") : nullptr) animation->Start();
  if (SWindow* button = Find(L"btn_ai_renew")) button->SetAttribute(L"skin", L"skin_btn_ai_renew_transparent", false);
}

void OnlineRenewDashboardHandler::OnTimer(UINT_PTR id) {
  // Marked unhandled so the timer message still reaches other handlers.
  SetMsgHandled(0);
  if (id != kTimerId) return;
  if (auto* animation = page_ ? page_->FindChildByName2<SAnimateImgWnd>(L"animate_btn_renew") : nullptr) animation->Start();
}

int OnlineRenewDashboardHandler::_HandleEvent(EventArgs* e) {
  // Only events from a btn_ai_renew inside this page are taken; the same name elsewhere is
  // ignored.
  if (!e || !page_ || e->nameFrom != L"btn_ai_renew") return 0;
  if (!e->sender || !e->sender->IsDescendantOf(page_)) return 0;
  void (OnlineRenewDashboardHandler::*handler)() = nullptr;
  switch (e->GetID()) {
    case EVT_CMD: handler = &OnlineRenewDashboardHandler::OnBtnAiRenew; break;
    case EVT_MOUSE_HOVER: handler = &OnlineRenewDashboardHandler::OnBtnAiRenewHover; break;
    case EVT_MOUSE_LEAVE: handler = &OnlineRenewDashboardHandler::OnBtnAiRenewLeave; break;
    // Any other event id is reported as not handled.
    default: return 0;
  }
  return page_routing::RunHandler(e, this, handler);
}

BOOL OnlineRenewDashboardHandler::ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM, LRESULT& result,
                                                       DWORD mapId) {
  return page_routing::TimerMap(msgHandled_, message, wParam, result, mapId, [this](UINT_PTR id) { OnTimer(id); });
}
