#pragma once
// SListBoxEx ("listboxEx"): the program's list box, the drop-down list of every "comboboxEx".
//
// Over the toolkit's list box: a picture per item chosen by "imageType" ("icon": frame `icon`
// of "iconSkin"; "check" / "radio": "checkSkin" / "radioSkin" in the row's state; "autoIcon":
// the item's own icon, "iconSize" big), "itemPadding" taken off every row, "interval" pixels
// between rows (painting, hit testing and scrolling all step by height + interval), clipping to
// the "round" corners, "colorHoverText" for the hot row, elision of long texts under "dotted"
// (at the end, or in the middle with "dottedMode"="middle"), the hovered row's text as the
// tooltip, selection on button release under "hotTrack", and a desired size that fits the
// longest text. Message 2024 (wParam: the scale in percent) sets the list's scale.
//
// Its events go to an owner window when it has one (the combo box that made it), else to the
// host as any window's.
#include "toolkit/controls/SListBox.h"

namespace SOUI {

// Sets a window's scale (wParam: percent); sent by a combo box to its list.
constexpr UINT UM_SETSCALE = 2024;
// The language changed; sent by a combo box to its list.
constexpr UINT UM_SETLANGUAGE = 2025;

class SListBoxEx : public SListBox {
  SOUI_CLASS_NAME(SListBox, L"listboxEx")
 public:
  enum ImageType : int { kImageIcon = 0, kImageCheck = 1, kImageRadio = 2, kImageAutoIcon = 3 };

  SListBoxEx();
  ~SListBoxEx() override;
  using SListBox::SetAttribute;
  HRESULT SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) override;

  // Inserts an item with a copy of `icon` (the caller keeps its own); -1 when the index is out
  // of range or the icon cannot be copied.
  int InsertItemWithIcon(int index, const std::wstring& text, const IBitmap* icon, LPARAM data = 0);
  // The item's icon index (0 for an index out of range) and own icon (null when none).
  int GetItemIconIndex(int index) const;
  IBitmap* GetItemIconHandle(int index) const;
  // The picture skin by kind: 0 "iconSkin", 1 "checkSkin", 2 "radioSkin", else none.
  ISkinObj* GetPictureSkin(int kind) const;
  int GetImageType() const { return imageType_; }
  int GetInterval() const { return ToPixels(interval_); }
  int GetItemPitch() const override;
  CSize GetIconSize() const { return CSize(ToPixels(iconW_), ToPixels(iconH_)); }
  CRect GetItemPadding() const;
  COLORREF GetHoverTextColor() const { return colorHoverText_; }
  bool IsHotTrack() const { return hotTrack_; }
  const std::wstring& GetDottedMode() const { return dottedMode_; }

  // The window that gets the list's events first (null: none, the host's event map has them).
  void SetOwner(SWindow* owner) { owner_ = owner; }
  SWindow* GetOwner() const { return owner_; }
  bool FireEvent(EventArgs& evt) override;

  CSize GetDesiredSize(int widthLimit, int heightLimit) override;

 protected:
  void OnPaint(IRenderTarget* rt) override;
  void DrawItem(IRenderTarget* rt, const CRect& rc, int index) override;
  BOOL ProcessSwndMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
  void OnScaleChanged(int scale) override;
  void OnLButtonDown(UINT flags, CPoint pt) override;
  void OnLButtonUp(UINT flags, CPoint pt) override;
  void OnMouseMove(UINT flags, CPoint pt) override;

 private:
  int imageType_ = kImageIcon;
  std::wstring checkSkin_, radioSkin_;
  SLayoutSize padL_, padT_, padR_, padB_;
  SLayoutSize interval_;
  SLayoutSize iconW_, iconH_;
  std::wstring dottedMode_ = L"right";
  COLORREF colorHoverText_ = CR_INVALID;
  SWindow* owner_ = nullptr;
};

// A copy of an icon that the caller owns (null for a null or empty icon).
SAutoRefPtr<IBitmap> CopyIcon(const IBitmap* icon);

}  // namespace SOUI
