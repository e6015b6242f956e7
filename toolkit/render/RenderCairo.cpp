/*
 * Implements bitmaps, fonts, regions and render targets on top of cairo and Pango. Bitmaps and
 * render targets each own an ARGB32 image surface. A render target also owns a cairo context, a
 * Pango context and layout, the selected font and pen, a viewport origin added to every logical
 * coordinate, and a count of pushed clips. Regions keep a cairo region of rectangles plus a list
 * of curved shapes that are intersected with it, and both parts become cairo clips. Every bitmap
 * draw goes through PaintSurface, and the factory builds each object and holds the Pango context
 * that fonts are measured in.
 */
#include "toolkit/render/RenderCairo.h"

#include <cmath>
#include <fstream>
#include <iterator>

#include "Share/Log.h"
#include "toolkit/render/CairoObjects.h"
#include "toolkit/render/PngCodec.h"
#include "toolkit/render/SFontMap.h"

namespace SOUI {

namespace {

// Largest width or height a bitmap or render target may take.
constexpr int kMaxSide = 32768;

cairo_filter_t ToCairoFilter(FilterLevel f) {
  switch (f) {
    case FilterLevel::None: return CAIRO_FILTER_NEAREST;
    case FilterLevel::Low: return CAIRO_FILTER_FAST;
    case FilterLevel::Medium: return CAIRO_FILTER_GOOD;
    case FilterLevel::High: return CAIRO_FILTER_BEST;
  }
  return CAIRO_FILTER_GOOD;
}

// The path of a rectangle with elliptic corners of radius (rx, ry), in device coordinates.
void RoundRectPath(cairo_t* cr, double x, double y, double w, double h, double rx, double ry) {
  // Radii are clamped to half the side, so a 10-wide rectangle asked for rx 8 gets rx 5 and its
  // two corners meet. A zero radius on either axis gives a plain rectangle.
  rx = std::min(rx, w / 2);
  ry = std::min(ry, h / 2);
  if (rx <= 0 || ry <= 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  // Each corner is a unit-circle arc drawn in a scaled space, which gives an elliptic quarter.
  // Save and restore confine the scaling to that arc, while the path already built stays in device
  // coordinates.
  auto corner = [&](double cx, double cy, double a1, double a2) {
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, a1, a2);
    cairo_restore(cr);
  };
  // Corners run clockwise from the top right. cairo_arc joins each arc to the previous point with
  // a line, which draws the straight sides, and close_path adds the last side.
  cairo_new_sub_path(cr);
  corner(x + w - rx, y + ry, -M_PI / 2, 0);
  corner(x + w - rx, y + h - ry, 0, M_PI / 2);
  corner(x + rx, y + h - ry, M_PI / 2, M_PI);
  corner(x + rx, y + ry, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// Scales a unit circle about the rectangle's centre to inscribe an ellipse; a zero or negative
// size adds nothing.
void EllipsePath(cairo_t* cr, double x, double y, double w, double h) {
  if (w <= 0 || h <= 0) return;
  cairo_save(cr);
  cairo_translate(cr, x + w / 2, y + h / 2);
  cairo_scale(cr, w / 2, h / 2);
  cairo_new_sub_path(cr);
  cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
  cairo_restore(cr);
}

// An empty CRect becomes a zero-size rectangle at its top-left, so a reversed rectangle never
// reaches cairo with a negative width or height.
cairo_rectangle_int_t ToCairoRect(const CRect& rc) {
  if (rc.IsRectEmpty()) return {rc.left, rc.top, 0, 0};
  return {rc.left, rc.top, rc.Width(), rc.Height()};
}

// Tests the pixel's centre, so pixel (3,4) is tested at (3.5,4.5). A point outside the bounding
// rectangle is a miss. In a rounded rectangle, a point in the cross formed by the straight edges
// is a hit; any other point is measured against the ellipse of the nearest corner, whose centre is
// chosen per axis.
bool PtInCurve(const SRegionCairo::Curve& c, CPoint pt) {
  double x = pt.x + 0.5, y = pt.y + 0.5;
  const CRect& r = c.rc;
  if (x < r.left || x > r.right || y < r.top || y > r.bottom) return false;
  double rx, ry, cx, cy;
  if (c.kind == SRegionCairo::Kind::Ellipse) {
    rx = r.Width() / 2.0, ry = r.Height() / 2.0, cx = r.left + rx, cy = r.top + ry;
  } else {
    rx = std::min<double>(c.radius.x, r.Width() / 2.0), ry = std::min<double>(c.radius.y, r.Height() / 2.0);
    if (rx <= 0 || ry <= 0) return true;
    if (x >= r.left + rx && x <= r.right - rx) return true;
    if (y >= r.top + ry && y <= r.bottom - ry) return true;
    cx = x < r.left + rx ? r.left + rx : r.right - rx;
    cy = y < r.top + ry ? r.top + ry : r.bottom - ry;
  }
  if (rx <= 0 || ry <= 0) return false;
  // With rx 4, ry 2 and the point 2 right and 1 down of the centre, dx² + dy² = 0.25 + 0.25 = 0.5,
  // which is inside.
  double dx = (x - cx) / rx, dy = (y - cy) / ry;
  return dx * dx + dy * dy <= 1.0;
}

}  // namespace

// Returns a new Pango context that the caller releases with g_object_unref. Measuring and drawing
// contexts share these settings, so they lay out text alike.
PangoContext* NewPangoContext() {
  PangoContext* ctx = pango_font_map_create_context(SFontMap::Instance().PangoMap());
  cairo_font_options_t* opts = cairo_font_options_create();
  cairo_font_options_set_antialias(opts, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(opts, CAIRO_HINT_STYLE_SLIGHT);
  cairo_font_options_set_hint_metrics(opts, CAIRO_HINT_METRICS_ON);
  pango_cairo_context_set_font_options(ctx, opts);
  cairo_font_options_destroy(opts);
  pango_cairo_context_set_resolution(ctx, 96);
  pango_context_set_language(ctx, pango_language_from_string("zh-cn"));
  pango_context_set_base_dir(ctx, PANGO_DIRECTION_LTR);
  return ctx;
}

// ---- Bitmap ---------------------------------------------------------------------------------

SBitmapCairo::SBitmapCairo() { surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 0, 0); }

SBitmapCairo::~SBitmapCairo() { cairo_surface_destroy(surface_); }

// Replaces the surface with a w x h one, filled from bits when given; bits must hold w * h packed
// words. A size out of range, or a surface cairo cannot create, returns false and keeps the
// current image. Zero sizes give an empty bitmap.
bool SBitmapCairo::Init(int w, int h, const std::uint32_t* bits) {
  if (w < 0 || h < 0 || w > kMaxSide || h > kMaxSide) {
    LOG_ERROR(L"SBitmap::Init,size out of range,{}x{}", w, h);
    return false;
  }
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return false;
  }
  if (bits && w > 0 && h > 0) {
    // Flush before writing to the memory directly and mark it dirty afterwards, so cairo neither
    // overwrites nor ignores the copied pixels.
    cairo_surface_flush(s);
    auto* dst = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    // Rows are copied one at a time because cairo's stride can exceed w * 4, while the source rows
    // are packed.
    for (int y = 0; y < h; ++y) {
      std::copy(bits + static_cast<std::size_t>(y) * w, bits + static_cast<std::size_t>(y + 1) * w,
                reinterpret_cast<std::uint32_t*>(dst + static_cast<std::size_t>(y) * stride));
    }
    cairo_surface_mark_dirty(s);
  }
  cairo_surface_destroy(surface_);
  surface_ = s;
  return true;
}

bool SBitmapCairo::LoadFromMemory(const void* data, std::size_t size) {
  DecodedImage img;
  std::string error;
  if (!DecodePng(data, size, img, &error)) {
    // A failed decode leaves an empty 0 x 0 bitmap, not the previous image.
    Init(0, 0, nullptr);
    LOG_ERROR(L"SBitmap::LoadFromMemory,image does not decode,{}", Utf8ToWide(error));
    return false;
  }
  return Init(img.width, img.height, img.pixels.data());
}

bool SBitmapCairo::LoadFromFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    Init(0, 0, nullptr);
    LOG_ERROR(L"SBitmap::LoadFromFile,cannot open,{}", Utf8ToWide(path));
    return false;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return LoadFromMemory(bytes.data(), bytes.size());
}

int SBitmapCairo::Width() const { return cairo_image_surface_get_width(surface_); }
int SBitmapCairo::Height() const { return cairo_image_surface_get_height(surface_); }

// Flushes so that pending cairo drawing is in memory before the caller reads it; rows lie cairo's
// stride apart.
const std::uint32_t* SBitmapCairo::GetPixelBits() const {
  cairo_surface_flush(surface_);
  return reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface_));
}

