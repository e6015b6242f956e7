// Text of the cairo render target: one pango layout per render target, reused for every call.
#include <algorithm>

#include "Share/Log.h"
#include "toolkit/render/CairoObjects.h"

namespace SOUI {

namespace {

const std::wstring kEllipsis = L"...";

// Wide text as UTF-8 for pango, with the map between characters and both encodings. A UTF-16
// surrogate pair that reached a wide string is one character; a lone surrogate or a value
// beyond U+10FFFF becomes U+FFFD. So every cut made at a character boundary is a cut between
// whole characters of the wide text.
struct Utf8Text {
  std::string bytes;
  std::vector<int> byteOf;  // character -> byte offset (one extra entry: the end)
  std::vector<int> wideOf;  // character -> index in the wide text (one extra entry: the end)

  explicit Utf8Text(std::wstring_view w) {
    bytes.reserve(w.size() * 3);
    for (std::size_t i = 0; i < w.size();) {
      std::uint32_t c = static_cast<std::uint32_t>(w[i]);
      std::size_t used = 1;
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < w.size()) {
        std::uint32_t lo = static_cast<std::uint32_t>(w[i + 1]);
        if (lo >= 0xDC00 && lo <= 0xDFFF) {
          c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
          used = 2;
        }
      }
      if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF || c == 0) c = c == 0 ? 0x20 : 0xFFFD;
      byteOf.push_back(static_cast<int>(bytes.size()));
      wideOf.push_back(static_cast<int>(i));
      if (c < 0x80) {
        bytes.push_back(static_cast<char>(c));
      } else if (c < 0x800) {
        bytes.push_back(static_cast<char>(0xC0 | (c >> 6)));
        bytes.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      } else if (c < 0x10000) {
        bytes.push_back(static_cast<char>(0xE0 | (c >> 12)));
        bytes.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        bytes.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      } else {
        bytes.push_back(static_cast<char>(0xF0 | (c >> 18)));
        bytes.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        bytes.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        bytes.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      }
      i += used;
    }
    byteOf.push_back(static_cast<int>(bytes.size()));
    wideOf.push_back(static_cast<int>(w.size()));
  }
  int Chars() const { return static_cast<int>(byteOf.size()) - 1; }
  // The character that starts at (or holds) byte offset b.
  int CharAtByte(int b) const {
    auto it = std::upper_bound(byteOf.begin(), byteOf.end(), b);
    return static_cast<int>(it - byteOf.begin()) - 1;
  }
};

// "&x" marks x as the accelerator (underlined); "&&" is a literal '&'.
std::wstring StripPrefix(std::wstring_view text, std::vector<std::size_t>& marks) {
  std::wstring out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'&') {
      if (i + 1 < text.size() && text[i + 1] == L'&') {
        out.push_back(L'&');
        ++i;
      } else if (i + 1 < text.size()) {
        marks.push_back(out.size());
      }
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

// One line of text as MeasureText and TextOut lay it out: line breaks show as blanks.
Utf8Text OneLine(std::wstring_view text) {
  std::wstring line(text);
  std::replace(line.begin(), line.end(), L'\n', L' ');
  std::replace(line.begin(), line.end(), L'\r', L' ');
  return Utf8Text(line);
}

}  // namespace

void SRenderTargetCairo::PrepareLayout(std::string_view utf8, int width, PangoAttrList* extra) {
  auto* font = dynamic_cast<SFontCairo*>(GetCurrentFont());
  if (font) pango_layout_set_font_description(layout_, font->Pango());
  pango_layout_set_width(layout_, width < 0 ? -1 : width * PANGO_SCALE);
  pango_layout_set_wrap(layout_, PANGO_WRAP_WORD);
  pango_layout_set_ellipsize(layout_, PANGO_ELLIPSIZE_NONE);
  pango_layout_set_alignment(layout_, PANGO_ALIGN_LEFT);
  PangoAttrList* attrs = extra ? pango_attr_list_ref(extra) : pango_attr_list_new();
  if (font && font->Desc().underline) pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
  if (font && font->Desc().strike) pango_attr_list_insert(attrs, pango_attr_strikethrough_new(TRUE));
  pango_layout_set_attributes(layout_, attrs);
  pango_attr_list_unref(attrs);
  pango_layout_set_text(layout_, utf8.data(), static_cast<int>(utf8.size()));
}

CSize SRenderTargetCairo::LayoutSize() const {
  PangoRectangle logical;
  pango_layout_get_pixel_extents(layout_, nullptr, &logical);
  return {logical.width, logical.height};
}

