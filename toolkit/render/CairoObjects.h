/*
 * Declares the cairo and pango classes behind the rendering interfaces: a bitmap that keeps its
 * pixels in a cairo surface, a font that holds a pango font description with its metrics, a pen
 * that only stores values, a region built from a cairo region and a list of curves, a render
 * target, and the factory that makes them. The render target draws through a cairo context on its
 * own surface and lays text out with a pango context and a reusable layout. The factory keeps one
 * pango context for measuring, and the font constructor takes such a context. The Surface
 * accessors expose the cairo surfaces of bitmaps and render targets to other back-end code.
 */
#pragma once
// Internal: the cairo classes behind the rendering interfaces. Only the back end includes this.
#include <cairo.h>
#include <pango/pangocairo.h>

#include <vector>

#include "toolkit/render/IRender.h"

namespace SOUI {

// Cairo's ARGB32 format stores premultiplied 32-bit pixels in native byte order, which is the
// layout the interface promises (0xAARRGGBB).
class SBitmapCairo final : public TObjRefImpl<IBitmap> {
 public:
  SBitmapCairo();
  ~SBitmapCairo() override;
  bool Init(int w, int h, const std::uint32_t* bits) override;
  bool LoadFromMemory(const void* data, std::size_t size) override;
  bool LoadFromFile(const std::string& path) override;
  int Width() const override;
  int Height() const override;
  const std::uint32_t* GetPixelBits() const override;
  std::uint32_t* LockPixelBits() override;
  void UnlockPixelBits() override;
  bool SaveToPng(const std::string& path) const override;
  SAutoRefPtr<IBitmap> Scale(int w, int h, FilterLevel filter) const override;

  cairo_surface_t* Surface() const { return surface_; }

 private:
  // Null by default and owned by the bitmap.
  cairo_surface_t* surface_ = nullptr;
};

// The ascent and line height are plain stored integers, so Ascent() and Height() do no layout.
// FamilyUsed() returns the stored family rather than the face that was asked for.
class SFontCairo final : public TObjRefImpl<IFont> {
 public:
  SFontCairo(const FontDesc& desc, const std::wstring& family, PangoContext* measure);
  ~SFontCairo() override;
  const FontDesc& Desc() const override { return desc_; }
  std::wstring FamilyUsed() const override { return family_; }
  int Ascent() const override { return ascent_; }
  int Height() const override { return height_; }

  const PangoFontDescription* Pango() const { return pango_; }

 private:
  FontDesc desc_;
  std::wstring family_;
  PangoFontDescription* pango_ = nullptr;
  int ascent_ = 0;
  int height_ = 0;
};

class SPenCairo final : public TObjRefImpl<IPen> {
 public:
  // Widths below one are raised to one. For example, a width of 0 or -3 gives a pen one pixel
  // wide, so an outline never has zero width.
  SPenCairo(int style, COLORREF cr, int width) : style_(style), color_(cr), width_(width < 1 ? 1 : width) {}
  int Style() const override { return style_; }
  COLORREF Color() const override { return color_; }
  int Width() const override { return width_; }

 private:
  int style_;
  COLORREF color_;
  int width_;
};

class SRegionCairo final : public TObjRefImpl<IRegion> {
 public:
  enum class Kind { RoundRect, Ellipse };
  // One curved shape, kept exactly rather than turned into rectangles: its kind, its bounding
  // rectangle, and the radius passed with it.
  struct Curve {
    Kind kind;
    CRect rc;
    CPoint radius;
  };

  SRegionCairo();
  ~SRegionCairo() override;
  void CombineRect(const CRect& rc, int mode) override;
  void CombineRoundRect(const CRect& rc, CPoint radius, int mode) override;
  void CombineEllipse(const CRect& rc, int mode) override;
  void CombineRgn(const IRegion* other, int mode) override;
  bool PtInRegion(CPoint pt) const override;
  bool RectInRegion(const CRect& rc) const override;
  CRect GetRgnBox() const override;
  bool IsEmpty() const override;
  void Offset(CPoint pt) override;
  void Clear() override;

  // Adds the region's outline to cr's path (rectangles, then every curve as its own clip).
  void Clip(cairo_t* cr, CPoint org) const;

 private:
  void CombineCurve(const Curve& c, int mode);

  // Unlike the other pointers here, this one has no default initializer, so every constructor must
  // set it before any other member runs.
  cairo_region_t* rects_;
  std::vector<Curve> curves_;  // the area is rects_ intersected with every curve
};

// Draws into an off-screen cairo surface through cr_. Text goes through pango_ and layout_. org_
// and the current pen and font apply to each later call.
class SRenderTargetCairo final : public TObjRefImpl<IRenderTarget> {
 public:
  SRenderTargetCairo(IRenderFactory* factory, int w, int h);
  ~SRenderTargetCairo() override;

  CSize GetSize() const override;
  bool Resize(CSize size) override;
  SAutoRefPtr<IBitmap> GetSnapshot() const override;
  bool SaveToPng(const std::string& path) const override;

