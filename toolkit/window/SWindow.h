#pragma once
// SWindow: one window of a host's window tree (a DirectUI window: no native window of its own).
//
// - Tree: a parent, children in z-order (the last child is drawn last and hit first), find by
//   name or id at any depth or to a given depth (depth 1: children only).
// - Creation from XML: CreateChildren makes a window for each element by its class name through
//   the application's class factory (an unknown name gives a plain "window", logged), applies
//   its attributes with the loading flag set and creates its children; the element's own text
//   (trimmed) is its window text unless a "text" attribute gives one. <include src="TYPE:NAME"/>
//   puts the children of the named layout's root in its place (a cycle of includes is refused
//   and logged).
// - Attributes by name (case-insensitive), see SetAttribute. Results: S_OK (taken; the window
//   has been redrawn or laid out again as needed), S_FALSE (taken, nothing to redo), E_FAIL (not
//   an attribute of this class), E_INVALIDARG (a bad value; the old value stays).
// - State bits (WndState_*) pick the skin frame: disabled 3, pushed 2, hover 1, else 0; a
//   checked window adds 4 when its skin has 8 frames.
// - Geometry: GetWindowRect is in host client coordinates; the client rectangle is the window
//   rectangle less "margin" (where "ncskin" draws); children and text sit inside the client
//   rectangle less "padding".
// - Messages: SSendMessage runs the window's message map (ProcessSwndMessage) directly.
// - Timers (SetTimer) ride on the host window's timers (the process clock); the timeline
//   (RegisterTimelineHandler) calls handlers every 10 ms while any is registered.
// - Lifetime: windows are reference counted. DestroyWindow takes a window out of the tree and
//   drops the tree's reference; a window stays alive while an event or message it raised is
//   still running, so destroying a window from its own handler is safe.
#include <pugixml.hpp>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/window/WindowTypes.h"
#include "toolkit/core/SObject.h"
#include "toolkit/render/IRender.h"
#include "toolkit/res/SSkin.h"
#include "toolkit/window/SEvents.h"
#include "toolkit/window/SLayout.h"

namespace SOUI {

class SHostWnd;

// A window's handle: a number never reused within the process.
using SWND = DWORD;

constexpr DWORD WndState_Normal = 0x00;
constexpr DWORD WndState_Hover = 0x01;
constexpr DWORD WndState_PushDown = 0x02;
constexpr DWORD WndState_Check = 0x04;
constexpr DWORD WndState_Invisible = 0x08;
constexpr DWORD WndState_Disable = 0x10;

// Windows messages the toolkit uses that the window system does not define.
constexpr UINT WM_MOUSEHOVER = 0x02A1;
constexpr UINT WM_DPICHANGED = 0x02E0;
// A window's own notice that a child changed its layout-relevant attributes.
constexpr UINT UM_RELAYOUT = WM_USER + 0x7F00;

// Relations for GetWindow.
enum { GSW_FIRSTCHILD = 0, GSW_LASTCHILD, GSW_PREVSIBLING, GSW_NEXTSIBLING, GSW_PARENT };

class ITimelineHandler {
 public:
  virtual ~ITimelineHandler() = default;
  virtual void OnNextFrame() = 0;
};

class SWindow : public SObject {
  SOUI_CLASS_NAME(SObject, L"window")
 public:
  static int GetClassType() { return Window; }
  int GetObjectType() const override { return Window; }

  SWindow();
  SWindow(const SWindow&) = delete;
  SWindow& operator=(const SWindow&) = delete;

  // ---- Identity ----
  SWND GetSwnd() const { return swnd_; }
  // The live window of a handle (null when it was destroyed).
  static SWindow* GetWindowFromSwnd(SWND swnd);
  int GetID() const { return id_; }
  void SetID(int id) { id_ = id, ownId_ = true; }
  const std::wstring& GetName() const { return name_; }
  void SetName(const std::wstring& name) { name_ = name; }
  ULONG_PTR GetUserData() const { return userData_; }
  ULONG_PTR SetUserData(ULONG_PTR data);