// Pairs with UnlockPixelBits: the flush here and mark_dirty there bracket direct writes so cairo
// sees the changes.
std::uint32_t* SBitmapCairo::LockPixelBits() {
  cairo_surface_flush(surface_);
  return reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(surface_));
}

void SBitmapCairo::UnlockPixelBits() { cairo_surface_mark_dirty(surface_); }

bool SBitmapCairo::SaveToPng(const std::string& path) const {
  std::string error;
  if (!WritePngFile(path, GetPixelBits(), Width(), Height(), cairo_image_surface_get_stride(surface_), &error)) {
    LOG_ERROR(L"SBitmap::SaveToPng,{},{}", Utf8ToWide(path), Utf8ToWide(error));
    return false;
  }
  return true;
}

// Returns null for a target size that is not positive, an empty source or a failed Init. Scaling
// 100 x 40 to 50 x 40 gives factors 0.5 and 1. PAD repeats the edge pixels so borders do not fade
// into transparency, and SOURCE replaces the pixels rather than blending.
SAutoRefPtr<IBitmap> SBitmapCairo::Scale(int w, int h, FilterLevel filter) const {
  if (w <= 0 || h <= 0 || Width() == 0 || Height() == 0) return nullptr;
  auto out = MakeRef<SBitmapCairo>();
  if (!out->Init(w, h, nullptr)) return nullptr;
  cairo_t* cr = cairo_create(out->Surface());
  cairo_scale(cr, static_cast<double>(w) / Width(), static_cast<double>(h) / Height());
  cairo_set_source_surface(cr, surface_, 0, 0);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(cairo_get_source(cr), ToCairoFilter(filter));
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  return out;
}