CSize SRenderTargetCairo::MeasureText(std::wstring_view text) {
  Utf8Text u = OneLine(text);
  PrepareLayout(u.bytes, -1, nullptr);
  CSize sz = LayoutSize();
  if (text.empty()) sz.cx = 0;
  return sz;
}

std::vector<int> SRenderTargetCairo::MeasureCaretOffsets(std::wstring_view text) {
  std::vector<int> offsets(text.size() + 1, 0);
  if (text.empty()) return offsets;
  Utf8Text u = OneLine(text);
  PrepareLayout(u.bytes, -1, nullptr);
  // One walk over the layout's clusters: where each starts and ends (pango units), kept at the
  // character it starts with. Pixel widths round up as the layout's pixel extents do, so a
  // position equals the measured width of the text before it.
  const int chars = u.Chars();
  std::vector<int> start(chars, -1), end(chars, 0);
  PangoLayoutIter* it = pango_layout_get_iter(layout_);
  do {
    const int c = u.CharAtByte(pango_layout_iter_get_index(it));
    if (c < 0 || c >= chars || start[c] >= 0) continue;
    PangoRectangle logical;
    pango_layout_iter_get_cluster_extents(it, nullptr, &logical);
    start[c] = logical.x;
    end[c] = logical.x + logical.width;
  } while (pango_layout_iter_next_cluster(it));
  pango_layout_iter_free(it);
  int clusterEnd = 0;
  for (int c = 0; c < chars; ++c) {
    if (start[c] >= 0) {
      offsets[u.wideOf[c]] = PANGO_PIXELS_CEIL(start[c]);
      clusterEnd = end[c];
    } else {
      offsets[u.wideOf[c]] = PANGO_PIXELS_CEIL(clusterEnd);  // inside the cluster before it
    }
    for (int w = u.wideOf[c] + 1; w < u.wideOf[c + 1]; ++w) offsets[w] = PANGO_PIXELS_CEIL(clusterEnd);
  }
  offsets[text.size()] = LayoutSize().cx;
  return offsets;
}

void SRenderTargetCairo::TextOut(int x, int y, std::wstring_view text) {
  if (text.empty()) return;
  Utf8Text u = OneLine(text);
  PrepareLayout(u.bytes, -1, nullptr);
  SetSourceColor(textColor_);
  cairo_move_to(cr_, x + org_.x, y + org_.y);
  pango_cairo_show_layout(cr_, layout_);
}

namespace {

// The longest start of `text` (cut between whole characters) that fits `avail` pixels with "..."
// after it; "..." alone when no start fits.
template <class Measure>
std::wstring EllipsizeLine(const std::wstring& text, int avail, PangoLayout* layout, Measure measure) {
  if (measure(text) <= avail) return text;
  Utf8Text u(text);
  // Cursor positions of the text (grapheme boundaries) from pango, as wide indices.
  measure(text);  // leaves the layout holding `text`
  int n = 0;
  const PangoLogAttr* attrs = pango_layout_get_log_attrs_readonly(layout, &n);
  std::vector<int> cuts;
  for (int i = 0; i < n && i <= u.Chars(); ++i) {
    if (attrs[i].is_cursor_position) cuts.push_back(u.wideOf[i]);
  }
  if (cuts.empty() || cuts.front() != 0) cuts.insert(cuts.begin(), 0);
  // Largest cut whose prefix plus "..." fits.
  std::size_t lo = 0, hi = cuts.size();  // answer in [lo, hi)
  if (measure(kEllipsis) > avail) return kEllipsis;
  while (hi - lo > 1) {
    std::size_t mid = (lo + hi) / 2;
    if (measure(text.substr(0, cuts[mid]) + kEllipsis) <= avail) lo = mid;
    else hi = mid;
  }
  return text.substr(0, cuts[lo]) + kEllipsis;
}

}  // namespace