  // ---- Tree ----
  SWindow* GetParent() const { return parent_; }
  SWindow* GetRoot();
  SWindow* GetWindow(int relation) const;
  const std::vector<SWindow*>& GetChildren() const { return children_; }
  std::size_t GetChildrenCount() const { return children_.size(); }
  // Inserts after `after` (null: first; the default: last, on top). The tree takes over the
  // caller's reference.
  void InsertChild(SWindow* child, SWindow* after = kLast);
  // Takes the child out of the tree without destroying it; the caller gets the tree's reference.
  bool RemoveChild(SWindow* child);
  bool DestroyChild(SWindow* child);
  void DestroyAllChildren();
  // Takes the window out of its parent and drops the tree's reference.
  bool DestroyWindow();
  bool IsDestroyed() const { return destroyed_; }
  void BringWindowToTop();
  // depth -1: any depth; 1: children only.
  SWindow* FindChildByName(const std::wstring& name, int depth = -1) const;
  SWindow* FindChildByID(int id, int depth = -1) const;
  template <class T>
  T* FindChildByName2(const std::wstring& name, int depth = -1) const {
    return sobj_cast<T>(FindChildByName(name, depth));
  }
  template <class T>
  T* FindChildByID2(int id, int depth = -1) const {
    return sobj_cast<T>(FindChildByID(id, depth));
  }
  bool IsDescendantOf(const SWindow* ancestor) const;

  // ---- Host ----
  SHostWnd* GetContainer() const;
  HWND GetHostHwnd() const;
  // Given by the host to its root; children find it through their parent.
  void SetContainer(SHostWnd* host) { host_ = host; }

  // ---- Creation from XML ----
  bool InitFromXml(pugi::xml_node node) override;
  // Creates a window for each element child of the node (see the header comment).
  bool CreateChildren(pugi::xml_node parentNode);
  // The same from XML text: a document whose root element's children are made (an <include>
  // root or any other element). Returns the first window made, or null.
  SWindow* CreateChildrenFromXmlText(const std::wstring& xml);
  // True while attributes are being applied from XML.
  bool IsLoading() const { return loading_ > 0; }

  // ---- Attributes ----
  HRESULT SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) override;
  HRESULT SetAttribute(const std::wstring& name, const std::wstring& value) { return SetAttribute(name, value, false); }
  // The last value given to an attribute the window keeps as text (empty when never set).
  std::wstring GetAttribute(const std::wstring& name) const;

  // ---- State ----
  DWORD GetState() const { return state_; }
  // Adds and removes bits; raises EventSwndStateChanged when they changed; redraws when update.
  DWORD ModifyState(DWORD add, DWORD remove, bool update = false);
  bool IsVisible(bool checkParents = false) const;
  void SetVisible(bool visible, bool update = true);
  bool IsDisabled(bool checkParents = false) const;
  void EnableWindow(bool enable, bool update = true);
  bool IsChecked() const { return (state_ & WndState_Check) != 0; }
  void SetCheck(bool check);
  // Whether a hidden window keeps its place in a linear or grid layout ("display"="0").
  bool IsDisplay() const { return display_; }
  bool IsFloat() const { return float_; }
  bool IsMsgTransparent() const { return msgTransparent_; }
  bool IsFocusable() const { return focusable_; }
  bool IsTrackMouseEvent() const { return trackMouseEvent_; }
  // Skin frame for the state bits.
  int StateToSkinIndex(DWORD state, const ISkinObj* skin) const;

  // ---- Geometry and layout ----
  const CRect& GetWindowRect() const { return rcWindow_; }
  // Scrolling windows take their scroll bars off the client rectangle.
  virtual CRect GetClientRect() const;
  // The frame ("margin") in pixels at the window's scale.
  CRect GetMarginRect() const { return margin_.toPixelRect(scale_); }
  // The room children and text use: the client rectangle less padding (a scroll view gives its
  // scrolled view area instead).
  virtual CRect GetChildrenLayoutRect() const;
  // The "padding" of the window at its scale, in pixels per side.
  CRect GetPaddingRect() const { return padding_.toPixelRect(scale_); }
  // Places the window (host client coordinates) and lays its children out.
  void Move(const CRect& rc);
  // Moves to (x, y) keeping the size, or to (x, y, cx, cy); the window leaves its parent's
  // layout ("float") from then on.
  void Move(int x, int y, int cx = -1, int cy = -1);
  SLayoutParam& GetLayoutParam() { return layoutParam_; }
  ILayout* GetLayout() const { return layout_.get(); }
  // The size the window wants within the limits (-1: none): fixed sizes as given, wrap-content
  // sizes from its content (children, text, skin) plus padding and margin.
  virtual CSize GetDesiredSize(int widthLimit, int heightLimit);
  // The content's size without padding and margin (text and children by default).
  virtual CSize MeasureContent(int widthLimit, int heightLimit);
  // Asks for a new layout of this window's parent (done at the next paint, or at UpdateLayout).
  void RequestRelayout();
  // Lays out now whatever asked for it below this window.
  void UpdateLayout();
  bool IsLayoutDirty() const { return layoutDirty_; }
  virtual void UpdateChildrenPosition();
  int GetScale() const { return scale_; }
  // Sets the scale of this window and every window below, and lays them out again.
  void SetScale(int scale);
  // A layout size in pixels at the window's scale.
  int ToPixels(const SLayoutSize& size) const { return size.toPixelSize(scale_); }

