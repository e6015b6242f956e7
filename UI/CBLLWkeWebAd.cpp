/*
 * Binds a web view's page functions to one advert panel, loads the advertising module by its full
 * path, and runs each click's CTaskRecommend on the panel's worker pool. Task reports come back
 * through PostAdStatusScript, which queues them on receiver_. On the UI thread, OnAdStatus keeps
 * and runs the status script and passes the state to the status callback. Click arguments flow
 * from the page (adClick, SetBtnUrl) or from the host button into texts_, and StartRecommendTask
 * copies them into the task, so a later click never changes a queued one. The destructor stops the
 * pool before clearing receiver_, and that order keeps late reports away from a destroyed panel.
 */
#include "UI/CBLLWkeWebAd.h"

#include <atomic>
#include <optional>
#include <thread>

#include "Share/Log.h"
#include "UI/CTaskRecommend.h"
#include "Utility/PathText.h"
#include "net/AccountModuleBridge.h"
#include "net/EventReporter.h"
#include "platform/core/Errors.h"
#include "platform/module/Module.h"
#include "toolkit/window/SWindow.h"
#include "uikit/SWkeWebkit.h"
#include "uikit/WkeApi.h"
#include "uikit/WkeBridge.h"

namespace {

// Shared by every panel in the process, so task names stay distinct across panels.
std::atomic<unsigned> g_taskCounter{0};

// Copies at most kMaxTextLength characters, stopping at the first null. A null pointer gives an
// empty text, and a 3000-character text gives its first 2048.
std::wstring Capped(const wchar_t* text) {
  if (!text) return {};
  std::wstring out;
  for (std::size_t i = 0; text[i] && i < CBLLWkeWebAd::kMaxTextLength; ++i) out += text[i];
  return out;
}

// The four arguments of "adClick" and "SetBtnUrl".
struct ClickArgs {
  int adNumber = 0;
  std::wstring texts[3];
};

// Nothing when a text is refused (uikit::PageText): the call then does nothing.
std::optional<ClickArgs> ReadClickArgs(jsExecState es) {
  const uikit::wke::Api& api = uikit::wke::Get();
  ClickArgs args;
  // Argument 0 is read as a number. Arguments 1 to 3 must each pass PageText, and the first
  // refusal drops the whole call, so no click is reported and no arguments are kept.
  args.adNumber = api.jsToInt(es, api.jsArg(es, 0));
  for (int i = 0; i < 3; ++i) {
    std::optional<std::wstring> text = uikit::PageText(es, i + 1);
    if (!text) return std::nullopt;
    args.texts[i] = Capped(text->c_str());
  }
  return args;
}

}  // namespace

// poolLimit_ is declared before pool_, so it is already set when the pool is built with it.
CBLLWkeWebAd::CBLLWkeWebAd(uikit::SWkeWebkit* web)
    : poolLimit_(PoolLimitFor(std::thread::hardware_concurrency())),
      pool_(poolLimit_),
      receiver_(std::make_shared<CMgrMainThreadTask>()) {
  const std::wstring path = ModulePath();
  // An empty path, when the program folder is unknown, skips loading, so the module is never
  // searched for by its bare name.
  module_ = path.empty() ? nullptr : platform::LoadLibraryW(path.c_str());
  if (module_) {
    getManager_ = reinterpret_cast<GetRUVAdvertiseMgrProc>(platform::GetProcAddress(module_, kGetAdvertiseMgrExport));
    getManager2_ = reinterpret_cast<GetRUVAdvertiseMgrProc>(platform::GetProcAddress(module_, kGetAdvertiseMgrExport2));
    releaseManager_ =
        reinterpret_cast<ReleaseRUVAdvertiseMgrProc>(platform::GetProcAddress(module_, kReleaseAdvertiseMgrExport));
    releaseManager2_ =
        reinterpret_cast<ReleaseRUVAdvertiseMgrProc2>(platform::GetProcAddress(module_, kReleaseAdvertiseMgrExport2));
    // Only the second entry pair decides HasModule and is handed to tasks.
    if (!HasModule()) LOG_ERROR(L"CBLLWkeWebAd::CBLLWkeWebAd,adv.dll lacks an entry point,{}", path);
  } else {
    LOG_ERROR(L"CBLLWkeWebAd::CBLLWkeWebAd,adv.dll not loaded,{},{}", path, platform::GetLastError());
  }
  web_ = web;
  if (web_) {
    web_->AddRef();
    // The slot is kept so the destructor can unsubscribe this same one.
    notifySlot_ = SOUI::Subscriber(&CBLLWkeWebAd::OnWkeNotify, this);
    web_->SubscribeEvent(uikit::EVT_WKE_NOTIFY, notifySlot_);
  }
  // Must follow the assignment of web_: without a view nothing is bound, and the page's calls then
  // reach nothing.
  BindPageFunctions();
  adIndex_ = L"1";
}