int SRenderTargetCairo::DrawText(std::wstring_view textIn, CRect& rc, UINT format, std::wstring* shown) {
  // Line ends: one '\n' per break; on a single line they show as blanks.
  std::wstring text;
  text.reserve(textIn.size());
  bool single = (format & DT_SINGLELINE) != 0;
  for (std::size_t i = 0; i < textIn.size(); ++i) {
    wchar_t c = textIn[i];
    if (c == L'\r') {
      if (i + 1 < textIn.size() && textIn[i + 1] == L'\n') ++i;
      c = L'\n';
    }
    if (c == L'\n' && single) c = L' ';
    text.push_back(c);
  }
  std::vector<std::size_t> marks;
  if (!(format & DT_NOPREFIX)) text = StripPrefix(text, marks);

  bool wrap = (format & DT_WORDBREAK) && !single;
  int width = wrap ? std::max<int>(rc.Width(), 1) : -1;
  auto measure = [this](const std::wstring& t) {
    Utf8Text u(t);
    PrepareLayout(u.bytes, -1, nullptr);
    return LayoutSize().cx;
  };

  if ((format & DT_END_ELLIPSIS) && !text.empty()) {
    if (wrap) {
      Utf8Text u(text);
      PrepareLayout(u.bytes, width, nullptr);
      int lines = pango_layout_get_line_count(layout_);
      // Lines that fit the rectangle's height (at least one).
      int fit = 0;
      PangoLayoutIter* it = pango_layout_get_iter(layout_);
      do {
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(it, nullptr, &logical);
        if (PANGO_PIXELS(logical.y + logical.height) <= rc.Height()) ++fit;
        else break;
      } while (pango_layout_iter_next_line(it));
      pango_layout_iter_free(it);
      fit = std::max(fit, 1);
      if (fit < lines) {
        PangoLayoutLine* last = pango_layout_get_line_readonly(layout_, fit - 1);
        int start = u.wideOf[u.CharAtByte(last->start_index)];
        std::wstring rest = text.substr(start);
        std::replace(rest.begin(), rest.end(), L'\n', L' ');
        text = text.substr(0, start) + EllipsizeLine(rest, width, layout_, measure);
      }
    } else {
      std::wstring out;
      std::size_t b = 0;
      while (true) {
        std::size_t e = text.find(L'\n', b);
        std::wstring line = text.substr(b, e == std::wstring::npos ? std::wstring::npos : e - b);
        out += EllipsizeLine(line, std::max<int>(rc.Width(), 0), layout_, measure);
        if (e == std::wstring::npos) break;
        out.push_back(L'\n');
        b = e + 1;
      }
      text = std::move(out);
    }
  }
  if (shown) *shown = text;
  if (text.empty()) {
    if (format & DT_CALCRECT) {
      rc.right = rc.left;
      rc.bottom = rc.top;
    }
    return 0;
  }

  Utf8Text u(text);
  PangoAttrList* attrs = nullptr;
  if (!marks.empty()) {
    attrs = pango_attr_list_new();
    for (std::size_t m : marks) {
      // Marks past an ellipsis cut have no character left to underline.
      auto pos = std::lower_bound(u.wideOf.begin(), u.wideOf.end() - 1, static_cast<int>(m));
      if (pos == u.wideOf.end() - 1 || *pos != static_cast<int>(m)) continue;
      int ch = static_cast<int>(pos - u.wideOf.begin());
      PangoAttribute* a = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
      a->start_index = static_cast<guint>(u.byteOf[ch]);
      a->end_index = static_cast<guint>(u.byteOf[ch + 1]);
      pango_attr_list_insert(attrs, a);
    }
  }
  PrepareLayout(u.bytes, width, attrs);
  if (attrs) pango_attr_list_unref(attrs);
  PangoAlignment align = (format & DT_CENTER) ? PANGO_ALIGN_CENTER : (format & DT_RIGHT) ? PANGO_ALIGN_RIGHT
                                                                                         : PANGO_ALIGN_LEFT;
  pango_layout_set_alignment(layout_, align);
  PangoRectangle logical;
  pango_layout_get_pixel_extents(layout_, nullptr, &logical);
  int textW = logical.width, textH = logical.height;

  if (format & DT_CALCRECT) {
    rc.right = rc.left + textW;
    rc.bottom = rc.top + textH;
    return textH;
  }

  int x;
  if (wrap) {
    x = rc.left;  // pango places each line inside the rectangle's width
  } else if (format & DT_CENTER) {
    x = rc.left + (rc.Width() - textW) / 2 - logical.x;
  } else if (format & DT_RIGHT) {
    x = rc.right - textW - logical.x;
  } else {
    x = rc.left - logical.x;
  }
  int y = rc.top;
  if (format & DT_VCENTER) y = rc.top + (rc.Height() - textH) / 2;
  else if (format & DT_BOTTOM) y = rc.bottom - textH;

  cairo_save(cr_);
  if (!(format & DT_NOCLIP)) {
    cairo_new_path(cr_);
    cairo_rectangle(cr_, rc.left + org_.x, rc.top + org_.y, std::max<int>(rc.Width(), 0), std::max<int>(rc.Height(), 0));
    cairo_clip(cr_);
  }
  SetSourceColor(textColor_);
  cairo_move_to(cr_, x + org_.x, y + org_.y - logical.y);
  pango_cairo_show_layout(cr_, layout_);
  cairo_restore(cr_);
  return textH;
}

}  // namespace SOUI