// ---- Font -----------------------------------------------------------------------------------

SFontCairo::SFontCairo(const FontDesc& desc, const std::wstring& family, PangoContext* measure)
    : desc_(desc), family_(family) {
  // The description is owned here and freed in the destructor. Its size is absolute in Pango units
  // and at least one pixel, and its weight is clamped into 100..1000.
  pango_ = pango_font_description_new();
  pango_font_description_set_family(pango_, WideToUtf8(family).c_str());
  pango_font_description_set_absolute_size(pango_, std::max(1, desc.size) * static_cast<double>(PANGO_SCALE));
  pango_font_description_set_weight(pango_, static_cast<PangoWeight>(std::clamp(desc.weight, 100, 1000)));
  pango_font_description_set_style(pango_, desc.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  // Laying out an empty string in the shared measuring context gives the font's line height and
  // baseline without drawing anything. The baseline comes in Pango units, hence the division.
  PangoLayout* layout = pango_layout_new(measure);
  pango_layout_set_font_description(layout, pango_);
  pango_layout_set_text(layout, "", 0);
  PangoRectangle logical;
  pango_layout_get_pixel_extents(layout, nullptr, &logical);
  height_ = logical.height;
  ascent_ = pango_layout_get_baseline(layout) / PANGO_SCALE;
  g_object_unref(layout);
}

SFontCairo::~SFontCairo() { pango_font_description_free(pango_); }

// ---- Region ---------------------------------------------------------------------------------

SRegionCairo::SRegionCairo() : rects_(cairo_region_create()) {}
SRegionCairo::~SRegionCairo() { cairo_region_destroy(rects_); }

// RGN_COPY and RGN_AND return early: copying discards the curves along with the old rectangles,
// and intersecting keeps the curves valid because they are intersected anyway. OR, DIFF and XOR
// change only the rectangles.
void SRegionCairo::CombineRect(const CRect& rc, int mode) {
  cairo_rectangle_int_t r = ToCairoRect(rc);
  switch (mode) {
    case RGN_COPY:
      cairo_region_destroy(rects_);
      rects_ = cairo_region_create_rectangle(&r);
      curves_.clear();
      return;
    case RGN_AND: cairo_region_intersect_rectangle(rects_, &r); return;
    case RGN_OR: cairo_region_union_rectangle(rects_, &r); break;
    case RGN_DIFF: cairo_region_subtract_rectangle(rects_, &r); break;
    case RGN_XOR: cairo_region_xor_rectangle(rects_, &r); break;
    default: LOG_ERROR(L"SRegion::CombineRect,unknown mode,{}", mode); return;
  }
  if (!curves_.empty()) LOG_WARN(L"SRegion::CombineRect,mode {} on a curved region uses its rectangles only", mode);
}

// Curves can only be intersected. COPY and AND narrow the rectangles to the bounding box and
// record the curve, which PtInRegion and Clip then intersect as well. Any other mode combines only
// the bounding rectangle.
void SRegionCairo::CombineCurve(const Curve& c, int mode) {
  if (mode == RGN_COPY) {
    // CombineRect with RGN_COPY clears curves_, so this curve becomes the only one.
    CombineRect(c.rc, RGN_COPY);
    curves_.push_back(c);
  } else if (mode == RGN_AND) {
    CombineRect(c.rc, RGN_AND);
    curves_.push_back(c);
  } else {
    LOG_WARN(L"SRegion::CombineCurve,mode {} takes the bounding rectangle of a curved shape", mode);
    CombineRect(c.rc, mode);
  }
}

void SRegionCairo::CombineRoundRect(const CRect& rc, CPoint radius, int mode) {
  CombineCurve({Kind::RoundRect, rc, radius}, mode);
}

void SRegionCairo::CombineEllipse(const CRect& rc, int mode) { CombineCurve({Kind::Ellipse, rc, {}}, mode); }

// A region of another implementation is ignored. COPY takes both parts. AND intersects the
// rectangles and appends the other region's curves, which is exact because this class always
// intersects curves. Other modes combine only the rectangles.
void SRegionCairo::CombineRgn(const IRegion* other, int mode) {
  auto* o = dynamic_cast<const SRegionCairo*>(other);
  if (!o) return;
  switch (mode) {
    case RGN_COPY:
      cairo_region_destroy(rects_);
      rects_ = cairo_region_copy(o->rects_);
      curves_ = o->curves_;
      return;
    case RGN_AND:
      cairo_region_intersect(rects_, o->rects_);
      curves_.insert(curves_.end(), o->curves_.begin(), o->curves_.end());
      return;
    case RGN_OR: cairo_region_union(rects_, o->rects_); break;
    case RGN_DIFF: cairo_region_subtract(rects_, o->rects_); break;
    case RGN_XOR: cairo_region_xor(rects_, o->rects_); break;
    default: LOG_ERROR(L"SRegion::CombineRgn,unknown mode,{}", mode); return;
  }
  if (!curves_.empty() || !o->curves_.empty()) {
    LOG_WARN(L"SRegion::CombineRgn,mode {} on curved regions uses their rectangles only", mode);
  }
}

// A point is inside only when it is in the rectangles and in every recorded curve.
bool SRegionCairo::PtInRegion(CPoint pt) const {
  if (!cairo_region_contains_point(rects_, pt.x, pt.y)) return false;
  for (const Curve& c : curves_) {
    if (!PtInCurve(c, pt)) return false;
  }
  return true;
}

// True on partial overlap as well as on full containment.
bool SRegionCairo::RectInRegion(const CRect& rc) const {
  cairo_rectangle_int_t r = ToCairoRect(rc);
  return cairo_region_contains_rectangle(rects_, &r) != CAIRO_REGION_OVERLAP_OUT;
}

// Uses the rectangles' extents alone; curves can only shrink the shape, so the box still bounds
// it.
CRect SRegionCairo::GetRgnBox() const {
  cairo_rectangle_int_t r;
  cairo_region_get_extents(rects_, &r);
  return {r.x, r.y, r.x + r.width, r.y + r.height};
}

bool SRegionCairo::IsEmpty() const { return cairo_region_is_empty(rects_); }

void SRegionCairo::Offset(CPoint pt) {
  cairo_region_translate(rects_, pt.x, pt.y);
  for (Curve& c : curves_) c.rc.OffsetRect(pt.x, pt.y);
}

void SRegionCairo::Clear() {
  cairo_region_destroy(rects_);
  rects_ = cairo_region_create();
  curves_.clear();
}

// Clips the context to the region shifted by org: first to the union of its rectangles, then to
// each curve path in turn. Each cairo_clip intersects with the clip built so far.
void SRegionCairo::Clip(cairo_t* cr, CPoint org) const {
  cairo_new_path(cr);
  int n = cairo_region_num_rectangles(rects_);
  for (int i = 0; i < n; ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(rects_, i, &r);
    cairo_rectangle(cr, r.x + org.x, r.y + org.y, r.width, r.height);
  }
  cairo_clip(cr);  // an empty region clips everything away
  for (const Curve& c : curves_) {
    double x = c.rc.left + org.x, y = c.rc.top + org.y;
    if (c.kind == Kind::Ellipse) EllipsePath(cr, x, y, c.rc.Width(), c.rc.Height());
    else RoundRectPath(cr, x, y, c.rc.Width(), c.rc.Height(), c.radius.x, c.radius.y);
    cairo_clip(cr);
  }
}

// ---- Render target: surface, state, shapes, bitmaps, clips ----------------------------------

SRenderTargetCairo::SRenderTargetCairo(IRenderFactory* factory, int w, int h) : factory_(factory) {
  // The Pango context and layout last as long as the target. Resize then builds the surface and
  // the context.
  pango_ = NewPangoContext();
  layout_ = pango_layout_new(pango_);
  Resize({w, h});
}

SRenderTargetCairo::~SRenderTargetCairo() {
  if (cr_) cairo_destroy(cr_);
  if (surface_) cairo_surface_destroy(surface_);
  g_object_unref(layout_);
  g_object_unref(pango_);
}

CSize SRenderTargetCairo::GetSize() const {
  return {cairo_image_surface_get_width(surface_), cairo_image_surface_get_height(surface_)};
}

// A size out of range fails and keeps any existing surface. With no surface yet, as during
// construction, it falls back to 0 x 0 so that surface_ and cr_ are set. Recreating the context
// drops every pushed clip, which is why Reset zeroes the clip count and the origin.
bool SRenderTargetCairo::Resize(CSize size) {
  if (size.cx < 0 || size.cy < 0 || size.cx > kMaxSide || size.cy > kMaxSide) {
    LOG_ERROR(L"SRenderTarget::Resize,size out of range,{}x{}", size.cx, size.cy);
    if (surface_) return false;
    size = {0, 0};
  }
  if (cr_) cairo_destroy(cr_);
  if (surface_) cairo_surface_destroy(surface_);
  surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size.cx, size.cy);
  cr_ = cairo_create(surface_);
  Reset();
  return true;
}