CBLLWkeWebAd::~CBLLWkeWebAd() {
  // The tasks first: each may still post; then every report still queued goes unrun.
  pool_.StopAll(true);
  // Clearing after StopAll drops whatever the finished tasks queued, because those reports hold a
  // raw pointer to this panel.
  receiver_->ClearAll();
  receiver_.reset();
  if (web_) {
    web_->UnsubscribeEvent(uikit::EVT_WKE_NOTIFY, notifySlot_);
    // The old bindings capture this, so replacing them keeps a late page call from reaching the
    // freed panel.
    if (wkeWebView view = web_->GetWebView()) {
      // The page may still call: its functions answer undefined from now on.
      for (const char* name : {"adClick", "GetWkeInfo", "SetBtnUrl"})
        uikit::WkeBridge::Bind(view, name, [](jsExecState) { return uikit::wke::Get().jsUndefined(); });
    }
    web_->Release();
  }
}

int CBLLWkeWebAd::PoolLimitFor(unsigned hardwareThreads) {
  // 8 threads give 4 and 3 threads give 1. 1 thread, or 0 when the count is unknown, also gives 1.
  return hardwareThreads > 1 ? static_cast<int>(hardwareThreads / 2) : 1;
}

std::wstring CBLLWkeWebAd::ModulePath() {
  std::wstring folder;
  // An empty result means the constructor loads nothing.
  if (!GetModuleDir(folder) || folder.empty()) return {};
  if (folder.back() != L'\\') folder += L'\\';
  return folder + kModuleFileName;
}

// Pre-incrementing the atomic counter makes the first name "adv1" and keeps names unique even when
// two threads ask at once.
std::wstring CBLLWkeWebAd::NextTaskName() { return L"adv" + std::to_wstring(++g_taskCounter); }

std::wstring CBLLWkeWebAd::StatusScript(int adNumber, const std::wstring& text) {
  // The text is cut before quoting, so the script stays bounded. Ad number 3 with "waiting" gives
  // adStatus with one quoted string argument, "3;waiting".
  const std::wstring capped = text.size() > kMaxTextLength ? text.substr(0, kMaxTextLength) : text;
  return L"adStatus(" + uikit::QuoteJsString(std::to_wstring(adNumber) + L";" + capped) + L")";
}

void CBLLWkeWebAd::BindPageFunctions() {
  if (!web_ || !web_->GetWebView()) return;
  const wkeWebView view = web_->GetWebView();
  // Order matters: the click is reported, the arguments are stored, and only then does the task
  // start, copying the stored arguments.
  uikit::WkeBridge::Bind(view, "adClick", [this](jsExecState es) {
    const std::optional<ClickArgs> args = ReadClickArgs(es);
    if (!args) return uikit::wke::Get().jsUndefined();
    ReportClick();
    StoreClickArgs(args->adNumber, args->texts[0], args->texts[1], args->texts[2]);
    StartRecommendTask();
    return uikit::wke::Get().jsUndefined();
  });
  uikit::WkeBridge::Bind(view, "GetWkeInfo", [this](jsExecState es) {
    return uikit::wke::Get().jsString(es, GetInfoText().c_str());
  });
  // Unlike adClick, this only keeps the arguments for OpenAdLinkAndReport. Refused arguments leave
  // the previous ones in place.
  uikit::WkeBridge::Bind(view, "SetBtnUrl", [this](jsExecState es) {
    if (const std::optional<ClickArgs> args = ReadClickArgs(es))
      StoreClickArgs(args->adNumber, args->texts[0], args->texts[1], args->texts[2]);
    return uikit::wke::Get().jsUndefined();
  });
}

std::wstring CBLLWkeWebAd::GetInfoText() const { return infoCallback_ ? infoCallback_() : kDefaultInfo; }

void CBLLWkeWebAd::SetUrl(const std::wstring& url) {
  if (url.empty() || !web_) return;
  web_->SetAttribute(L"url", url);
}

void CBLLWkeWebAd::StoreClickArgs(int adNumber, const std::wstring& text1, const std::wstring& text2,
                                  const std::wstring& text3) {
  adNumber_ = adNumber;
  // Capped again because the host can call this directly with texts of any length. Slots 1 to 3
  // are the ones GetText and StartRecommendTask read.
  texts_[1] = Capped(text1.c_str());
  texts_[2] = Capped(text2.c_str());
  texts_[3] = Capped(text3.c_str());
}

