#pragma once
// SHostWnd: a top-level window of the window system (platform/window) that holds a tree of
// toolkit windows and draws them into its own off-screen surface.
//
// - Layout: a resource "TYPE:NAME" (or XML text given with SetLayoutXml) whose root element
//   ("SOUI") carries the host's attributes (title, width, height or size, margin: the resize
//   border, minsize, resizable, translucent, alpha, name, ...) and whose child "root" is the root
//   window with the whole tree.
// - Create makes the window (WM_CREATE builds the tree from the layout) and then sends it
//   WM_INITDIALOG. With no size given the layout's size is used.
// - Painting: windows invalidate parts of the host; WM_PAINT lays out what asked for it, draws
//   the dirty rectangle only, validates it and hands the surface to the presenter (if one is
//   installed, see SPresenter.h). A translucent host's surface starts transparent, any other
//   opaque white.
// - Input: mouse messages go to the window holding the capture, else to the window under the
//   mouse (hover and leave are tracked, tooltips follow); key messages go through the
//   accelerators, then to the focused window.
// - Messages: ProcessWindowMessage is the host's message map. Derived hosts handle their own
//   messages first and call the base for the rest; a handler that wants a message to go on
//   calls SetMsgHandled(FALSE). Unhandled messages go to DefWindowProcW.
// - Events: an event that no subscriber handled comes to _HandleEvent (the host's event map).
// - Timers of windows and the 10 ms timeline ride on the host's timers.
#include <pugixml.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/window/WindowTypes.h"
#include "toolkit/render/IRender.h"
#include "toolkit/window/SAccelerator.h"
#include "toolkit/window/SMessageLoop.h"
#include "toolkit/window/SToolTip.h"
#include "toolkit/window/SWindow.h"

namespace SOUI {

// The root of a host's tree.
class SRootWindow : public SWindow {
  SOUI_CLASS_NAME(SWindow, L"root")
};

class SHostWnd {
 public:
  explicit SHostWnd(const std::wstring& layoutResId = L"");
  virtual ~SHostWnd();
  SHostWnd(const SHostWnd&) = delete;
  SHostWnd& operator=(const SHostWnd&) = delete;

  // Uses XML text in place of the layout resource.
  void SetLayoutXml(const std::wstring& xml) { layoutXml_ = xml; }
  const std::wstring& GetLayoutId() const { return layoutId_; }

  // Creates the window (hidden unless style has WS_VISIBLE). cx/cy 0: the layout's size.
  // Null when the layout does not load or the window cannot be made.
  HWND Create(HWND owner, DWORD style, DWORD exStyle, int x, int y, int cx, int cy);
  HWND Create(HWND owner = nullptr, int x = 0, int y = 0, int cx = 0, int cy = 0);
  // The host of a window handle (null when the handle is not a live host of this process).
  static SHostWnd* FromHwnd(HWND hwnd);

  HWND m_hWnd = nullptr;
  HWND GetHwnd() const { return m_hWnd; }

  // ---- The tree ----
  SWindow* GetRoot() const { return root_; }
  SWindow* FindChildByName(const std::wstring& name, int depth = -1) const { return root_->FindChildByName(name, depth); }
  SWindow* FindChildByID(int id, int depth = -1) const { return root_->FindChildByID(id, depth); }
  template <class T>
  T* FindChildByName2(const std::wstring& name, int depth = -1) const {
    return root_->FindChildByName2<T>(name, depth);
  }
  // The host's own attributes and the tree from the layout's root element.
  virtual BOOL InitFromXml(pugi::xml_node xmlSoui);
  HRESULT SetHostAttribute(const std::wstring& name, const std::wstring& value);

  // ---- Window calls ----
  BOOL ShowWindow(int cmd);
  BOOL DestroyWindow();
  BOOL MoveWindow(int x, int y, int cx, int cy);
  BOOL SetWindowPos(HWND after, int x, int y, int cx, int cy, UINT flags);
  CRect GetWindowRect() const;
  CRect GetClientRect() const;
  BOOL IsWindow() const;
  BOOL IsWindowVisible() const;
  // Centres the window over `over`, or on the work area of its monitor. A window larger than the
  // work area keeps its caption there: its top at the area's top and, when it is wider, its right
  // edge (the caption's buttons) at the area's right edge.
  void CenterWindow(HWND over = nullptr);
  LRESULT SendMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
  BOOL PostMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
  UINT_PTR SetTimer(UINT_PTR id, UINT elapseMs);
  BOOL KillTimer(UINT_PTR id);

  // ---- Messages ----
  virtual BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                    DWORD msgMapId = 0);
  void SetMsgHandled(BOOL handled) { msgHandled_ = handled; }
  BOOL IsMsgHandled() const { return msgHandled_; }
  // The loop this host's messages run in (the application's main loop; a modal dialog's own).
  virtual SMessageLoop* GetMsgLoop();

  // ---- Events ----
  // The event map for events nobody handled; non-zero when handled here.
  virtual BOOL _HandleEvent(EventArgs* evt) {
    (void)evt;
    return FALSE;
  }
  virtual void OnFireEvent(EventArgs& evt);