void SRenderTargetCairo::Reset() {
  clipDepth_ = 0;
  org_ = {};
}

SAutoRefPtr<IBitmap> SRenderTargetCairo::GetSnapshot() const {
  // Flush so that drawing still pending in cairo is part of the copy.
  cairo_surface_flush(surface_);
  auto bmp = MakeRef<SBitmapCairo>();
  CSize sz = GetSize();
  // ARGB32 rows are exactly width * 4 bytes, so the surface's data is the bitmap's layout.
  bmp->Init(sz.cx, sz.cy, reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface_)));
  return bmp;
}

bool SRenderTargetCairo::SaveToPng(const std::string& path) const {
  cairo_surface_flush(surface_);
  CSize sz = GetSize();
  std::string error;
  if (!WritePngFile(path, reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface_)), sz.cx,
                    sz.cy, cairo_image_surface_get_stride(surface_), &error)) {
    LOG_ERROR(L"SRenderTarget::SaveToPng,{},{}", Utf8ToWide(path), Utf8ToWide(error));
    return false;
  }
  return true;
}

COLORREF SRenderTargetCairo::SetTextColor(COLORREF cr) { return std::exchange(textColor_, cr); }

// Holding the old font in a reference keeps it alive for the caller to select again.
SAutoRefPtr<IFont> SRenderTargetCairo::SelectFont(IFont* font) {
  SAutoRefPtr<IFont> old = font_;
  font_ = font;
  return old;
}

