#pragma once
// Skins: named pictures that windows draw by state (0 normal, 1 hover, 2 pushed, 3 disabled;
// a skin may have fewer or more states). Skins are made by XML name through the class factory
// from a UI definition's "skin" element:
//
//   <skin>
//     <imglist name="btn_close" src="PNG:BTN_CLOSE" states="4"/>
//     <imgframe name="bg_tip" src="PNG:bg_tip" margin="8,8,8,8"/>
//     <colorrect name="mask" normal="#33333388" hover="#444444"/>
//     <button name="btn_blue" colorBorder="#2F80ED" colorUp="#5AA0FF" colorDown="#2F80ED" cornerSize="4"/>
//     <scrollbar name="sb" src="PNGSYSTEM:SYS_SCROLLBAR" margin="3,3,3,3"/>
//   </skin>
//
// A skin is designed for one scale ("scale", 100 by default); the pools hand out copies
// scaled to a window's scale.
#include <string>
#include <vector>

#include "toolkit/core/SObject.h"
#include "toolkit/render/IRender.h"

namespace SOUI {

class ISkinObj : public SObject {
 public:
  static const wchar_t* GetClassName() { return L"skinobj"; }
  static int GetClassType() { return Skin; }
  const wchar_t* GetObjectClass() const override { return GetClassName(); }
  int GetObjectType() const override { return Skin; }
  bool IsClass(std::wstring_view name) const override { return EqualsNoCase(name, GetClassName()); }

  virtual const std::wstring& GetName() const = 0;
  virtual CSize GetSkinSize() const = 0;
  virtual int GetStates() const = 0;
  virtual int GetScale() const = 0;
  // Draws state `state` into rc. A state beyond the skin's count draws state 0 (and says so in
  // the log, once per skin).
  virtual void DrawByState(IRenderTarget* rt, const CRect& rc, int state, BYTE alpha = 255) const = 0;
  // A copy of this skin for another scale (this skin itself when the scale is its own).
  virtual SAutoRefPtr<ISkinObj> Scale(int scale) const = 0;
};

// What every skin shares: name, states, scale, alpha.
class SSkinObjBase : public ISkinObj {
  SOUI_CLASS_NAME(ISkinObj, L"skinbase")
 public:
  const std::wstring& GetName() const override { return name_; }
  void SetName(const std::wstring& name) { name_ = name; }
  int GetScale() const override { return scale_; }
  int GetStates() const override { return states_; }
  CSize GetSkinSize() const override { return {}; }
  HRESULT SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) override;
  void DrawByState(IRenderTarget* rt, const CRect& rc, int state, BYTE alpha = 255) const override;
  SAutoRefPtr<ISkinObj> Scale(int scale) const override;

 protected:
  virtual void OnDraw(IRenderTarget* rt, const CRect& rc, int state, BYTE alpha) const = 0;
  // A new skin of the same class and settings; OnScaleTo then adapts it.
  virtual SSkinObjBase* Clone() const = 0;
  virtual void OnScaleTo(int fromScale, int toScale) { (void)fromScale, (void)toScale; }
  void CopyBase(const SSkinObjBase& o) {
    name_ = o.name_, states_ = o.states_, scale_ = o.scale_, alpha_ = o.alpha_;
  }

  std::wstring name_;
  int states_ = 1;
  int scale_ = 100;
  BYTE alpha_ = 255;
  mutable bool warnedState_ = false;
};

// "imglist": one image holding `states` pictures side by side ("vertical"="1": one above the
// other); each state is stretched ("tile"="1": tiled) into the destination.
class SSkinImgList : public SSkinObjBase {
  SOUI_CLASS_NAME(SSkinObjBase, L"imglist")
 public:
  HRESULT SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) override;
  CSize GetSkinSize() const override;
  void SetImage(IBitmap* bmp) { image_ = bmp; }
  IBitmap* GetImage() const { return image_; }
  void SetStates(int n) { states_ = std::max(1, n); }
  bool IsVertical() const { return vertical_; }
  // The part of the image that shows state `state`.
  CRect StateRect(int state) const;

 protected:
  void OnDraw(IRenderTarget* rt, const CRect& rc, int state, BYTE alpha) const override;
  SSkinObjBase* Clone() const override;
  void OnScaleTo(int fromScale, int toScale) override;
  // Rescales the image as a grid of cols x rows whole-pixel cells.
  void ScaleGrid(int cols, int rows, int fromScale, int toScale);
  void CopyImgList(const SSkinImgList& o) {
    CopyBase(o);
    image_ = o.image_, vertical_ = o.vertical_, tile_ = o.tile_, filter_ = o.filter_, src_ = o.src_;
  }

  SAutoRefPtr<IBitmap> image_;
  bool vertical_ = false;
  bool tile_ = false;
  FilterLevel filter_ = FilterLevel::Medium;
  std::wstring src_;
};

