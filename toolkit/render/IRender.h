#pragma once
// The rendering interfaces of the toolkit: bitmaps, fonts, pens, regions, render targets and the
// render factory that makes them. One back end implements them (cairo and pango over ARGB32
// off-screen surfaces, render/RenderCairo.h); painting code sees only these interfaces.
//
// Pixels are 32-bit premultiplied ARGB in native byte order (0xAARRGGBB as a uint32_t), rows
// top-down. Colours passed in are COLORREF (0xAABBGGRR, see core/STypes.h).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Share/UiText.h"
#include "platform/core/WinTypes.h"
#include "toolkit/core/SObjRef.h"
#include "toolkit/core/STypes.h"

// DrawText format flags, with the values Windows gives them: the core utilities' text
// helpers define the common ones; the toolkit adds the rest.
constexpr UINT DT_EXPANDTABS = 0x40;
constexpr UINT DT_NOCLIP = 0x100;
constexpr UINT DT_NOPREFIX = 0x800;

// Region combination modes.
constexpr int RGN_AND = 1;
constexpr int RGN_OR = 2;
constexpr int RGN_XOR = 3;
constexpr int RGN_DIFF = 4;
constexpr int RGN_COPY = 5;

// Pen styles.
constexpr int PS_SOLID = 0;
constexpr int PS_DASH = 1;
constexpr int PS_DOT = 2;
constexpr int PS_DASHDOT = 3;

namespace SOUI {

enum class FilterLevel : int { None = 0, Low = 1, Medium = 2, High = 3 };

// How a bitmap fills a destination larger or smaller than its source rectangle.
enum ExpandMode : int {
  EM_NULL = 0,     // drawn at its own size from the destination's top-left, clipped to it
  EM_STRETCH = 1,  // scaled to the destination
  EM_TILE = 2,     // repeated from the destination's top-left
};

struct IBitmap : IObjRef {
  // A new transparent bitmap of w x h, or one holding a copy of `bits` (premultiplied ARGB,
  // w*4 bytes a row). False for a negative or absurd size.
  virtual bool Init(int w, int h, const std::uint32_t* bits = nullptr) = 0;
  // Decodes an encoded image (PNG). On failure the bitmap is empty (0 x 0) and false is returned.
  virtual bool LoadFromMemory(const void* data, std::size_t size) = 0;
  virtual bool LoadFromFile(const std::string& path) = 0;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  CSize Size() const { return {Width(), Height()}; }
  virtual const std::uint32_t* GetPixelBits() const = 0;
  // Direct access to the pixels for writing; UnlockPixelBits tells the bitmap they changed.
  virtual std::uint32_t* LockPixelBits() = 0;
  virtual void UnlockPixelBits() = 0;
  virtual bool SaveToPng(const std::string& path) const = 0;
  // A copy scaled to w x h with the given filter (null for an empty bitmap or size).
  virtual SAutoRefPtr<IBitmap> Scale(int w, int h, FilterLevel filter) const = 0;
};

// A font description: the face (family) name, the pixel height at 100 %, weight and styles.
struct FontDesc {
  std::wstring face;
  int size = 12;  // pixels
  int weight = 400;
  bool italic = false;
  bool underline = false;
  bool strike = false;
  bool operator==(const FontDesc&) const = default;
};

struct IFont : IObjRef {
  // The description as created (the face is the one asked for when it is installed, else the
  // default face) and the family that really draws.
  virtual const FontDesc& Desc() const = 0;
  virtual std::wstring FamilyUsed() const = 0;
  virtual int TextSize() const { return Desc().size; }
  // Line metrics in pixels.
  virtual int Ascent() const = 0;
  virtual int Height() const = 0;
};

struct IPen : IObjRef {
  virtual int Style() const = 0;
  virtual COLORREF Color() const = 0;
  virtual int Width() const = 0;
};

// A clip area made of rectangles, rounded rectangles and ellipses. RGN_COPY and RGN_AND take
// every shape; RGN_OR, RGN_XOR and RGN_DIFF are exact for rectangles only (a curved shape joined
// that way counts as its bounding rectangle, and the call says so in the log).
struct IRegion : IObjRef {
  virtual void CombineRect(const CRect& rc, int mode) = 0;
  virtual void CombineRoundRect(const CRect& rc, CPoint radius, int mode) = 0;
  virtual void CombineEllipse(const CRect& rc, int mode) = 0;
  virtual void CombineRgn(const IRegion* other, int mode) = 0;
  virtual bool PtInRegion(CPoint pt) const = 0;
  virtual bool RectInRegion(const CRect& rc) const = 0;
  virtual CRect GetRgnBox() const = 0;
  virtual bool IsEmpty() const = 0;
  virtual void Offset(CPoint pt) = 0;
  virtual void Clear() = 0;
};

struct IRenderTarget : IObjRef {
  virtual CSize GetSize() const = 0;
  // Resizing clears the surface to transparent and resets clips and origin.
  virtual bool Resize(CSize size) = 0;
  // A snapshot of the surface as a bitmap; SaveToPng writes the surface as it is now.
  virtual SAutoRefPtr<IBitmap> GetSnapshot() const = 0;
  virtual bool SaveToPng(const std::string& path) const = 0;