IFont* SRenderTargetCairo::GetCurrentFont() const { return font_ ? font_.get() : factory_->GetDefaultFont(); }

SAutoRefPtr<IPen> SRenderTargetCairo::SelectPen(IPen* pen) {
  SAutoRefPtr<IPen> old = pen_;
  pen_ = pen;
  return old;
}

void SRenderTargetCairo::SetSourceColor(COLORREF cr) {
  cairo_set_source_rgba(cr_, GetRValue(cr) / 255.0, GetGValue(cr) / 255.0, GetBValue(cr) / 255.0,
                        GetAValue(cr) / 255.0);
}

void SRenderTargetCairo::FillSolidRect(const CRect& rc, COLORREF cr) {
  if (rc.IsRectEmpty()) return;
  SetSourceColor(cr);
  cairo_rectangle(cr_, rc.left + org_.x, rc.top + org_.y, rc.Width(), rc.Height());
  cairo_fill(cr_);
}

// SOURCE replaces the pixels, alpha included, instead of blending, so a transparent colour clears
// the area. Save and restore keep the operator change local.
void SRenderTargetCairo::ClearRect(const CRect& rc, COLORREF cr) {
  if (rc.IsRectEmpty()) return;
  cairo_save(cr_);
  cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
  SetSourceColor(cr);
  cairo_rectangle(cr_, rc.left + org_.x, rc.top + org_.y, rc.Width(), rc.Height());
  cairo_fill(cr_);
  cairo_restore(cr_);
}

void SRenderTargetCairo::FillRoundRect(const CRect& rc, CPoint radius, COLORREF cr) {
  if (rc.IsRectEmpty()) return;
  SetSourceColor(cr);
  RoundRectPath(cr_, rc.left + org_.x, rc.top + org_.y, rc.Width(), rc.Height(), radius.x, radius.y);
  cairo_fill(cr_);
}

void SRenderTargetCairo::FillEllipse(const CRect& rc, COLORREF cr) {
  if (rc.IsRectEmpty()) return;
  SetSourceColor(cr);
  EllipsePath(cr_, rc.left + org_.x, rc.top + org_.y, rc.Width(), rc.Height());
  cairo_fill(cr_);
}

// The gradient runs top to bottom, or left to right, across the rectangle in device coordinates,
// with from at offset 0 and to at offset 1.
void SRenderTargetCairo::GradientFill(const CRect& rc, bool vertical, COLORREF from, COLORREF to) {
  if (rc.IsRectEmpty()) return;
  double x = rc.left + org_.x, y = rc.top + org_.y;
  cairo_pattern_t* p = vertical ? cairo_pattern_create_linear(0, y, 0, y + rc.Height())
                                : cairo_pattern_create_linear(x, 0, x + rc.Width(), 0);
  auto stop = [p](double at, COLORREF c) {
    cairo_pattern_add_color_stop_rgba(p, at, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0,
                                      GetAValue(c) / 255.0);
  };
  stop(0, from);
  stop(1, to);
  cairo_set_source(cr_, p);
  cairo_rectangle(cr_, x, y, rc.Width(), rc.Height());
  cairo_fill(cr_);
  cairo_pattern_destroy(p);
}

// Strokes the current path with the selected pen, or with a solid one-pixel line of
// RGBA(0,0,0,255) when no pen is selected. Dash lengths scale with the width, so a width-2 PS_DASH
// is 6 on and 2 off. The dash is cleared after stroking so later strokes do not inherit it.
void SRenderTargetCairo::StrokeWithPen() {
  int style = pen_ ? pen_->Style() : PS_SOLID;
  int width = pen_ ? pen_->Width() : 1;
  SetSourceColor(pen_ ? pen_->Color() : RGBA(0, 0, 0, 255));
  cairo_set_line_width(cr_, width);
  cairo_set_line_cap(cr_, CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr_, CAIRO_LINE_JOIN_MITER);
  double w = width;
  switch (style) {
    case PS_DASH: {
      double d[] = {3 * w, w};
      cairo_set_dash(cr_, d, 2, 0);
      break;
    }
    case PS_DOT: {
      double d[] = {w, w};
      cairo_set_dash(cr_, d, 2, 0);
      break;
    }
    case PS_DASHDOT: {
      double d[] = {3 * w, w, w, w};
      cairo_set_dash(cr_, d, 4, 0);
      break;
    }
    default: cairo_set_dash(cr_, nullptr, 0, 0); break;
  }
  cairo_stroke(cr_);
  cairo_set_dash(cr_, nullptr, 0, 0);
}

void SRenderTargetCairo::DrawLines(const CPoint* pts, std::size_t count) {
  if (!pts || count < 2) return;
  int width = pen_ ? pen_->Width() : 1;
  double off = (width % 2) ? 0.5 : 0.0;  // odd widths sit on pixel centres
  cairo_new_path(cr_);
  cairo_move_to(cr_, pts[0].x + org_.x + off, pts[0].y + org_.y + off);
  for (std::size_t i = 1; i < count; ++i) cairo_line_to(cr_, pts[i].x + org_.x + off, pts[i].y + org_.y + off);
  StrokeWithPen();
}