  COLORREF SetTextColor(COLORREF cr) override;
  COLORREF GetTextColor() const override { return textColor_; }
  SAutoRefPtr<IFont> SelectFont(IFont* font) override;
  IFont* GetCurrentFont() const override;
  SAutoRefPtr<IPen> SelectPen(IPen* pen) override;
  IPen* GetCurrentPen() const override { return pen_; }

  void FillSolidRect(const CRect& rc, COLORREF cr) override;
  void ClearRect(const CRect& rc, COLORREF cr) override;
  void FillRoundRect(const CRect& rc, CPoint radius, COLORREF cr) override;
  void FillEllipse(const CRect& rc, COLORREF cr) override;
  void GradientFill(const CRect& rc, bool vertical, COLORREF from, COLORREF to) override;

  void DrawLines(const CPoint* pts, std::size_t count) override;
  void DrawRectangle(const CRect& rc) override;
  void DrawRoundRect(const CRect& rc, CPoint radius) override;
  void DrawEllipse(const CRect& rc) override;

  void TextOut(int x, int y, std::wstring_view text) override;
  int DrawText(std::wstring_view text, CRect& rc, UINT format, std::wstring* shown) override;
  CSize MeasureText(std::wstring_view text) override;
  std::vector<int> MeasureCaretOffsets(std::wstring_view text) override;

  void DrawBitmap(const CRect& dest, const IBitmap* bmp, int xSrc, int ySrc, BYTE alpha) override;
  void DrawBitmapEx(const CRect& dest, const IBitmap* bmp, const CRect& src, ExpandMode mode, BYTE alpha,
                    FilterLevel filter) override;
  void DrawBitmap9Patch(const CRect& dest, const IBitmap* bmp, const CRect& src, const CRect& margin,
                        ExpandMode mode, BYTE alpha, FilterLevel filter) override;
  void DrawIconEx(int x, int y, const IBitmap* icon, int cx, int cy) override;
  void AlphaBlendBits(const CRect& dest, const std::uint32_t* bits, int w, int h, int stride, const CRect& src,
                      BYTE alpha) override;
  void BitBlt(const CRect& dest, IRenderTarget* src, int xSrc, int ySrc, bool copy) override;

  void PushClipRect(const CRect& rc, int mode) override;
  void PushClipRegion(const IRegion* rgn, int mode) override;
  void PopClip() override;
  CRect GetClipBox() const override;

  CPoint OffsetViewportOrg(int dx, int dy) override;
  CPoint GetViewportOrg() const override { return org_; }

  cairo_surface_t* Surface() const { return surface_; }

 private:
  void Reset();
  void SetSourceColor(COLORREF cr);
  void StrokeWithPen();
  // Takes the same rectangle, mode, alpha and filter arguments as DrawBitmapEx, but its source is
  // a raw cairo surface instead of an IBitmap.
  void PaintSurface(const CRect& dest, cairo_surface_t* src, const CRect& srcRc, ExpandMode mode, BYTE alpha,
                    FilterLevel filter);
  // Text: lays `text` out in the current font; width < 0 means no wrapping.
  void PrepareLayout(std::string_view utf8, int width, PangoAttrList* extra);
  // It takes no text, so it reports the size of whatever PrepareLayout last put into layout_. It
  // must be called after PrepareLayout.
  CSize LayoutSize() const;

  SAutoRefPtr<IRenderFactory> factory_;  // fonts default to the factory's
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
  PangoContext* pango_ = nullptr;
  PangoLayout* layout_ = nullptr;
  // Opaque black: COLORREF is 0xAABBGGRR, so this is 0xFF000000.
  COLORREF textColor_ = RGBA(0, 0, 0, 255);
  SAutoRefPtr<IFont> font_;
  SAutoRefPtr<IPen> pen_;
  CPoint org_;
  int clipDepth_ = 0;
};

class SRenderFactoryCairo final : public TObjRefImpl<IRenderFactory> {
 public:
  SRenderFactoryCairo();
  ~SRenderFactoryCairo() override;
  SAutoRefPtr<IRenderTarget> CreateRenderTarget(int w, int h) override;
  SAutoRefPtr<IBitmap> CreateBitmap() override;
  SAutoRefPtr<IRegion> CreateRegion() override;
  SAutoRefPtr<IPen> CreatePen(int style, COLORREF cr, int width) override;
  SAutoRefPtr<IFont> CreateFont(const FontDesc& desc) override;
  void SetDefaultFont(IFont* font) override;
  IFont* GetDefaultFont() override;

 private:
  // A pango context owned by the factory for measuring, created outside of any render target. Its
  // type matches the context parameter of the SFontCairo constructor.
  PangoContext* measure_ = nullptr;
  SAutoRefPtr<IFont> defaultFont_;
};

// The pango context settings every context of the back end uses (grey anti-aliasing, slight
// hinting, whole-pixel metrics), so that measuring and drawing agree.
PangoContext* NewPangoContext();

}  // namespace SOUI