void CBLLWkeWebAd::ReportClick() {
  ReportUsageEvent(L"MainWnd", L"", L"click", {{L"event_type", L"parameter"}, {L"click_position", adIndex_}},
                   L"parameter");
}

bool CBLLWkeWebAd::OnWkeNotify(SOUI::EventArgs* evt) {
  const int code = static_cast<uikit::EventWkeNotify*>(evt)->code;
  // Other codes leave pageLoaded_ as it was, while the show callback sees every code. Returning
  // false lets other subscribers handle the event too.
  if (code == uikit::EventWkeNotify::Loaded) pageLoaded_ = true;
  if (code == uikit::EventWkeNotify::LoadFailed) pageLoaded_ = false;
  if (showCallback_) showCallback_(code);
  return false;
}

void CBLLWkeWebAd::RunScript(const std::wstring& script) {
  // Without a view or a ready wke engine the script is dropped, though callers have already stored
  // it in statusScripts_.
  if (!web_ || !web_->GetWebView() || !uikit::wke::Ready()) return;
  uikit::wke::Get().wkeRunJSW(web_->GetWebView(), script.c_str());
}

void CBLLWkeWebAd::StartRecommendTask() {
  if (!HasModule()) {
    // No module to open the item with: the page learns at once that nothing was opened.
    LOG_ERROR(L"CBLLWkeWebAd::StartRecommendTask,no advertising module,{}", adNumber_);
    // Both reports run at once on the calling thread rather than through receiver_, so the status
    // callback sees 1 and then 2 before this returns.
    OnAdStatus(1, adNumber_, StatusScript(adNumber_, L"finish;打开失败"));
    OnAdStatus(2, adNumber_, std::wstring());
    return;
  }
  auto task = std::make_shared<CTaskRecommend>();
  task->adNumber = adNumber_;
  task->text1 = texts_[1];
  task->text2 = texts_[2];
  task->text3 = texts_[3];
  if (IAccountUser* user = AccountModuleBridge::Instance().GetUser()) {
    const wchar_t* id = user->GetUserId();
    // With no signed-in user, userId stays empty.
    task->userId = Capped(id);
  }
  task->getManager = getManager2_;
  task->releaseManager = releaseManager2_;
  task->panel = this;
  const std::wstring waiting = StatusScript(adNumber_, L"waiting");
  // The waiting script is kept and run before the task is queued, so the page shows it before any
  // report the task posts later.
  statusScripts_[adNumber_] = waiting;
  RunScript(waiting);
  pool_.AddTask(NextTaskName(), task, false);
}

void CBLLWkeWebAd::OnAdStatus(int state, int adNumber, const std::wstring& script) {
  if (state == 1) {
    // A later state 1 for the same number replaces its script. State 0 and other states only reach
    // the status callback.
    statusScripts_[adNumber] = script;
    RunScript(script);
  } else if (state == 2) {
    statusScripts_.erase(adNumber);
  }
  if (statusCallback_) statusCallback_(state);
}

bool PostAdStatusScript(CBLLWkeWebAd* panel, int code, const wchar_t* text, int index) {
  // With no panel or receiver nothing is posted, yet the answer is still true.
  if (!panel || !panel->receiver_) return true;
  // States 0 and 2 pass no text and post an empty script, which OnAdStatus does not use for them.
  std::wstring script = text ? CBLLWkeWebAd::StatusScript(index, Capped(text)) : std::wstring();
  panel->receiver_->PostFunction(
      [panel, code, index, script = std::move(script)](std::uint32_t, std::uint64_t, std::int64_t) {
        panel->OnAdStatus(code, index, script);
        return 0;
      },
      static_cast<std::uint32_t>(code), static_cast<std::uint64_t>(index), 0, false);
  return true;
}

void OpenAdLinkAndReport(CBLLWkeWebAd* panel, const std::wstring& fallbackUrl) {
  if (!panel) return;
  panel->ReportClick();
  // The stored arguments are used only once the page has loaded. Before that the fallback address
  // opens instead, and an empty one opens nothing, though the click is still reported.
  if (panel->IsPageLoaded()) {
    panel->StartRecommendTask();
    return;
  }
  if (!fallbackUrl.empty()) uikit::OpenInShell(fallbackUrl);
}

bool ApplyBottomAdNotify(SOUI::SWindow* view, int code) {
  if (!view) return false;
  // Codes other than Loaded and LoadFailed change nothing.
  if (code == uikit::EventWkeNotify::Loaded) {
    view->SetVisible(true, true);
    view->Invalidate();
  } else if (code == uikit::EventWkeNotify::LoadFailed) {
    view->SetVisible(false, true);
    view->Invalidate();
  }
  return false;
}