// The path is inset by half the pen width so the stroke stays inside rc. A 1-pixel pen on
// (0,0,10,10) strokes a 9 x 9 path at (0.5,0.5), which covers pixels 0 to 9.
void SRenderTargetCairo::DrawRectangle(const CRect& rc) {
  if (rc.IsRectEmpty()) return;
  double w = pen_ ? pen_->Width() : 1;
  cairo_new_path(cr_);
  cairo_rectangle(cr_, rc.left + org_.x + w / 2, rc.top + org_.y + w / 2, rc.Width() - w, rc.Height() - w);
  StrokeWithPen();
}

// Inset by half the pen width, as in DrawRectangle; DrawEllipse does the same.
void SRenderTargetCairo::DrawRoundRect(const CRect& rc, CPoint radius) {
  if (rc.IsRectEmpty()) return;
  double w = pen_ ? pen_->Width() : 1;
  cairo_new_path(cr_);
  RoundRectPath(cr_, rc.left + org_.x + w / 2, rc.top + org_.y + w / 2, rc.Width() - w, rc.Height() - w, radius.x,
                radius.y);
  StrokeWithPen();
}

void SRenderTargetCairo::DrawEllipse(const CRect& rc) {
  if (rc.IsRectEmpty()) return;
  double w = pen_ ? pen_->Width() : 1;
  cairo_new_path(cr_);
  EllipsePath(cr_, rc.left + org_.x + w / 2, rc.top + org_.y + w / 2, rc.Width() - w, rc.Height() - w);
  StrokeWithPen();
}

// srcRcIn is first cut to the surface bounds, and an empty result, an empty dest or zero alpha
// draws nothing. The clip is dest, or for EM_NULL the overlap of dest with the source size, and
// src is painted through it with the given constant alpha.
void SRenderTargetCairo::PaintSurface(const CRect& dest, cairo_surface_t* src, const CRect& srcRcIn, ExpandMode mode,
                                      BYTE alpha, FilterLevel filter) {
  if (dest.IsRectEmpty() || alpha == 0) return;
  CRect bounds(0, 0, cairo_image_surface_get_width(src), cairo_image_surface_get_height(src));
  CRect srcRc = srcRcIn & bounds;
  if (srcRc.IsRectEmpty()) return;
  double dx = dest.left + org_.x, dy = dest.top + org_.y;
  cairo_save(cr_);
  cairo_new_path(cr_);
  if (mode == EM_NULL) {
    cairo_rectangle(cr_, dx, dy, std::min(dest.Width(), srcRc.Width()), std::min(dest.Height(), srcRc.Height()));
  } else {
    cairo_rectangle(cr_, dx, dy, dest.Width(), dest.Height());
  }
  cairo_clip(cr_);
  cairo_surface_t* sub = nullptr;
  // Unscaled drawing needs no sub-surface: offsetting the source by -srcRc.left puts that pixel at
  // dx, and the clip cuts off the rest. NEAREST keeps pixels sharp.
  bool exact = mode == EM_NULL || (mode == EM_STRETCH && dest.Width() == srcRc.Width() &&
                                   dest.Height() == srcRc.Height());
  if (exact) {
    cairo_set_source_surface(cr_, src, dx - srcRc.left, dy - srcRc.top);
    cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_NEAREST);
  } else {
    // A view of the source rectangle alone, so that scaling and tiling never sample its
    // neighbours (the other states of an image list).
    sub = cairo_surface_create_for_rectangle(src, srcRc.left, srcRc.top, srcRc.Width(), srcRc.Height());
    cairo_pattern_t* pat = cairo_pattern_create_for_surface(sub);
    cairo_matrix_t m;
    // The matrix maps device space to pattern space. Tiling only moves the tile origin to the
    // destination corner.
    if (mode == EM_TILE) {
      cairo_matrix_init_translate(&m, -dx, -dy);
      cairo_pattern_set_extend(pat, CAIRO_EXTEND_REPEAT);
      cairo_pattern_set_filter(pat, CAIRO_FILTER_NEAREST);
    } else {
      // Stretching scales by source size over destination size after the shift. For a 10-wide
      // source in a 20-wide destination at dx 100, device x 120 reads source x (120 - 100) * 0.5 =
      // 10, the right edge.
      cairo_matrix_init_scale(&m, static_cast<double>(srcRc.Width()) / dest.Width(),
                              static_cast<double>(srcRc.Height()) / dest.Height());
      cairo_matrix_translate(&m, -dx, -dy);
      cairo_pattern_set_extend(pat, CAIRO_EXTEND_PAD);
      cairo_pattern_set_filter(pat, ToCairoFilter(filter));
    }
    cairo_pattern_set_matrix(pat, &m);
    cairo_set_source(cr_, pat);
    // The context holds its own reference to the pattern, so the pattern can be released here.
    cairo_pattern_destroy(pat);
  }
  if (alpha == 255) cairo_paint(cr_);
  else cairo_paint_with_alpha(cr_, alpha / 255.0);
  cairo_restore(cr_);
  if (sub) cairo_surface_destroy(sub);
}

