#pragma once
// SPanel ("panel"): a window with its own skinned scroll bars.
//
// - Each bar has a content length (total), a page (the visible length) and a position in
//   0 .. total - page. A bar shows when its direction is enabled ("sbEnable": "0" none, "1" or
//   "vertical" only vertical, "horizontal", "both"; both by default) and the content is longer
//   than the page. A shown bar takes "sbWidth" (default 12dp) off the client rectangle, at the
//   right or the bottom.
// - The bars draw the scroll-bar skin "sbSkin" (the system "_skin.sys.scrollbar" by default):
//   arrows ("sbArrowSize", default the bar width; 0 for none), the rail and the thumb, each
//   in the state normal, hover, pushed or disabled.
// - Mouse: an arrow scrolls a line ("scrollSpeed", default 20dp), a click on the rail a page
//   towards the point, dragging the thumb follows the pointer. The wheel scrolls three lines
//   per notch vertically (horizontally when there is only a horizontal bar, or for the
//   horizontal wheel); a panel that cannot scroll that way passes the wheel to its parent.
// - Every change of a position goes through OnScroll, which derived windows use to move their
//   content (the panel itself redraws).
#include "toolkit/window/SWindow.h"

namespace SOUI {

// How a scroll request came about (the Windows SB_* codes).
enum ScrollCode : int {
  kSbLineUp = 0,
  kSbLineDown = 1,
  kSbPageUp = 2,
  kSbPageDown = 3,
  kSbThumbTrack = 5,
  kSbTop = 6,
  kSbBottom = 7,
  kSbSetPos = 100,  // code or wheel set the position
};

class SPanel : public SWindow {
  SOUI_CLASS_NAME(SWindow, L"panel")
 public:
  // The parts of a bar, for hit tests and drawing.
  enum SbPart { kSbNone = -1, kSbArrowBack = 0, kSbArrowForward, kSbRailBack, kSbThumb, kSbRailForward };

  SPanel();
  using SWindow::SetAttribute;
  HRESULT SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) override;

  // The window rectangle less margin and the shown bars.
  CRect GetClientRect() const override;

  // ---- Scroll state ----
  // Sets a bar's content length and page; the position is kept within range. Shows or hides
  // the bar as needed (the client rectangle changes then).
  void SetScrollRange(bool vertical, int total, int page);
  int GetScrollTotal(bool vertical) const { return bar(vertical).total; }
  int GetScrollPage(bool vertical) const { return bar(vertical).page; }
  int GetScrollPos(bool vertical) const { return bar(vertical).pos; }
  // The largest position (0 when the content fits).
  int GetScrollMax(bool vertical) const;
  // Moves to pos (clamped); true when the position changed.
  bool SetScrollPos(bool vertical, int pos);
  // Scrolls as a line, page, top or bottom request would; true when the position changed.
  bool Scroll(bool vertical, int code);
  bool HasScrollBar(bool vertical) const { return bar(vertical).shown; }
  bool IsScrollEnabled(bool vertical) const { return vertical ? sbVert_ : sbHorz_; }
  // One line of the arrows, the wheel and line requests ("scrollSpeed"; a list may count rows).
  virtual int GetScrollLine() const { return ToPixels(scrollSpeed_); }
  int GetSbWidth() const { return ToPixels(sbWidth_); }

  // ---- Geometry (host client coordinates) ----
  CRect GetScrollBarRect(bool vertical) const;
  CRect GetSbPartRect(bool vertical, SbPart part) const;
  // The bar and part under the point (kSbNone when none).
  SbPart HitTestScrollBar(CPoint pt, bool* vertical) const;

 protected:
  // A bar's position changed (code: ScrollCode). The panel has redrawn itself.
  virtual void OnScroll(bool vertical, int code, int pos) { (void)vertical, (void)code, (void)pos; }
  // The bars changed what the client rectangle is.
  virtual void OnClientRectChanged() {}

  BOOL ProcessSwndMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
  void OnNcPaint(IRenderTarget* rt) override;
  void OnLButtonDown(UINT flags, CPoint pt) override;
  void OnLButtonUp(UINT flags, CPoint pt) override;
  void OnMouseMove(UINT flags, CPoint pt) override;
  void OnMouseLeave() override;
  // True when the panel took the wheel.
  virtual bool OnMouseWheel(bool horizontalWheel, int delta);
  // True while a scroll-bar gesture (arrow, rail or thumb) holds the mouse.
  bool IsScrollBarDragging() const { return dragPart_ != kSbNone; }

 private:
  struct Bar {
    int total = 0;
    int page = 0;
    int pos = 0;
    bool shown = false;
  };
  Bar& bar(bool vertical) { return vertical ? vert_ : horz_; }
  const Bar& bar(bool vertical) const { return vertical ? vert_ : horz_; }
  CRect ClientWithoutBars() const;
  int ArrowSize() const;
  int PartState(bool vertical, SbPart part) const;
  void SetHoverPart(bool vertical, SbPart part);
  void UpdateBarVisibility();

  Bar vert_, horz_;
  bool sbVert_ = true, sbHorz_ = true;
  SLayoutSize sbWidth_{12, LayoutUnit::dp};
  SLayoutSize sbArrowSize_{-1, LayoutUnit::px};  // -1: the bar width
  SLayoutSize scrollSpeed_{20, LayoutUnit::dp};
  std::wstring sbSkinName_ = L"_skin.sys.scrollbar";
  // The mouse over the bars: the hovered part, and the part a pressed button holds.
  bool hoverVert_ = true;
  SbPart hoverPart_ = kSbNone;
  bool dragVert_ = true;
  SbPart dragPart_ = kSbNone;
  int dragStartPos_ = 0;   // the position when the thumb was taken
  CPoint dragStartPt_;     // where it was taken
};

}  // namespace SOUI