  // ---- Painting ----
  void Invalidate();
  void InvalidateRect(const CRect& rc);
  // Draws this window and its children inside the clip (host client coordinates).
  void RedrawRegion(IRenderTarget* rt, const CRect& clip);
  // How many times OnPaint ran (for tests of dirty-region painting).
  unsigned GetPaintCount() const { return paintCount_; }
  ISkinObj* GetSkin() const { return skin_; }
  ISkinObj* GetNcSkin() const { return ncSkin_; }
  COLORREF GetBkgndColor() const { return colorBkgnd_; }
  COLORREF GetTextColor() const { return colorText_; }
  IFont* GetFont();
  BYTE GetAlpha() const { return alpha_; }

  // ---- Text ----
  // The text as shown (translated, "@string/" resolved) or as given.
  std::wstring GetWindowText(bool raw = false) const;
  void SetWindowText(const std::wstring& text);
  const std::wstring& GetToolTipText() const { return tip_; }
  void SetToolTipText(const std::wstring& tip) { tip_ = tip; }
  UINT GetTextAlign() const { return textAlign_; }
  bool IsDotted() const { return dotted_; }
  // "round" corner radii and "margin" in pixels at the window's scale.
  CPoint GetRoundRadius() const { return round_; }
  CRect GetMarginPixels() const { return margin_.toPixelRect(scale_); }
  // The DT_ format the window draws its text with (alignment, single line or word breaks, and
  // DT_NOPREFIX under the attribute "noPrefix": an "&" shows as itself, no mnemonic mark).
  UINT GetTextFormat() const;

  // ---- Focus and capture ----
  void SetFocus();
  void KillFocus();
  bool IsFocused() const;
  SWND SetCapture();
  bool ReleaseCapture();
  bool IsCapturing() const;