void SRenderTargetCairo::DrawBitmap(const CRect& dest, const IBitmap* bmp, int xSrc, int ySrc, BYTE alpha) {
  auto* b = dynamic_cast<const SBitmapCairo*>(bmp);
  if (!b) return;
  // A source area the size of dest, starting at (xSrc, ySrc), is drawn unscaled.
  PaintSurface(dest, b->Surface(), CRect(xSrc, ySrc, xSrc + dest.Width(), ySrc + dest.Height()), EM_NULL, alpha,
               FilterLevel::None);
}

void SRenderTargetCairo::DrawBitmapEx(const CRect& dest, const IBitmap* bmp, const CRect& src, ExpandMode mode,
                                      BYTE alpha, FilterLevel filter) {
  auto* b = dynamic_cast<const SBitmapCairo*>(bmp);
  if (!b) return;
  PaintSurface(dest, b->Surface(), src, mode, alpha, filter);
}

// Splits src and dest into a 3 x 3 grid at the margins. Corner cells are stretched into their
// destination cells, edge and centre cells follow mode, and empty cells are skipped.
void SRenderTargetCairo::DrawBitmap9Patch(const CRect& dest, const IBitmap* bmp, const CRect& src,
                                          const CRect& margin, ExpandMode mode, BYTE alpha, FilterLevel filter) {
  auto* b = dynamic_cast<const SBitmapCairo*>(bmp);
  if (!b || dest.IsRectEmpty() || src.IsRectEmpty()) return;
  // Margins in the source, clamped to it; in the destination, shrunk in proportion when the
  // destination is smaller than the two margins together.
  int ml = std::clamp<int>(margin.left, 0, src.Width()), mr = std::clamp<int>(margin.right, 0, src.Width() - ml);
  int mt = std::clamp<int>(margin.top, 0, src.Height()), mb = std::clamp<int>(margin.bottom, 0, src.Height() - mt);
  // When the destination is smaller than the two margins together, they share it in proportion.
  // Margins 10 and 10 in 15 pixels give 10 * 15 / 20 = 7 and 15 - 7 = 8.
  auto fit = [](int first, int second, int room, int& da, int& db) {
    if (first + second <= room) {
      da = first, db = second;
    } else {
      da = first + second > 0 ? first * room / (first + second) : 0;
      db = room - da;
    }
  };
  int dl, dr, dt, db;
  fit(ml, mr, dest.Width(), dl, dr);
  fit(mt, mb, dest.Height(), dt, db);
  const int sx[4] = {src.left, src.left + ml, src.right - mr, src.right};
  const int sy[4] = {src.top, src.top + mt, src.bottom - mb, src.bottom};
  const int dxs[4] = {dest.left, dest.left + dl, dest.right - dr, dest.right};
  const int dys[4] = {dest.top, dest.top + dt, dest.bottom - db, dest.bottom};
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) {
      CRect s(sx[i], sy[j], sx[i + 1], sy[j + 1]);
      CRect d(dxs[i], dys[j], dxs[i + 1], dys[j + 1]);
      if (s.IsRectEmpty() || d.IsRectEmpty()) continue;
      bool corner = i != 1 && j != 1;
      PaintSurface(d, b->Surface(), s, corner ? EM_STRETCH : mode, alpha, filter);
    }
  }
}

void SRenderTargetCairo::DrawIconEx(int x, int y, const IBitmap* icon, int cx, int cy) {
  if (!icon) return;
  DrawBitmapEx(CRect(x, y, x + cx, y + cy), icon, CRect(0, 0, icon->Width(), icon->Height()), EM_STRETCH, 255,
               FilterLevel::High);
}

void SRenderTargetCairo::AlphaBlendBits(const CRect& dest, const std::uint32_t* bits, int w, int h, int stride,
                                        const CRect& src, BYTE alpha) {
  // The surface wraps the caller's memory without copying it and is destroyed before returning.
  // The stride must be a multiple of 4 and at least w * 4.
  if (!bits || w <= 0 || h <= 0 || stride < w * 4 || stride % 4 != 0) return;
  cairo_surface_t* s = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(bits)), CAIRO_FORMAT_ARGB32, w, h, stride);
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) PaintSurface(dest, s, src, EM_STRETCH, alpha, FilterLevel::Medium);
  cairo_surface_destroy(s);
}

void SRenderTargetCairo::BitBlt(const CRect& dest, IRenderTarget* src, int xSrc, int ySrc, bool copy) {
  auto* s = dynamic_cast<SRenderTargetCairo*>(src);
  // A target of another implementation, or this target itself, is not drawn.
  if (!s || s == this) return;
  cairo_surface_flush(s->surface_);
  // With copy, SOURCE replaces the destination pixels, transparent ones included; otherwise the
  // source is blended over them.
  if (copy) {
    cairo_save(cr_);
    cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
  }
  PaintSurface(dest, s->surface_, CRect(xSrc, ySrc, xSrc + dest.Width(), ySrc + dest.Height()), EM_NULL, 255,
               FilterLevel::None);
  if (copy) cairo_restore(cr_);
}

