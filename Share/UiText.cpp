#include "Share/UiText.h"

#include <atomic>
#include <cmath>

namespace ui_text {

namespace {

bool isCombining(wchar_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
         (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F) || c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F);
}
bool isHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

bool isWide(wchar_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || c > 0xFFFF || isHighSurrogate(c);
}

FixedTextMeasurer gFixed;
std::atomic<ITextMeasurer*> gMeasurer{&gFixed};

}  // namespace

int FixedTextMeasurer::CharWidth(wchar_t c) const {
  if (isCombining(c) || isLowSurrogate(c)) return 0;
  return isWide(c) ? 2 * narrow_ : narrow_;
}

TextSize FixedTextMeasurer::MeasureText(const IMeasuredWindow&, std::wstring_view text) {
  LONG width = 0;
  for (wchar_t c : text) width += CharWidth(c);
  return {width, text.empty() ? 0 : line_};
}

void FixedTextMeasurer::CalcText(const IMeasuredWindow&, std::wstring_view text, RECT& bounds, UINT format) {
  const LONG limit = bounds.right - bounds.left;
  const bool single = (format & DT_SINGLELINE) != 0;
  const bool wrap = !single && (format & DT_WORDBREAK) != 0;
  LONG widest = 0, lines = text.empty() ? 0 : 1, current = 0;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c == L'\n' && !single) {
      widest = std::max(widest, current);
      current = 0;
      ++lines;
      lineStart = i + 1;
      continue;
    }
    const int w = CharWidth(c);
    if (wrap && current > 0 && current + w > limit) {
      // Break after the last blank of the line when there is one, else before this character.
      std::size_t blank = text.find_last_of(L' ', i);
      if (blank != std::wstring_view::npos && blank >= lineStart && blank + 1 < i) {
        LONG kept = 0;
        for (std::size_t k = lineStart; k < blank; ++k) kept += CharWidth(text[k]);
        widest = std::max(widest, kept);
        current = 0;
        for (std::size_t k = blank + 1; k < i; ++k) current += CharWidth(text[k]);
        lineStart = blank + 1;
      } else {
        widest = std::max(widest, current);
        current = 0;
        lineStart = i;
      }
      ++lines;
    }
    current += w;
  }
  widest = std::max(widest, current);
  bounds.right = bounds.left + widest;
  bounds.bottom = bounds.top + lines * line_;
}

ITextMeasurer* SetTextMeasurer(ITextMeasurer* measurer) {
  ITextMeasurer* previous = gMeasurer.exchange(measurer ? measurer : &gFixed);
  return previous == &gFixed ? nullptr : previous;
}

ITextMeasurer& TextMeasurer() { return *gMeasurer.load(); }

std::size_t CharNext(std::wstring_view text, std::size_t pos) {
  if (pos >= text.size()) return text.size();
  if (isHighSurrogate(text[pos]) && pos + 1 < text.size() && isLowSurrogate(text[pos + 1]))
    ++pos;
  ++pos;
  while (pos < text.size() && isCombining(text[pos])) ++pos;
  return pos;
}

std::size_t CharPrev(std::wstring_view text, std::size_t pos) {
  if (pos == 0) return 0;
  pos = std::min(pos, text.size());
  --pos;
  while (pos > 0 && isCombining(text[pos])) --pos;
  if (pos > 0 && isLowSurrogate(text[pos]) && isHighSurrogate(text[pos - 1])) --pos;
  return pos;
}

}  // namespace ui_text

using ui_text::TextMeasurer;

namespace {

constexpr wchar_t kEllipsis[] = L"...";
constexpr wchar_t kFileEllipsis[] = L"... ";
constexpr UINT kAlignBits = DT_CENTER | DT_RIGHT | DT_VCENTER | DT_BOTTOM;

bool isEmpty(const RECT& r) { return r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0; }

LONG widthOf(const IMeasuredWindow& window, const RECT& rect) {
  const RECT r = isEmpty(rect) ? window.GetTextRect() : rect;
  return r.right - r.left;
}

LONG measure(const IMeasuredWindow& window, std::wstring_view text) {
  return TextMeasurer().MeasureText(window, text).cx;
}

// The window's text drawing in calculate-only mode within (0, 0, width, 10000).
TextSize drawCalc(const IMeasuredWindow& window, std::wstring_view text, LONG width) {
  RECT r{0, 0, width, 10000};
  TextMeasurer().CalcText(window, text, r, (window.GetTextFormat() & ~kAlignBits) | DT_CALCRECT);
  return {r.right, r.bottom};
}

// The candidates of the end elision, taken from `prefix`, fitting `width`.
std::wstring fitEnd(const IMeasuredWindow& window, const std::wstring& prefix, std::size_t textLength, LONG width,
                    const wchar_t* ellipsis) {
  for (std::size_t n = textLength; n >= 1; --n) {
    std::size_t cut = std::min(n, prefix.size());
    // Never cut inside a character (a stored surrogate pair, or a letter and its marks).
    if (cut < prefix.size()) cut = std::min(cut, ui_text::CharPrev(prefix, cut + 1));
    const std::wstring candidate = prefix.substr(0, cut) + ellipsis;
    if (measure(window, candidate) <= width) return candidate;
  }
  return {};
}

}  // namespace

