#pragma once
// Geometry and colour types of the toolkit. Rectangles are the window system's RECT with the
// helpers that painting code needs; colours are 32 bits with red in the low byte, then green,
// blue and alpha in the high byte (0xAABBGGRR). 0x00FFFFFF is "no colour".
#include <algorithm>
#include <cstdint>

#include "platform/window/WindowTypes.h"

namespace SOUI {

using COLORREF = std::uint32_t;

constexpr COLORREF CR_INVALID = 0x00FFFFFFu;

constexpr COLORREF RGBA(unsigned r, unsigned g, unsigned b, unsigned a) {
  return (r & 0xFFu) | ((g & 0xFFu) << 8) | ((b & 0xFFu) << 16) | ((a & 0xFFu) << 24);
}
constexpr unsigned GetRValue(COLORREF c) { return c & 0xFFu; }
constexpr unsigned GetGValue(COLORREF c) { return (c >> 8) & 0xFFu; }
constexpr unsigned GetBValue(COLORREF c) { return (c >> 16) & 0xFFu; }
constexpr unsigned GetAValue(COLORREF c) { return (c >> 24) & 0xFFu; }

struct CSize {
  int cx = 0;
  int cy = 0;
  constexpr CSize() = default;
  constexpr CSize(int x, int y) : cx(x), cy(y) {}
  constexpr bool operator==(const CSize&) const = default;
};

struct CPoint : POINT {
  constexpr CPoint() : POINT{0, 0} {}
  constexpr CPoint(int px, int py) : POINT{px, py} {}
  constexpr bool operator==(const CPoint& o) const { return x == o.x && y == o.y; }
};

struct CRect : RECT {
  constexpr CRect() : RECT{0, 0, 0, 0} {}
  constexpr CRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
  constexpr CRect(const RECT& r) : RECT(r) {}
  constexpr CRect(CPoint pt, CSize sz) : RECT{pt.x, pt.y, pt.x + sz.cx, pt.y + sz.cy} {}

  constexpr int Width() const { return right - left; }
  constexpr int Height() const { return bottom - top; }
  constexpr CSize Size() const { return {Width(), Height()}; }
  constexpr CPoint TopLeft() const { return {left, top}; }
  constexpr CPoint BottomRight() const { return {right, bottom}; }
  constexpr CPoint CenterPoint() const { return {(left + right) / 2, (top + bottom) / 2}; }
  constexpr bool IsRectEmpty() const { return right <= left || bottom <= top; }
  constexpr bool IsRectNull() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
  constexpr bool PtInRect(CPoint pt) const { return pt.x >= left && pt.x < right && pt.y >= top && pt.y < bottom; }
  constexpr void SetRect(int l, int t, int r, int b) { left = l, top = t, right = r, bottom = b; }
  constexpr void SetRectEmpty() { SetRect(0, 0, 0, 0); }
  constexpr void OffsetRect(int dx, int dy) { left += dx, right += dx, top += dy, bottom += dy; }
  constexpr void MoveToXY(int x, int y) { OffsetRect(x - left, y - top); }
  constexpr void InflateRect(int dx, int dy) { left -= dx, right += dx, top -= dy, bottom += dy; }
  constexpr void DeflateRect(int dx, int dy) { InflateRect(-dx, -dy); }
  constexpr void DeflateRect(const RECT& m) { left += m.left, top += m.top, right -= m.right, bottom -= m.bottom; }
  constexpr void InflateRect(const RECT& m) { left -= m.left, top -= m.top, right += m.right, bottom += m.bottom; }
  // The overlap of two rectangles; an empty (all-zero) rectangle when they do not meet.
  constexpr CRect operator&(const CRect& o) const {
    CRect r(std::max(left, o.left), std::max(top, o.top), std::min(right, o.right), std::min(bottom, o.bottom));
    if (r.IsRectEmpty()) r.SetRectEmpty();
    return r;
  }
  // The smallest rectangle holding both; an empty one does not count.
  constexpr CRect operator|(const CRect& o) const {
    if (IsRectEmpty()) return o;
    if (o.IsRectEmpty()) return *this;
    return {std::min(left, o.left), std::min(top, o.top), std::max(right, o.right), std::max(bottom, o.bottom)};
  }
  constexpr bool operator==(const CRect& o) const {
    return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
  }
};

}  // namespace SOUI
