/*
 * Wraps another render target and hands every call to it through a held reference, so drawing,
 * clip and viewport state all live in the wrapped target. Only three text calls also feed two
 * public counters: MeasureText, MeasureCaretOffsets, and DrawText when asked to calculate a
 * rectangle. Tests zero the counters with ResetCounts before an action and read them afterwards,
 * bounding how often and how much text the control measured.
 */
#pragma once
// A render target that passes every call to a real one and counts the text measurements made
// through it: calls, and the characters those calls were handed.
#include <cstddef>

#include "toolkit/render/IRender.h"

namespace sandpiper::test {

// Reference counting comes from the base, so the wrapper can be held by SAutoRefPtr like any other
// target.
class CountingRenderTarget : public SOUI::TObjRefImpl<SOUI::IRenderTarget> {
 public:
  // Every method dereferences `inner_`, so it must not be null; the wrapper keeps its own
  // reference to it.
  explicit CountingRenderTarget(SOUI::IRenderTarget* inner) : inner_(inner) {}

  std::size_t measureCalls = 0;
  // Counts wide-character units as wstring_view reports them, so where wchar_t is 16 bits a
  // surrogate pair adds two.
  std::size_t measuredChars = 0;
  // The chained assignment zeroes both counters at once.
  void ResetCounts() { measureCalls = measuredChars = 0; }

  SOUI::CSize MeasureText(std::wstring_view text) override {
    Count(text);
    return inner_->MeasureText(text);
  }
  std::vector<int> MeasureCaretOffsets(std::wstring_view text) override {
    Count(text);
    return inner_->MeasureCaretOffsets(text);
  }
  int DrawText(std::wstring_view text, SOUI::CRect& rc, UINT format, std::wstring* shown) override {
    // Only the rectangle-calculating mode counts, since it measures without painting; an ordinary
    // draw passes through uncounted.
    if (format & DT_CALCRECT) Count(text);
    return inner_->DrawText(text, rc, format, shown);
  }

  // From here on, calls forward unchanged and touch no counter.
  SOUI::CSize GetSize() const override { return inner_->GetSize(); }
  bool Resize(SOUI::CSize size) override { return inner_->Resize(size); }
  SOUI::SAutoRefPtr<SOUI::IBitmap> GetSnapshot() const override { return inner_->GetSnapshot(); }
  bool SaveToPng(const std::string& path) const override { return inner_->SaveToPng(path); }
  SOUI::COLORREF SetTextColor(SOUI::COLORREF cr) override { return inner_->SetTextColor(cr); }
  SOUI::COLORREF GetTextColor() const override { return inner_->GetTextColor(); }
  SOUI::SAutoRefPtr<SOUI::IFont> SelectFont(SOUI::IFont* font) override { return inner_->SelectFont(font); }
  SOUI::IFont* GetCurrentFont() const override { return inner_->GetCurrentFont(); }
  SOUI::SAutoRefPtr<SOUI::IPen> SelectPen(SOUI::IPen* pen) override { return inner_->SelectPen(pen); }
  SOUI::IPen* GetCurrentPen() const override { return inner_->GetCurrentPen(); }
  void FillSolidRect(const SOUI::CRect& rc, SOUI::COLORREF cr) override { inner_->FillSolidRect(rc, cr); }
  void ClearRect(const SOUI::CRect& rc, SOUI::COLORREF cr) override { inner_->ClearRect(rc, cr); }
  void FillRoundRect(const SOUI::CRect& rc, SOUI::CPoint r, SOUI::COLORREF cr) override { inner_->FillRoundRect(rc, r, cr); }
  void FillEllipse(const SOUI::CRect& rc, SOUI::COLORREF cr) override { inner_->FillEllipse(rc, cr); }
  void GradientFill(const SOUI::CRect& rc, bool vertical, SOUI::COLORREF from, SOUI::COLORREF to) override {
    inner_->GradientFill(rc, vertical, from, to);
  }
  void DrawLines(const SOUI::CPoint* pts, std::size_t count) override { inner_->DrawLines(pts, count); }
  void DrawRectangle(const SOUI::CRect& rc) override { inner_->DrawRectangle(rc); }
  void DrawRoundRect(const SOUI::CRect& rc, SOUI::CPoint r) override { inner_->DrawRoundRect(rc, r); }
  void DrawEllipse(const SOUI::CRect& rc) override { inner_->DrawEllipse(rc); }
  // Drawing text is forwarded but not counted, so painting adds to the counts only if it measures
  // through the counted calls.
  void TextOut(int x, int y, std::wstring_view text) override { inner_->TextOut(x, y, text); }
  void DrawBitmap(const SOUI::CRect& dest, const SOUI::IBitmap* bmp, int xSrc, int ySrc, BYTE alpha) override {
    inner_->DrawBitmap(dest, bmp, xSrc, ySrc, alpha);
  }
  void DrawBitmapEx(const SOUI::CRect& dest, const SOUI::IBitmap* bmp, const SOUI::CRect& src,
                    SOUI::ExpandMode mode, BYTE alpha, SOUI::FilterLevel filter) override {
    inner_->DrawBitmapEx(dest, bmp, src, mode, alpha, filter);
  }
  void DrawBitmap9Patch(const SOUI::CRect& dest, const SOUI::IBitmap* bmp, const SOUI::CRect& src,
                        const SOUI::CRect& margin, SOUI::ExpandMode mode, BYTE alpha,
                        SOUI::FilterLevel filter) override {
    inner_->DrawBitmap9Patch(dest, bmp, src, margin, mode, alpha, filter);
  }
  void DrawIconEx(int x, int y, const SOUI::IBitmap* icon, int cx, int cy) override {
    inner_->DrawIconEx(x, y, icon, cx, cy);
  }
  void AlphaBlendBits(const SOUI::CRect& dest, const std::uint32_t* bits, int w, int h, int stride,
                      const SOUI::CRect& src, BYTE alpha) override {
    inner_->AlphaBlendBits(dest, bits, w, h, stride, src, alpha);
  }
  void BitBlt(const SOUI::CRect& dest, SOUI::IRenderTarget* src, int xSrc, int ySrc, bool copy) override {
    inner_->BitBlt(dest, src, xSrc, ySrc, copy);
  }
  void PushClipRect(const SOUI::CRect& rc, int mode) override { inner_->PushClipRect(rc, mode); }
  void PushClipRegion(const SOUI::IRegion* rgn, int mode) override { inner_->PushClipRegion(rgn, mode); }
  void PopClip() override { inner_->PopClip(); }
  SOUI::CRect GetClipBox() const override { return inner_->GetClipBox(); }
  // The origin moves on the wrapped target, so later calls made through the wrapper use the same
  // origin.
  SOUI::CPoint OffsetViewportOrg(int dx, int dy) override { return inner_->OffsetViewportOrg(dx, dy); }
  SOUI::CPoint GetViewportOrg() const override { return inner_->GetViewportOrg(); }

 private:
  // One call is counted per measurement whatever its length; empty text adds a call and no
  // characters.
  void Count(std::wstring_view text) {
    ++measureCalls;
    measuredChars += text.size();
  }
  SOUI::SAutoRefPtr<SOUI::IRenderTarget> inner_;
};

}  // namespace sandpiper::test