  // Drawing state.
  virtual COLORREF SetTextColor(COLORREF cr) = 0;
  virtual COLORREF GetTextColor() const = 0;
  // Selects a font (null selects the factory's default font); returns the previous one.
  virtual SAutoRefPtr<IFont> SelectFont(IFont* font) = 0;
  virtual IFont* GetCurrentFont() const = 0;
  virtual SAutoRefPtr<IPen> SelectPen(IPen* pen) = 0;
  virtual IPen* GetCurrentPen() const = 0;

  // Fills. FillSolidRect blends the colour (its alpha included) over the surface; ClearRect
  // replaces the pixels with it.
  virtual void FillSolidRect(const CRect& rc, COLORREF cr) = 0;
  virtual void ClearRect(const CRect& rc, COLORREF cr) = 0;
  virtual void FillRoundRect(const CRect& rc, CPoint radius, COLORREF cr) = 0;
  virtual void FillEllipse(const CRect& rc, COLORREF cr) = 0;
  virtual void GradientFill(const CRect& rc, bool vertical, COLORREF from, COLORREF to) = 0;

  // Outlines with the current pen (1-pixel black solid when none is selected). Lines and
  // rectangle edges sit on pixel centres, as GDI draws them.
  virtual void DrawLines(const CPoint* pts, std::size_t count) = 0;
  virtual void DrawRectangle(const CRect& rc) = 0;
  virtual void DrawRoundRect(const CRect& rc, CPoint radius) = 0;
  virtual void DrawEllipse(const CRect& rc) = 0;

  // Text in the current font and text colour. TextOut draws one line with its top-left at
  // (x, y). DrawText lays the text out in rc by the DT_* format; with DT_CALCRECT it only
  // measures and sets rc's right and bottom. `shown` (when given) receives the text as drawn
  // (after ellipsis, without prefix marks). The result is the height of the text.
  virtual void TextOut(int x, int y, std::wstring_view text) = 0;
  virtual int DrawText(std::wstring_view text, CRect& rc, UINT format, std::wstring* shown = nullptr) = 0;
  // Width and line height of the text on one line (line breaks are not followed).
  virtual CSize MeasureText(std::wstring_view text) = 0;
  // Where a caret stands before each unit of the text laid out as MeasureText lays it out,
  // from one layout of the whole text: size text.size() + 1, [0] = 0, [i] the width of the
  // text's first i units (the last one the whole width). A cut inside a cluster (a base
  // character and its marks, a character held in a UTF-16 pair) stands at the cluster's end.
  virtual std::vector<int> MeasureCaretOffsets(std::wstring_view text) = 0;

  // Bitmaps. src is a rectangle of the bitmap; alpha scales the bitmap's own alpha.
  virtual void DrawBitmap(const CRect& dest, const IBitmap* bmp, int xSrc, int ySrc, BYTE alpha = 255) = 0;
  virtual void DrawBitmapEx(const CRect& dest, const IBitmap* bmp, const CRect& src, ExpandMode mode,
                            BYTE alpha = 255, FilterLevel filter = FilterLevel::Medium) = 0;
  // Nine-patch: the margins of src keep their size; the middle and the edges fill by mode.
  virtual void DrawBitmap9Patch(const CRect& dest, const IBitmap* bmp, const CRect& src, const CRect& margin,
                                ExpandMode mode, BYTE alpha = 255, FilterLevel filter = FilterLevel::Medium) = 0;
  // An icon drawn at (x, y) scaled to cx x cy with the high-quality filter.
  virtual void DrawIconEx(int x, int y, const IBitmap* icon, int cx, int cy) = 0;
  // Blends a premultiplied ARGB buffer that the caller owns (w x h, `stride` bytes a row): the
  // part src of it goes to dest, scaled when the sizes differ.
  virtual void AlphaBlendBits(const CRect& dest, const std::uint32_t* bits, int w, int h, int stride,
                              const CRect& src, BYTE alpha = 255) = 0;
  // Copies (copy = true) or blends another render target's pixels into dest.
  virtual void BitBlt(const CRect& dest, IRenderTarget* src, int xSrc, int ySrc, bool copy) = 0;

  // Clips: each push combines with the current clip (RGN_AND) or replaces it (RGN_COPY, never
  // beyond the surface); PopClip restores the clip before the matching push.
  virtual void PushClipRect(const CRect& rc, int mode = RGN_AND) = 0;
  virtual void PushClipRegion(const IRegion* rgn, int mode = RGN_AND) = 0;
  virtual void PopClip() = 0;
  virtual CRect GetClipBox() const = 0;

  // Moves the origin of every later drawing call; returns the previous origin.
  virtual CPoint OffsetViewportOrg(int dx, int dy) = 0;
  virtual CPoint GetViewportOrg() const = 0;
};

struct IRenderFactory : IObjRef {
  virtual SAutoRefPtr<IRenderTarget> CreateRenderTarget(int w, int h) = 0;
  virtual SAutoRefPtr<IBitmap> CreateBitmap() = 0;
  virtual SAutoRefPtr<IRegion> CreateRegion() = 0;
  virtual SAutoRefPtr<IPen> CreatePen(int style, COLORREF cr, int width) = 0;
  // A font for the description; a face that names no installed font gives the default face
  // (and an error in the log).
  virtual SAutoRefPtr<IFont> CreateFont(const FontDesc& desc) = 0;
  virtual void SetDefaultFont(IFont* font) = 0;
  virtual IFont* GetDefaultFont() = 0;
};

}  // namespace SOUI