// "imgframe": an image list whose states are nine-patches; "margin" (l,t,r,b in image pixels)
// keeps the corners at their size.
class SSkinImgFrame : public SSkinImgList {
  SOUI_CLASS_NAME(SSkinImgList, L"imgframe")
 public:
  HRESULT SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) override;
  const CRect& GetMargin() const { return margin_; }

 protected:
  void OnDraw(IRenderTarget* rt, const CRect& rc, int state, BYTE alpha) const override;
  SSkinObjBase* Clone() const override;
  void OnScaleTo(int fromScale, int toScale) override;

  CRect margin_;
};

// "colorrect": a filled rectangle with a colour per state ("normal", "hover", "pushed",
// "disable"; a missing one takes "normal"), optional rounded corners ("cornerSize") and border
// ("colorBorder", "borderWidth").
class SSkinColorRect : public SSkinObjBase {
  SOUI_CLASS_NAME(SSkinObjBase, L"colorrect")
 public:
  SSkinColorRect() { states_ = 4; }
  HRESULT SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) override;
  COLORREF StateColor(int state) const;

 protected:
  void OnDraw(IRenderTarget* rt, const CRect& rc, int state, BYTE alpha) const override;
  SSkinObjBase* Clone() const override;
  void OnScaleTo(int fromScale, int toScale) override;

  COLORREF colors_[4] = {CR_INVALID, CR_INVALID, CR_INVALID, CR_INVALID};
  COLORREF border_ = CR_INVALID;
  int borderWidth_ = 1;
  CPoint corner_;
};

// "button": a drawn push button: a vertical gradient per state ("colorUp"/"colorDown" for
// normal, then the "Hover", "Push" and "Disable" forms), a border and rounded corners.
class SSkinButton : public SSkinObjBase {
  SOUI_CLASS_NAME(SSkinObjBase, L"button")
 public:
  SSkinButton();
  HRESULT SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) override;

 protected:
  void OnDraw(IRenderTarget* rt, const CRect& rc, int state, BYTE alpha) const override;
  SSkinObjBase* Clone() const override;
  void OnScaleTo(int fromScale, int toScale) override;

  COLORREF up_[4];
  COLORREF down_[4];
  COLORREF border_;
  CPoint corner_{2, 2};
};

// "scrollbar": one image, a grid of 4 columns (normal, hover, pushed, disabled) by 8 rows: the
// line-up and line-down arrows, the vertical thumb and rail, then the line-left and line-right
// arrows, the horizontal thumb and rail. Thumbs and rails stretch as nine-patches by "margin".
class SSkinScrollbar : public SSkinImgFrame {
  SOUI_CLASS_NAME(SSkinImgFrame, L"scrollbar")
 public:
  enum Part { kLineBack = 0, kLineForward = 1, kThumb = 2, kRail = 3 };
  SSkinScrollbar() { states_ = 4; }
  HRESULT SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) override;
  CSize GetSkinSize() const override;  // one cell
  // The picture of a part in a state (0..3) for a vertical or a horizontal bar.
  CRect PartRect(Part part, int state, bool vertical) const;
  void DrawPart(IRenderTarget* rt, Part part, int state, bool vertical, const CRect& rc, BYTE alpha = 255) const;

 protected:
  void OnDraw(IRenderTarget* rt, const CRect& rc, int state, BYTE alpha) const override;
  SSkinObjBase* Clone() const override;
  void OnScaleTo(int fromScale, int toScale) override;
};

// Registers the built-in skin classes with the application's factory.
void RegisterBuiltinSkins();

}  // namespace SOUI
