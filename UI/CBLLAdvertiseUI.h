#pragma once
// The advertising module's binding for one advert web view (the main window's bottom bar).
//
// CBLLAdvertiseMgrLoader loads "adv.dll" by its full path in the program's folder (never from
// the current folder) and looks up its four exports in order. The program cannot run without
// them: a missing module or export shows a system-modal box ("提示", the error text, both through
// the translator) and ends the program with code 0 (ExitProgram, net/ProgramExit.h).
//
// CBLLAdvertiseUI gets the module's manager and registers itself as its callback:
// - ReportAdStatus (any thread): "adStatus(<text as a script string literal>)" travels as a
//   copy-data record of code 20002 (its value the script) sent synchronously to the host
//   window, so the script runs on the UI thread while the text is still alive.
// - BindAdClick: the page function "adClick" of this binding's web view only
//   (uikit::WkeBridge); a call hands the signed-in user to the manager (PrepareAdClick of the
//   ad UI), then opens the item of the three texts when the first is not empty.
// Without a manager registration, the user hand-over and clicks do nothing.
#include <string>

#include "UI/IAdvertiseModule.h"
#include "platform/core/WinTypes.h"
#include "platform/module/Wke.h"
#include "platform/window/WindowTypes.h"

namespace uikit {
class SWkeWebkit;
}

constexpr std::int32_t kCopyDataAdStatusScript = 20002;

class CBLLAdvertiseMgrLoader {
 public:
  CBLLAdvertiseMgrLoader();
  virtual ~CBLLAdvertiseMgrLoader();
  CBLLAdvertiseMgrLoader(const CBLLAdvertiseMgrLoader&) = delete;
  CBLLAdvertiseMgrLoader& operator=(const CBLLAdvertiseMgrLoader&) = delete;

  // Does not return when the module or an export is missing.
  void Load();
  IBLLAdvertiseMgr* GetManager() const { return getManager_ ? getManager_() : nullptr; }
  IBLLAdvertiseMgr* GetManager2() const { return getManager2_ ? getManager2_() : nullptr; }
  GetRUVAdvertiseMgrProc GetManager2Proc() const { return getManager2_; }
  ReleaseRUVAdvertiseMgrProc2 GetRelease2Proc() const { return releaseManager2_; }

 private:
  HMODULE module_ = nullptr;
  GetRUVAdvertiseMgrProc getManager_ = nullptr;
  GetRUVAdvertiseMgrProc getManager2_ = nullptr;
  ReleaseRUVAdvertiseMgrProc releaseManager_ = nullptr;
  ReleaseRUVAdvertiseMgrProc2 releaseManager2_ = nullptr;
};

class CBLLAdvertiseUI;

// What the binding's owner does before a click reaches the manager (the bottom bar hands over
// the signed-in user).
class IBLLAdvertiseUI {
 public:
  virtual void PrepareAdClick(CBLLAdvertiseUI* advertiseUI) = 0;

 protected:
  ~IBLLAdvertiseUI() = default;
};

class CBLLAdvertiseUI : public IBLLAdvertiseMgrInterface {
 public:
  CBLLAdvertiseUI();
  explicit CBLLAdvertiseUI(uikit::SWkeWebkit* webView);
  virtual ~CBLLAdvertiseUI();
  CBLLAdvertiseUI(const CBLLAdvertiseUI&) = delete;
  CBLLAdvertiseUI& operator=(const CBLLAdvertiseUI&) = delete;

  void ReportAdStatus(const wchar_t* text) override;
  virtual void BindAdClick();

  void AttachManager();
  void SetWebView(uikit::SWkeWebkit* webView) { webView_ = webView; }
  void SetHostWnd(HWND hostWnd) { hostWnd_ = hostWnd; }
  void SetAdUI(IBLLAdvertiseUI* adUI) { adUI_ = adUI; }
  uikit::SWkeWebkit* GetWebView() const { return webView_; }
  IBLLAdvertiseMgr* GetManager() const { return manager_; }

  // The page's click: prepare, read three texts, open with a non-empty first one; undefined.
  jsValue OnAdClickScript(jsExecState es);

  // "adStatus('…')" with the text as a script string literal.
  static std::wstring StatusScript(const wchar_t* text);

 private:
  uikit::SWkeWebkit* webView_ = nullptr;
  HWND hostWnd_ = nullptr;
  IBLLAdvertiseUI* adUI_ = nullptr;
  IBLLAdvertiseMgr* manager_ = nullptr;
  CBLLAdvertiseMgrLoader loader_;
};

// The advert view's copy-data receiver (the bottom bar's): only a whole command record (536
// bytes) of this process with code 20002 counts; its value's text runs as script in the view,
// when there is one. Every other code, size or sender is ignored. Always 0. The second form
// takes the sender's process id (the first asks the window system).
LRESULT ReceiveAdStatusCopyData(WPARAM wParam, LPARAM copyData, uikit::SWkeWebkit* adView);
LRESULT ReceiveAdStatusCopyData(WPARAM wParam, LPARAM copyData, DWORD senderProcessId, uikit::SWkeWebkit* adView);
