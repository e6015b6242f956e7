#pragma once
// "wkeWebkit": the web view. The control owns one engine view (uikit/WkeApi.h): it makes it
// when the control is created from its layout, feeds it size, mouse, keys and focus, paints the
// view's DIB into the control and turns the engine's callbacks into EventWkeNotify on the
// control and message 1158 (wParam 0 loaded, -9999 failed, -9998 timed out; lParam the control)
// to the host window. A load watchdog stops a page that has not finished after 3,100 ticks of
// the host's timeline (10 ms each), except for empty or "file:///" URLs.
//
// The engine scale factor is the screen's scale over the control's (screen 150 %, control
// 100 %: engine pixels are 1.5 control pixels).
#include <cstdint>
#include <map>
#include <string>

#include "platform/module/Wke.h"
#include "toolkit/res/SLayoutSize.h"
#include "toolkit/window/SWindow.h"

namespace uikit {

constexpr int EVT_WKE_NOTIFY = 32071414;
constexpr UINT UM_WKE_LOAD_RESULT = WM_USER + 134;  // 1158
constexpr int kWkeLoadFailed = -9999;
constexpr int kWkeLoadTimedOut = -9998;

SOUI_EVENT_CLASS(EventWkeNotify, EVT_WKE_NOTIFY, L"on_wkenotify")
  enum NotifyNum { NewView = 0, Loaded = 1, LoadFailed = 2, LoadBegin = 3, LoadEnd = 4, Painted = 5, UrlChanged = 6,
                   TimedOut = 7 };
  int code = 0;
  const char* url = nullptr;  // code 3 only
  wkeNetJob job = nullptr;  // code 3 only
SOUI_EVENT_END

// Starts the engine (once, on the UI thread, before the first web view): LoadWkeApi, high-DPI
// support, the screen scale. UninitWkeEngine shuts it down.
void InitWkeEngine();
void UninitWkeEngine();
// The screen scale InitWkeEngine took (LOGPIXELSX x 100 / 96).
int WkeScreenScale();

class SWkeWebkit : public SOUI::SWindow, public SOUI::ITimelineHandler {
  SOUI_CLASS_NAME(SOUI::SWindow, L"wkeWebkit")
 public:
  SWkeWebkit();

  using SOUI::SWindow::SetAttribute;
  HRESULT SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) override;
  void OnNextFrame() override;  // the watchdog
  BOOL ProcessSwndMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
  SOUI::CSize GetDesiredSize(int widthLimit, int heightLimit) override;

  void LoadUrl();
  void LoadHtml();
  void LoadFile();
  static SWkeWebkit* FromWebView(wkeWebView view);
  SOUI::CSize GetContentSize();
  void EnableLoadWatchdog(bool enable) { watchdogEnabled_ = enable; }
  void AttachHostWnd();
  void DetachHostWnd();
  void ShowDevTools();
  std::wstring GetUrl() const { return url_; }
  void SetCaptionHeight(int height);
  void FireWkeNotify(int code, const char* url = nullptr, wkeNetJob job = nullptr);

  // The cursor query: the system cursor (IDC_*) for the engine's cursor kind under the mouse.
  int QueryCursor();
  static int CursorForKind(int kind);
  // The dialog-code query: every key goes to the control.
  UINT GetDlgCode() const { return 0xFFFF; }

  wkeWebView GetWebView() const { return view_; }
  double EngineScaleFactor() const;
  bool IsCreated() const { return view_ != nullptr; }
  // What the last paint did: 0 nothing, 1 blended with the style's alpha, 2 blended 1:1, 3 scaled.
  int LastPaintPath() const { return lastPaintPath_; }
  std::uint64_t WatchdogTicks() const { return watchdogTicks_; }
  bool WatchdogArmed() const { return watchdogArmed_; }
  bool IsTimelineRegistered() const { return timelineRegistered_; }
  // The input-method forms the last WM_IME_STARTCOMPOSITION computed: position and area.
  SOUI::CPoint ImePosition() const { return imePosition_; }
  SOUI::CRect ImeArea() const { return imeArea_; }

 protected:
  ~SWkeWebkit() override;
  void OnInitFinished(pugi::xml_node node) override;
  void OnPaint(SOUI::IRenderTarget* rt) override;
  void OnSize(SOUI::CSize size) override;
  void OnScaleChanged(int scale) override;
  void OnDestroying() override;

 private:
  bool Create();
  void Destroy();
  // The engine view's size: the client rectangle times the engine scale factor.
  void ResizeView();
  void ArmWatchdog();
  void PostToHost(int value);
  void RegisterTimeline();
  BOOL OnMouse(UINT msg, WPARAM wParam, LPARAM lParam);

  static void OnLoadUrlFail(wkeWebView view, void* param, const char* url, wkeNetJob job);
  static void OnLoadingFinish(wkeWebView view, void* param, const wkeString url, wkeLoadingResult result,
                              const wkeString reason);
  static wkeWebView OnCreateView(wkeWebView view, void* param, wkeNavigationType type, const wkeString url,
                                 const wkeWindowFeatures* features);
  static void OnPaintUpdated(wkeWebView view, void* param, HDC dc, int x, int y, int cx, int cy);
  static bool OnLoadUrlBegin(wkeWebView view, void* param, const char* url, wkeNetJob job);
  static void OnLoadUrlEnd(wkeWebView view, void* param, const char* url, wkeNetJob job, void* buffer, int length);
  static void OnUrlChanged(wkeWebView view, void* param, const wkeString url);

  wkeWebView view_ = nullptr;
  std::wstring url_;
  std::wstring html_;
  std::wstring file_;
  bool changeLoad_ = false;
  int corner_ = 0;
  bool dragging_ = false;
  SOUI::SLayoutSize captionHeight_;
  bool watchdogEnabled_ = true;
  std::uint64_t watchdogTicks_ = 0;
  bool watchdogArmed_ = false;
  bool watchdogFired_ = false;

  bool timelineRegistered_ = false;
  bool createTried_ = false;
  int lastPaintPath_ = 0;
  SOUI::CPoint imePosition_;
  SOUI::CRect imeArea_;
};

}  // namespace uikit
