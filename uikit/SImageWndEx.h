#pragma once
// "imgex": the toolkit's image window plus a picture fetched in the background from a URL or a
// file:/// path. While the picture loads, or when loading fails, the window's skin shows (a
// placeholder); once the picture has arrived it is drawn over the skin, stretched, at its own
// size or tiled by "tile" with the window's filter level.
//
// Loading runs on the control's own one-thread pool as CLoadFile tasks that share the control's
// CASyncBitmap. A finished load posts message 11025 (WPARAM 0, LPARAM the control) to the host
// window; the host hands it to the control it knows (SSendMessage), and the control redraws
// itself only when the LPARAM names it, so an answer meant for a control that is gone, or for
// another one, is dropped. Destroying the control stops and joins its loader first (a running
// download ends within about 100 ms).
//
// "shape"="circle" makes the pictures circular, scaled to the control's desired size (the skin's
// size when it has no picture of its own); "wndShapeChange" then also clips the whole painting
// to the inscribed ellipse. "keepSkinRatio" draws the skin fitted with its own proportions,
// centred (at its own size when the client area is at least as large). Tuning attributes and
// "shape" take effect at the next SetUrl; a scale change fetches the held URL again.
#include <cstdint>
#include <memory>
#include <string>

#include "Share/WorkerThreadPool.h"
#include "toolkit/window/SControls.h"
#include "uikit/CASyncBitmap.h"

namespace SOUI {

class SImageWndEx : public SImageWnd {
  SOUI_CLASS_NAME(SImageWnd, L"imgex")
 public:
  // shapeIsPlain values.
  static constexpr int kShapeCircle = 0;
  static constexpr int kShapePlain = 1;

  SImageWndEx();

  using SImageWnd::SetAttribute;
  // "url" S_OK; "url_toconn", "url_tosend", "url_torecv", "url_retries" S_FALSE; "url_changeLoad",
  // "keepSkinRatio", "wndShapeChange" S_OK; "shape" ("none"/"circle") and "filter"
  // ("none"/"low"/"medium"/"high") S_OK, another value E_FAIL with the setting unchanged. The
  // rest goes to the image window.
  HRESULT SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) override;

  // Starts loading url (UI thread). An empty URL drops the shown picture at once; with
  // "url_changeLoad" on, the URL already held starts nothing.
  void SetUrl(const std::wstring& url);
  const std::wstring& GetUrl() const { return url_; }

  // 11025 with this control as LPARAM redraws it; any other LPARAM is not this control's.
  BOOL ProcessSwndMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

  bool IsKeepSkinRatio() const { return keepSkinRatio_; }
  bool IsWndShapeChange() const { return wndShapeChange_; }
  int GetShapeIsPlain() const { return shapeIsPlain_; }
  bool IsChangeLoad() const { return changeLoad_; }
  std::int32_t GetConnectTimeout() const { return connectTimeoutMs_; }
  std::int32_t GetSendTimeout() const { return sendTimeoutMs_; }
  std::int32_t GetReceiveTimeout() const { return receiveTimeoutMs_; }
  std::int32_t GetRetries() const { return retries_; }
  const std::shared_ptr<CASyncBitmap>& GetHolder() const { return holder_; }
  // How many loads SetUrl has started in this process (the last task's name is the count less one).
  static std::uint64_t GetStartedLoads();

 protected:
  ~SImageWndEx() override;
  void OnPaint(IRenderTarget* rt) override;
  void OnScaleChanged(int scale) override;

 private:
  // Draws the skin's frame fitted with its proportions in the client area.
  void DrawSkinKeepingRatio(IRenderTarget* rt);

  bool keepSkinRatio_ = false;
  bool wndShapeChange_ = false;
  std::shared_ptr<CASyncBitmap> holder_;
  std::unique_ptr<WorkerThreadPool> loaderPool_;
  std::wstring url_;
  int shapeIsPlain_ = kShapePlain;
  bool changeLoad_ = false;
  std::int32_t connectTimeoutMs_ = 30000;
  std::int32_t sendTimeoutMs_ = 30000;
  std::int32_t receiveTimeoutMs_ = 30000;
  std::int32_t retries_ = 3;
};

}  // namespace SOUI
