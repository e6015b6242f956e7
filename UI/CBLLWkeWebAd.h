#pragma once
// CBLLWkeWebAd: the advert panel over one web view ("wkeWebkit"). The page calls three functions
// bound for this view only (uikit::WkeBridge):
//   adClick(n, t1, t2, t3)   reports the click (usage event "click", "click_position" = the ad
//                            index text), keeps the arguments and starts a CTaskRecommend;
//   GetWkeInfo()             the information callback's text, else kDefaultInfo;
//   SetBtnUrl(n, t1, t2, t3) keeps the arguments for the host's own advert button.
// The panel answers with "adStatus('<n>;<text>')" in the page: "waiting" when a task starts, the
// advertising module's texts, then "finish;打开成功" or "finish;打开失败". Texts are quoted with
// QuoteJsString and cut to kMaxTextLength characters.
//
// The advertising module is "adv.dll" in the program's folder, loaded by its full path (never
// from the current folder) and kept loaded. Without the module or its second entry pair no task
// starts: the page is told "finish;打开失败" at once and the status callback gets 1, then 2.
//
// Tasks run on the panel's own pool (half the hardware threads, at least one) and report
// through a CMgrMainThreadTask to the UI thread (the dispatcher's window). The destructor waits
// for the running tasks, then drops every report still queued: nothing reaches a destroyed
// panel.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "Share/MainThreadDispatcher.h"
#include "Share/WorkerThreadPool.h"
#include "UI/IAdvertiseModule.h"
#include "platform/core/WinTypes.h"
#include "toolkit/window/SEvents.h"

namespace uikit {
class SWkeWebkit;
}
namespace SOUI {
class SWindow;
class EventArgs;
}

class CBLLWkeWebAd {
 public:
  static constexpr const wchar_t* kModuleFileName = L"adv.dll";
  static constexpr const wchar_t* kDefaultInfo = L"{\"width\": 720, \"height\": 180, \"index\": 1 }";
  static constexpr std::size_t kMaxTextLength = 2048;

  explicit CBLLWkeWebAd(uikit::SWkeWebkit* web);
  virtual ~CBLLWkeWebAd();
  CBLLWkeWebAd(const CBLLWkeWebAd&) = delete;
  CBLLWkeWebAd& operator=(const CBLLWkeWebAd&) = delete;

  void SetShowCallback(std::function<void(int)> callback) { showCallback_ = std::move(callback); }
  void SetInfoCallback(std::function<std::wstring()> callback) { infoCallback_ = std::move(callback); }
  void SetStatusCallback(std::function<void(int)> callback) { statusCallback_ = std::move(callback); }
  void SetAdIndex(const std::wstring& index) { adIndex_ = index; }
  // Loads the page (the view's "url" attribute); an empty URL does nothing.
  void SetUrl(const std::wstring& url);

  // A task's report on the UI thread: 1 keeps the script for the ad number and runs it in the
  // page, 2 drops the number's script; then the status callback gets the state.
  virtual void OnAdStatus(int state, int adNumber, const std::wstring& script);

  // The page's calls and the host button's work.
  void StoreClickArgs(int adNumber, const std::wstring& text1, const std::wstring& text2, const std::wstring& text3);
  void StartRecommendTask();
  void ReportClick();
  bool OnWkeNotify(SOUI::EventArgs* evt);
  std::wstring GetInfoText() const;

  // "adStatus('<n>;<text>')" with the text quoted and cut.
  static std::wstring StatusScript(int adNumber, const std::wstring& text);
  // The pool's limit for a hardware thread count: half of it, at least 1.
  static int PoolLimitFor(unsigned hardwareThreads);
  // Where the module is loaded from: the program's folder and kModuleFileName.
  static std::wstring ModulePath();
  // The name the next task gets: "adv" and a process-wide counter from 1.
  static std::wstring NextTaskName();

  bool IsPageLoaded() const { return pageLoaded_; }
  bool HasModule() const { return getManager2_ && releaseManager2_; }
  int GetAdNumber() const { return adNumber_; }
  const std::wstring& GetText(int i) const { return texts_[i]; }
  const std::map<int, std::wstring>& GetStatusScripts() const { return statusScripts_; }
  const std::wstring& GetAdIndex() const { return adIndex_; }
  int GetPoolLimit() const { return poolLimit_; }
  WorkerThreadPool& GetPool() { return pool_; }

 private:
  friend bool PostAdStatusScript(CBLLWkeWebAd* panel, int code, const wchar_t* text, int index);
  void RunScript(const std::wstring& script);
  void BindPageFunctions();

  int adNumber_ = 0;
  std::wstring texts_[4];
  uikit::SWkeWebkit* web_ = nullptr;
  std::function<void(int)> showCallback_;
  std::function<std::wstring()> infoCallback_;
  std::function<void(int)> statusCallback_;
  int poolLimit_;
  WorkerThreadPool pool_;
  std::shared_ptr<CMgrMainThreadTask> receiver_;
  bool pageLoaded_ = false;
  std::map<int, std::wstring> statusScripts_;
  std::wstring adIndex_ = L"1";
  HMODULE module_ = nullptr;
  GetRUVAdvertiseMgrProc getManager_ = nullptr;
  GetRUVAdvertiseMgrProc getManager2_ = nullptr;
  ReleaseRUVAdvertiseMgrProc releaseManager_ = nullptr;
  ReleaseRUVAdvertiseMgrProc2 releaseManager2_ = nullptr;
  SOUI::SlotPtr notifySlot_;
};

// Queues a report to the panel's UI thread (any thread; never waits): the state, the ad number
// and, with a text, the status script. Always true.
bool PostAdStatusScript(CBLLWkeWebAd* panel, int code, const wchar_t* text, int index);

// The host's own advert button: reports the click; with the page loaded starts a task with the
// page's last arguments, else opens the fallback address (http/https only) with the shell.
void OpenAdLinkAndReport(CBLLWkeWebAd* panel, const std::wstring& fallbackUrl);

// The main window's bottom bar advert view: shown (and redrawn) on 1, hidden on 2, unchanged on
// other codes. False: the event stays unhandled for other subscribers.
bool ApplyBottomAdNotify(SOUI::SWindow* view, int code);