  // ---- Painting ----
  IRenderTarget* GetSurface() const { return surface_; }
  // The part waiting to be drawn (host client coordinates).
  const CRect& GetDirtyRect() const { return dirty_; }
  // Lays out and paints the dirty part now (what WM_PAINT does).
  void UpdateWindow();
  // Paints what is dirty, then writes the surface as PNG.
  bool SnapshotToPng(const std::string& path);
  bool IsTranslucent() const { return translucent_; }
  BYTE GetAlpha() const { return alpha_; }
  const std::wstring& GetTitle() const { return title_; }
  CSize GetMinSize() const;
  CRect GetMargin() const { return margin_.toPixelRect(scale_); }
  bool IsResizable() const { return resizable_; }
  // How many frames were painted.
  unsigned GetFrameCount() const { return frames_; }

  // ---- Scale ----
  int GetScale() const { return scale_; }
  // Lays the tree out again at the new scale and sizes the window in proportion.
  void SetScale(int scale, const RECT* suggested = nullptr);

  // ---- Focus, capture, hover ----
  SWND GetFocusSwnd() const { return focus_; }
  void SetFocusSwnd(SWND swnd);
  SWND GetCaptureSwnd() const { return capture_; }
  SWND SetCaptureSwnd(SWND swnd);
  bool ReleaseCaptureSwnd(SWND swnd);
  SWND GetHoverSwnd() const { return hover_; }

  // ---- Timers and timeline ----
  bool SetSwndTimer(SWND swnd, int id, UINT elapseMs);
  void KillSwndTimer(SWND swnd, int id);
  bool RegisterTimelineHandler(ITimelineHandler* handler);
  bool UnregisterTimelineHandler(ITimelineHandler* handler);

  // ---- Tooltip and accelerators ----
  IToolTip* GetToolTip() const { return tooltip_; }
  // Puts another tooltip in the factory's place. The caller takes care of the old one and of
  // the message filters of both; the host no longer hands either back to the factory.
  void SetToolTip(IToolTip* tip) {
    tooltip_ = tip;
    tooltipLoop_ = nullptr;
  }
  SAcceleratorMgr& GetAcceleratorMgr() { return accel_; }

  // ---- Notices from the tree ----
  void OnInvalidateRect(const CRect& rc);
  void OnLayoutRequested();
  void OnSwndRemoved(SWindow* wnd);
  void OnSwndHidden(SWindow* wnd);

  // Timer ids the host keeps for itself (a derived host's own ids stay below them).
  static constexpr UINT_PTR kTimelineTimerId = 0xFFFF0000u;
  static constexpr UINT_PTR kSwndTimerBase = 0xFFFF1000u;
  static constexpr UINT kTimelineMs = 10;

 protected:
  // Called after WM_NCDESTROY: the window is gone (the object stays).
  virtual void OnFinalMessage(HWND hwnd) { (void)hwnd; }
  virtual int OnCreate(const CREATESTRUCTW* cs);
  virtual void OnDestroy();
  virtual void OnSize(UINT kind, CSize size);
  virtual void OnPaintMessage();
  virtual void OnMouseEvent(UINT msg, WPARAM wParam, LPARAM lParam);
  virtual void OnKeyEvent(UINT msg, WPARAM wParam, LPARAM lParam);
  virtual void OnTimer(UINT_PTR id);
  virtual void OnClose();
  // The surface is about to be shown: a derived host may draw over it.
  virtual void OnCommitSurface(IRenderTarget* rt, const CRect& rc) { (void)rt, (void)rc; }

  SAutoRefPtr<SWindow> root_;
  pugi::xml_document layoutDoc_;

 private:
  static LRESULT WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  bool LoadLayout();
  void ResizeSurface(CSize size);
  void PaintDirty();
  void SetHover(SWindow* wnd, CPoint pt);
  void UpdateTooltip(SWindow* wnd);
  void RefreshTooltipText();

  std::wstring layoutId_;
  std::wstring layoutXml_;
  BOOL msgHandled_ = TRUE;
  SAutoRefPtr<IRenderTarget> surface_;
  CRect dirty_;
  unsigned frames_ = 0;
  bool layoutPending_ = false;
  bool painting_ = false;

  // Host attributes.
  std::wstring title_;
  std::wstring name_;
  SLayoutSize width_{0}, height_{0};
  SLayoutRect margin_;
  SLayoutSize minWidth_{0}, minHeight_{0};
  bool resizable_ = false;
  bool translucent_ = false;
  BYTE alpha_ = 255;
  int scale_ = 100;

  SWND focus_ = 0, capture_ = 0, hover_ = 0;
  std::map<UINT_PTR, std::pair<SWND, int>> swndTimers_;
  UINT_PTR nextTimer_ = kSwndTimerBase;
  std::vector<ITimelineHandler*> timeline_;
  bool timelineRunning_ = false;
  IToolTip* tooltip_ = nullptr;
  SMessageLoop* tooltipLoop_ = nullptr;
  TIPID tipId_;
  std::wstring tipText_;  // the text the tooltip was given for tipId_
  SAcceleratorMgr accel_;
};

}  // namespace SOUI