// Each push saves the cairo state, so the restore in PopClip brings back the previous clip
// exactly. RGN_COPY resets the clip inside the saved state, and modes other than COPY and AND are
// treated as AND.
void SRenderTargetCairo::PushClipRect(const CRect& rc, int mode) {
  cairo_save(cr_);
  ++clipDepth_;
  if (mode == RGN_COPY) cairo_reset_clip(cr_);
  else if (mode != RGN_AND) LOG_WARN(L"SRenderTarget::PushClipRect,mode {} is taken as RGN_AND", mode);
  cairo_new_path(cr_);
  // An empty rectangle becomes a zero-size one, which clips everything away.
  CRect r = rc.IsRectEmpty() ? CRect() : rc;
  cairo_rectangle(cr_, r.left + org_.x, r.top + org_.y, r.Width(), r.Height());
  cairo_clip(cr_);
}

void SRenderTargetCairo::PushClipRegion(const IRegion* rgn, int mode) {
  auto* r = dynamic_cast<const SRegionCairo*>(rgn);
  cairo_save(cr_);
  ++clipDepth_;
  if (mode == RGN_COPY) cairo_reset_clip(cr_);
  else if (mode != RGN_AND) LOG_WARN(L"SRenderTarget::PushClipRegion,mode {} is taken as RGN_AND", mode);
  if (r) {
    r->Clip(cr_, org_);
  } else {
    // A null region, or one of another implementation, clips everything away.
    cairo_new_path(cr_);
    cairo_rectangle(cr_, 0, 0, 0, 0);
    cairo_clip(cr_);
  }
}

// A pop with no matching push is refused, so cairo never restores a state this class did not save.
void SRenderTargetCairo::PopClip() {
  if (clipDepth_ == 0) {
    LOG_ERROR(L"SRenderTarget::PopClip,no clip to pop");
    return;
  }
  --clipDepth_;
  cairo_restore(cr_);
}

// cairo reports device coordinates, so the origin is subtracted to give logical ones. floor and
// ceil widen the box to whole pixels, so a clip from 1.5 to 3.2 gives 1 to 4.
CRect SRenderTargetCairo::GetClipBox() const {
  double x1, y1, x2, y2;
  cairo_clip_extents(cr_, &x1, &y1, &x2, &y2);
  CRect r(static_cast<int>(std::floor(x1)) - org_.x, static_cast<int>(std::floor(y1)) - org_.y,
          static_cast<int>(std::ceil(x2)) - org_.x, static_cast<int>(std::ceil(y2)) - org_.y);
  if (r.IsRectEmpty()) r.SetRectEmpty();
  return r;
}

// The origin is added to coordinates when drawing and clipping; clips already pushed stay where
// they were.
CPoint SRenderTargetCairo::OffsetViewportOrg(int dx, int dy) {
  CPoint old = org_;
  org_.x += dx;
  org_.y += dy;
  return old;
}

// ---- Factory --------------------------------------------------------------------------------

SRenderFactoryCairo::SRenderFactoryCairo() : measure_(NewPangoContext()) {}

SRenderFactoryCairo::~SRenderFactoryCairo() {
  defaultFont_ = nullptr;
  g_object_unref(measure_);
}

SAutoRefPtr<IRenderTarget> SRenderFactoryCairo::CreateRenderTarget(int w, int h) {
  return SAutoRefPtr<IRenderTarget>::Adopt(new SRenderTargetCairo(this, w, h));
}

SAutoRefPtr<IBitmap> SRenderFactoryCairo::CreateBitmap() { return SAutoRefPtr<IBitmap>::Adopt(new SBitmapCairo()); }

SAutoRefPtr<IRegion> SRenderFactoryCairo::CreateRegion() { return SAutoRefPtr<IRegion>::Adopt(new SRegionCairo()); }

SAutoRefPtr<IPen> SRenderFactoryCairo::CreatePen(int style, COLORREF cr, int width) {
  return SAutoRefPtr<IPen>::Adopt(new SPenCairo(style, cr, width));
}

// A face name that does not resolve is logged and replaced by the font map's default family. Every
// font is measured in the factory's shared context.
SAutoRefPtr<IFont> SRenderFactoryCairo::CreateFont(const FontDesc& desc) {
  std::optional<std::wstring> family = SFontMap::Instance().Resolve(desc.face);
  if (!family) {
    LOG_ERROR(L"SRenderFactory::CreateFont,no installed font named \"{}\",the default font draws instead", desc.face);
    family = SFontMap::Instance().DefaultFamily();
  }
  return SAutoRefPtr<IFont>::Adopt(new SFontCairo(desc, *family, measure_));
}

void SRenderFactoryCairo::SetDefaultFont(IFont* font) { defaultFont_ = font; }

// Created on first use from a default FontDesc and kept until it is replaced or the factory is
// destroyed.
IFont* SRenderFactoryCairo::GetDefaultFont() {
  if (!defaultFont_) defaultFont_ = CreateFont(FontDesc{});
  return defaultFont_;
}

SAutoRefPtr<IRenderFactory> CreateCairoRenderFactory() {
  return SAutoRefPtr<IRenderFactory>::Adopt(new SRenderFactoryCairo());
}

}  // namespace SOUI
