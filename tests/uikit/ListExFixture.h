#pragma once
// Set-up shared by the extended list box and combo box tests: the program's resources, the two
// classes registered, the toolkit's text measurer behind the elision helpers, hosts over layout
// text that record events, scripted input while a drop-down runs its loop, and golden strips.
#include <memory>
#include <string>
#include <vector>

#include "tests/toolkit/ItemControlsFixture.h"
#include "tests/uikit/UikitFixture.h"
#include "toolkit/render/STextMeasurer.h"
#include "uikit/SComboBoxEx.h"
#include "uikit/SListBoxEx.h"
#include "toolkit/window/SMeasuredWindow.h"

namespace sandpiper::test {

class ListExTest : public UikitTest {
 protected:
  void SetUp() override {
    UikitTest::SetUp();
    app->RegisterWindowClass<SOUI::SListBoxEx>();
    app->RegisterWindowClass<SOUI::SComboBoxEx>();
    measurer_ = std::make_unique<SOUI::SUiTextMeasurer>(app->GetRenderFactory());
    scoped_ = std::make_unique<ui_text::ScopedTextMeasurer>(measurer_.get());
  }
  void TearDown() override {
    scoped_.reset();
    measurer_.reset();
    UikitTest::TearDown();
  }
  static std::wstring Layout(const std::wstring& children, int w = 240, int h = 160) {
    return L"<SOUI width='" + std::to_wstring(w) + L"' height='" + std::to_wstring(h) +
           L"'><root colorBkgnd='#FFFFFF'>" + children + L"</root></SOUI>";
  }
  static void Mouse(SOUI::SHostWnd& host, UINT msg, SOUI::CPoint pt) {
    platform::InjectMouseInput(msg, ToScreen(host, pt));
    PumpMessages();
  }
  // Snapshots of windows, one cell each, stacked top to bottom.
  class Strip {
   public:
    Strip(SOUI::IRenderFactory* f, int w, int cell, int cells) : w_(w), cell_(cell) {
      rt_ = f->CreateRenderTarget(w, cell * cells);
      rt_->FillSolidRect(SOUI::CRect(0, 0, w, cell * cells), SOUI::RGBA(0xC0, 0xC0, 0xC0, 255));
    }
    void Add(SOUI::SHostWnd& host, SOUI::SWindow* wnd, int pad = 2) {
      host.UpdateWindow();
      SOUI::CRect rc = wnd->GetWindowRect();
      rc.InflateRect(pad, pad);
      int w = std::min(rc.Width(), w_), h = std::min(rc.Height(), cell_);
      rt_->BitBlt(SOUI::CRect(0, next_ * cell_, w, next_ * cell_ + h), host.GetSurface(), rc.left, rc.top, true);
      ++next_;
    }
    SOUI::IRenderTarget* Target() { return rt_; }

   private:
    SOUI::SAutoRefPtr<SOUI::IRenderTarget> rt_;
    int w_, cell_, next_ = 0;
  };

  std::unique_ptr<SOUI::SUiTextMeasurer> measurer_;
  std::unique_ptr<ui_text::ScopedTextMeasurer> scoped_;
};

}  // namespace sandpiper::test