  // ---- Messages ----
  LRESULT SSendMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0, BOOL* handled = nullptr);
  // The message map: true when handled (result in *result). Derived classes handle their own
  // messages and pass the rest to their base.
  virtual BOOL ProcessSwndMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result);
  // Inside a message handler: mark the current message handled or not.
  void SetMsgHandled(BOOL handled) { msgHandled_ = handled; }
  BOOL IsMsgHandled() const { return msgHandled_; }

  // ---- Events ----
  SEventSet* GetEventSet() { return &events_; }
  bool SubscribeEvent(int id, const SlotPtr& slot) { return events_.SubscribeEvent(id, slot); }
  bool UnsubscribeEvent(int id, const SlotPtr& slot) { return events_.UnsubscribeEvent(id, slot); }
  // Runs the subscribers, then (unhandled, bubbling) the host's event map. True when handled.
  virtual bool FireEvent(EventArgs& evt);
  bool FireCommand();

  // ---- Timers and timeline ----
  // Timer ids are per window (0-255). The window gets WM_TIMER (wParam: the id).
  bool SetTimer(int id, UINT elapseMs);
  void KillTimer(int id);
  bool RegisterTimelineHandler(ITimelineHandler* handler);
  bool UnregisterTimelineHandler(ITimelineHandler* handler);

  // ---- Hit testing ----
  // The deepest shown, enabled window under the point (host client coordinates); this window
  // when no child takes it; null when the point is outside.
  SWindow* SwndFromPoint(CPoint pt, bool includeMsgTransparent = false);
  // Whether a press on the window is its own. A plain "window", "text" or "img" takes none
  // unless it has a command id or takes the focus (as a static control without SS_NOTIFY): a
  // press on it inside a caption goes to the caption, which drags the host. Every other class
  // takes its presses.
  virtual bool TakesClicks() const;

 protected:
  ~SWindow() override;
  void OnFinalRelease() override;

  // Message handlers (points in host client coordinates).
  virtual void OnPaint(IRenderTarget* rt);
  virtual void OnNcPaint(IRenderTarget* rt);
  virtual void OnLButtonDown(UINT flags, CPoint pt);
  virtual void OnLButtonUp(UINT flags, CPoint pt);
  virtual void OnMouseMove(UINT flags, CPoint pt) { (void)flags, (void)pt; }
  virtual void OnMouseHover(UINT flags, CPoint pt);
  virtual void OnMouseLeave();
  virtual void OnSetFocus() { Invalidate(); }
  virtual void OnKillFocus() { Invalidate(); }
  virtual void OnKeyDown(UINT vk, UINT repeat, UINT flags) { (void)vk, (void)repeat, (void)flags, SetMsgHandled(FALSE); }
  virtual void OnTimer(int id) { (void)id; SetMsgHandled(FALSE); }
  // Creation from XML offers each child element here first: a class that keeps some elements
  // as data of its own (a list's items, a tile view's item template) takes them and answers
  // true, and no window is made for them.
  virtual bool OnChildNode(pugi::xml_node node) { (void)node; return false; }
  // The window was placed (after its rectangle changed).
  virtual void OnSize(CSize size) { (void)size; }
  // The window is being destroyed (still in its tree and host; its children not yet gone).
  virtual void OnDestroying() {}
  // The window's scale changed (its skins are already those of the new scale). Not called when a
  // window is given the scale it already has.
  virtual void OnScaleChanged(int scale) { (void)scale; }
  virtual void OnStateChanged(DWORD oldState, DWORD newState);
  // Text drawing within rc with the window's format.
  virtual void DrawText(IRenderTarget* rt, const std::wstring& text, CRect& rc, UINT format);

 private:
  friend class SHostWnd;
  static inline SWindow* const kLast = reinterpret_cast<SWindow*>(~std::uintptr_t(0));

  HRESULT ApplyClass(const std::wstring& className);
  void ApplyDefaultAttributes();
  bool CreateChildrenImpl(pugi::xml_node parentNode, std::set<std::wstring>& includes);
  bool InitImpl(pugi::xml_node node, std::set<std::wstring>& includes);
  void MarkLayoutDirty();
  void PaintSelf(IRenderTarget* rt, const CRect& clip);
  void ApplyScale(int scale);
  void OnDestroy();
  void ResolveSkins();

  SWND swnd_;
  int id_ = 0;
  bool ownId_ = false;  // the id came from an "id" attribute (not only from the name table)
  std::wstring name_;
  ULONG_PTR userData_ = 0;
  SWindow* parent_ = nullptr;
  std::vector<SWindow*> children_;
  SHostWnd* host_ = nullptr;
  bool destroyed_ = false;
  int loading_ = 0;
  std::vector<std::pair<std::wstring, std::wstring>> attrs_;  // text attributes as last given

  DWORD state_ = WndState_Normal;
  bool display_ = true;
  bool float_ = false;
  bool msgTransparent_ = false;
  bool focusable_ = false;
  bool trackMouseEvent_ = false;
  bool cache_ = false;
  bool cacheDirty_ = true;
  SAutoRefPtr<IRenderTarget> cacheRt_;

  CRect rcWindow_;
  SLayoutRect margin_;
  SLayoutRect padding_;
  SLayoutParam layoutParam_;
  std::unique_ptr<ILayout> layout_;
  bool layoutDirty_ = true;
  int scale_ = 100;

  std::wstring skinNameGiven_, ncSkinName_;
  SAutoRefPtr<ISkinObj> skin_, ncSkin_;
  COLORREF colorBkgnd_ = CR_INVALID;
  CPoint round_;  // corner radii of the background colour
  COLORREF colorText_ = CR_INVALID;
  std::wstring fontDesc_;
  UINT textAlign_ = 0;  // DT_LEFT | DT_TOP
  bool dotted_ = false;
  bool multiLines_ = false;
  bool noPrefix_ = false;
  BYTE alpha_ = 255;
  std::wstring text_;
  std::wstring tip_;
  std::wstring cursor_;
  unsigned paintCount_ = 0;

  SEventSet events_;
  BOOL msgHandled_ = TRUE;
};

// Registers the toolkit's window classes ("window", "caption", "text", "button", "img") with the
// application's class factory.
void RegisterBuiltinWindows();

}  // namespace SOUI
