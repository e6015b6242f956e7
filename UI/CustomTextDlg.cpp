/*
 * Collects lines into a wide string stream, then at WM_INITDIALOG fills the named controls,
 * widening the panel to the measured text before sizing the panel and shadow and placing the
 * content.
 */
#include "UI/CustomTextDlg.h"

#include "Share/Log.h"
#include "Share/UiText.h"
#include "toolkit/window/SMeasuredWindow.h"

using namespace SOUI;

namespace {

// Formats two numbers as the "a,b" text the size and pos attributes take, e.g. Pair(340, 234)
// gives "340,234".
std::wstring Pair(int a, int b) { return std::to_wstring(a) + L"," + std::to_wstring(b); }

SWindow* Find(SDlgBase* dialog, const wchar_t* name) {
  SWindow* w = dialog->FindChildByName(name);
  if (!w) LOG_ERROR(L"CustomTextDlg::OnInitDialog,the layout has no {},skipped", name);
  return w;
}

}  // namespace

CustomTextDlg::CustomTextDlg(const std::wstring& title, const std::wstring& confirmText,
                             const std::wstring& cancelText, int width, int height)
    : EasyDlgBase(L"LAYOUT:XML_DLG_CUSTOM_TEXT"),
      title_(title),
      confirmText_(confirmText),
      cancelText_(cancelText),
      width_(width),
      height_(height) {}

CustomTextDlg& CustomTextDlg::AddLine(const std::wstring& line) {
  content_ << line << L'\n';
  return *this;
}

int CustomTextDlg::OnInitDialog(SDlgBase* dialog, HWND, LPARAM) {
  dialog_ = dialog;
  if (SWindow* title = Find(dialog, L"text_title")) title->SetWindowText(title_);
  SWindow* content = Find(dialog, L"text_content");
  const std::wstring text = content_.str();
  if (content) {
    content->SetWindowText(text);
    SMeasuredWindow measured(content);
    const TextSize size = MeasureWindowText(&measured, text);
    // Example: caller width 300, measured width 280: 300 < 330, so width_ becomes 330; a measured
    // 240 leaves 300.
    if (width_ < size.cx + kContentMargin) width_ = size.cx + kContentMargin;
  }
  // Sized after the widening, so a 330x224 panel gets a 340x234 shadow.
  if (SWindow* shadow = Find(dialog, L"wnd_shadow"))
    shadow->SetAttribute(L"size", Pair(width_ + kShadowGrowth, height_ + kShadowGrowth));
  if (SWindow* panel = Find(dialog, L"dlg_main")) panel->SetAttribute(L"size", Pair(width_, height_));
  if (SWindow* cancel = Find(dialog, L"btn_cancel")) {
    // A hidden button still receives the empty text.
    if (cancelText_.empty()) cancel->SetAttribute(L"visible", L"0");
    cancel->SetWindowText(cancelText_);
  }
  if (SWindow* confirm = Find(dialog, L"btn_confirm")) {
    if (confirmText_.empty()) confirm->SetAttribute(L"visible", L"0");
    confirm->SetWindowText(confirmText_);
  }
  if (content) {
    content->SetAttribute(L"interHeight", std::to_wstring(lineSpacing_));
    content->SetAttribute(L"pos", Pair(contentX_, contentY_));
  }
  // Zero lets the base see WM_INITDIALOG too.
  return 0;
}