std::wstring ElideTextMiddle(const IMeasuredWindow* window, const std::wstring& text, const RECT& rect) {
  if (!window || !TextMeasurer().Prepare(*window)) return text;
  const LONG width = widthOf(*window, rect);
  if (measure(*window, text) < width) return text;
  const LONG ellipsis = measure(*window, kEllipsis);
  if (ellipsis > width) return {};
  const LONG half = (width - ellipsis) / 2;

  std::size_t left = 0;
  LONG sum = 0;
  while (left < text.size()) {
    const std::size_t next = ui_text::CharNext(text, left);
    const LONG w = measure(*window, std::wstring_view(text).substr(left, next - left));
    if (sum + w > half) break;
    sum += w;
    left = next;
  }
  std::size_t right = text.size();
  sum = 0;
  while (right > left) {
    const std::size_t prev = ui_text::CharPrev(text, right);
    if (prev < left) break;
    const LONG w = measure(*window, std::wstring_view(text).substr(prev, right - prev));
    if (sum + w > half) break;
    sum += w;
    right = prev;
  }
  return text.substr(0, left) + kEllipsis + text.substr(right);
}

std::wstring ElideTextEnd(const IMeasuredWindow* window, const std::wstring& text, const RECT& rect) {
  if (!window || !TextMeasurer().Prepare(*window)) return text;
  const LONG width = widthOf(*window, rect);
  std::wstring prefix;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t next = ui_text::CharNext(text, i);
    const std::size_t before = prefix.size();
    prefix.append(text, i, next - i);
    if (measure(*window, prefix) >= width) {
      prefix.resize(before);
      break;
    }
    i = next;
  }
  if (prefix.size() == text.size()) return text;
  return fitEnd(*window, prefix, text.size(), width, kEllipsis);
}

std::wstring ElideFileName(const IMeasuredWindow* window, const std::wstring& text, const RECT& rect) {
  if (!window || !TextMeasurer().Prepare(*window)) return text;
  const LONG width = widthOf(*window, rect);
  if (drawCalc(*window, text, 10000).cx <= width) return text;
  const std::size_t dot = text.rfind(L'.');
  if (dot == std::wstring::npos) return ElideTextEnd(window, text, RECT{0, 0, 0, 0});
  const std::wstring name = text.substr(0, dot);
  const std::wstring extension = text.substr(dot);
  std::wstring fitted;
  for (std::size_t n = ui_text::CharNext(name, 0); n <= name.size() && n > 0;) {
    const std::wstring candidate = name.substr(0, n) + kFileEllipsis + extension;
    if (drawCalc(*window, candidate, 10000).cx > width) break;
    fitted = candidate;
    if (n == name.size()) break;
    n = ui_text::CharNext(name, n);
  }
  return fitted;
}

std::wstring CompactPathToWindow(const IMeasuredWindow* window, const std::wstring& path) {
  if (!window || !TextMeasurer().Prepare(*window)) return path;
  const LONG width = window->GetTextRect().right - window->GetTextRect().left;
  if (measure(*window, path) <= width) return path;
  // Keep the file name whole and as much of the folder as fits before "..."; when even
  // "...\name" is too wide, shorten the name itself.
  const std::size_t cut = path.find_last_of(L"\\/");
  const std::wstring name = cut == std::wstring::npos ? path : path.substr(cut + 1);
  const std::wstring tail = cut == std::wstring::npos ? path : path.substr(cut);
  const std::wstring folder = cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
  for (std::size_t k = folder.size(); cut != std::wstring::npos;) {
    const std::wstring candidate = folder.substr(0, k) + kEllipsis + tail;
    if (measure(*window, candidate) <= width) return candidate;
    if (k == 0) break;
    k = ui_text::CharPrev(folder, k);
  }
  for (std::size_t k = name.size();;) {
    const std::wstring candidate = name.substr(0, k) + kEllipsis;
    if (measure(*window, candidate) <= width) return candidate;
    if (k == 0) break;
    k = ui_text::CharPrev(name, k);
  }
  return {};
}

TextSize MeasureWindowText(const IMeasuredWindow* window, const std::wstring& text) {
  if (!window || text.empty() || !TextMeasurer().Prepare(*window)) return {0, 0};
  return drawCalc(*window, text, 10000);
}

TextSize MeasureWindowTextWrapped(const IMeasuredWindow* window, const std::wstring& text, bool unbounded) {
  if (!window || text.empty() || !TextMeasurer().Prepare(*window)) return {0, 0};
  if (unbounded) return drawCalc(*window, text, 10000);
  const RECT r = window->GetTextRect();
  return drawCalc(*window, text, r.right - r.left);
}

int ScaleByPercent(int value, int percent) {
  const float scaled = static_cast<float>(value) * static_cast<float>(percent) / 100.0f + 0.5f;
  return static_cast<int>(std::floor(scaled));
}

bool FitRectInside(RECT* rect, const RECT* bound) {
  if (!rect || !bound) return false;
  const LONG w = rect->right - rect->left, h = rect->bottom - rect->top;
  if (w > bound->right - bound->left || h > bound->bottom - bound->top) return false;
  auto moveX = [&](LONG dx) {
    rect->left += dx;
    rect->right += dx;
  };
  auto moveY = [&](LONG dy) {
    rect->top += dy;
    rect->bottom += dy;
  };
  if (rect->left < bound->left) moveX(bound->left - rect->left);
  if (rect->right > bound->right) moveX(bound->right - rect->right);
  if (rect->top < bound->top) moveY(bound->top - rect->top);
  if (rect->bottom > bound->bottom) moveY(bound->bottom - rect->bottom);
  return true;
}
