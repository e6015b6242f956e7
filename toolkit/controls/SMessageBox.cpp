/*
 * Builds a modal message box from an MB_* type: the constructor picks the buttons and the Escape
 * code, measures the text and writes the whole layout as an XML string with computed pixel
 * positions. OnCreate then fills in the caption, text and button labels and focuses the default
 * button. A button command or the close box ends the dialog with the pressed id.
 * SMessageBoxService::Show wraps this for the platform service and answers with the default button
 * when no application exists.
 */
#include "toolkit/controls/SMessageBox.h"

#include <algorithm>

#include "Share/Log.h"
#include "platform/core/DebugOutput.h"
#include "toolkit/SApplication.h"

namespace SOUI {

namespace {

// Text wider than kTextWrap wraps; the other constants are the fixed pixel sizes that the layout
// arithmetic in the constructor adds up.
constexpr int kTextWrap = 400;
constexpr int kButtonW = 80, kButtonH = 30, kButtonGap = 8, kMargin = 16, kCaptionH = 32, kIcon = 32;

const wchar_t* ButtonLabel(int id) {
  switch (id) {
    case ::IDOK: return L"确定";
    case ::IDCANCEL: return L"取消";
    case IDABORT: return L"中止";
    case IDRETRY: return L"重试";
    case IDIGNORE: return L"忽略";
    case IDYES: return L"是";
    case IDNO: return L"否";
    default: return L"";
  }
}

std::vector<int> ButtonsOf(UINT type) {
  // Only the low nibble (the MB_* button set) counts; MB_OK and any unknown value fall to the
  // OK-only default, so the list is never empty.
  switch (type & 0xF) {
    case MB_OKCANCEL: return {::IDOK, ::IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, ::IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, ::IDCANCEL};
    default: return {::IDOK};
  }
}

// The frame of the system icon strip: information, warning, error, question.
int IconFrame(UINT type) {
  // MB_ICON* values live in bits 4 to 7; -1 means no icon, which also removes the icon column from
  // the layout.
  switch (type & 0xF0) {
    case MB_ICONERROR: return 2;
    case MB_ICONWARNING: return 1;
    case MB_ICONQUESTION: return 0;
    case MB_ICONINFORMATION: return 0;
    default: return -1;
  }
}

CSize MeasureWrapped(const std::wstring& text) {
  SApplication* app = SApplication::getSingletonPtr();
  // Gives 0 by 0 when there is no renderer or no text, so the box still gets its minimum size.
  if (!app || !app->GetRenderFactory() || text.empty()) return {0, 0};
  SAutoRefPtr<IRenderTarget> rt = app->GetRenderFactory()->CreateRenderTarget(1, 1);
  rt->SelectFont(app->GetFont(L"", 100));
  CRect rc(0, 0, kTextWrap, 10000);
  // DT_CALCRECT only measures, shrinking or growing rc to the wrapped text; the 10000 height is
  // just an upper bound for the measuring rectangle.
  rt->DrawText(text, rc, DT_WORDBREAK | DT_NOPREFIX | DT_CALCRECT);
  return {std::min(rc.Width(), kTextWrap), rc.Height()};
}

}  // namespace

SMessageBoxWnd::SMessageBoxWnd(const std::wstring& text, const std::wstring& caption, UINT type)
    : text_(text), caption_(caption), type_(type), buttons_(ButtonsOf(type)) {
  // YESNO and ABORTRETRYIGNORE match neither case, so escapeCode_ stays 0 and Escape and the close
  // box do nothing.
  if (std::find(buttons_.begin(), buttons_.end(), ::IDCANCEL) != buttons_.end()) escapeCode_ = ::IDCANCEL;
  else if (buttons_.size() == 1) escapeCode_ = ::IDOK;

  int frame = IconFrame(type);
  CSize textSize = MeasureWrapped(text);
  int textLeft = kMargin + (frame >= 0 ? kIcon + 12 : 0);
  int buttonsW = static_cast<int>(buttons_.size()) * (kButtonW + kButtonGap) - kButtonGap;
  // Example: YESNOCANCEL with an icon and 200-pixel text gives buttonsW 3*88-8=256 and textLeft
  // 60; max(280, 60+200+17, 256+32) = 288.
  int width = std::max({280, textLeft + textSize.cx + kMargin + 1, buttonsW + 2 * kMargin});
  int bodyH = std::max(frame >= 0 ? kIcon : 0, static_cast<int>(textSize.cy));
  // With bodyH 32 (icon taller than one text line), height is 32+16+32+16+30+16 = 142.
  int height = kCaptionH + kMargin + bodyH + kMargin + kButtonH + kMargin;

  std::wstring xml = L"<SOUI width='" + std::to_wstring(width) + L"' height='" + std::to_wstring(height) + L"'>";
  xml += L"<root colorBkgnd='#FFFFFF' ncskin='_skin.sys.border' margin='1'>";
  xml += L"<caption name='msgbox_caption' pos='0,0,-0,@" + std::to_wstring(kCaptionH) + L"' colorBkgnd='#F3F3F3'>";
  xml += L"<text name='msgbox_title' pos='12,0,-40,-0' valign='middle' dotted='1' colorText='#333333'/>";
  // The close box exists only when it can end the box, and it carries escapeCode_ as its id so
  // _HandleEvent can return it directly.
  if (escapeCode_)
    xml += L"<imgbtn name='msgbox_close' id='" + std::to_wstring(escapeCode_) + L"' pos='-31,1,@30,@30' skin='_skin.sys.btn.close'/>";
  xml += L"</caption>";
  int bodyTop = kCaptionH + kMargin;
  if (frame >= 0)
    xml += L"<img name='msgbox_icon' pos='" + std::to_wstring(kMargin) + L"," + std::to_wstring(bodyTop) + L",@32,@32' skin='_skin.sys.icons' iconIndex='" +
           std::to_wstring(frame) + L"'/>";
  xml += L"<text name='msgbox_text' pos='" + std::to_wstring(textLeft) + L"," + std::to_wstring(bodyTop) + L",-" +
         std::to_wstring(kMargin) + L",@" + std::to_wstring(bodyH) + L"' multiLines='1' valign='middle' colorText='#222222'/>";
  // Buttons are right-aligned: in the 288-wide example x starts at 16 and the three buttons sit at
  // 16, 104 and 192.
  int x = width - kMargin - buttonsW;
  int y = height - kMargin - kButtonH;
  for (int id : buttons_) {
    xml += L"<button name='msgbox_btn" + std::to_wstring(id) + L"' id='" + std::to_wstring(id) + L"' pos='" + std::to_wstring(x) + L"," +
           std::to_wstring(y) + L",@" + std::to_wstring(kButtonW) + L",@" + std::to_wstring(kButtonH) + L"'/>";
    x += kButtonW + kButtonGap;
  }
  xml += L"</root></SOUI>";
  SetLayoutXml(xml);
}

int SMessageBoxWnd::OnCreate(const CREATESTRUCTW* cs) {
  int result = SHostDialog::OnCreate(cs);
  if (result != 0 || !GetRoot()) return result;
  if (SWindow* t = FindChildByName(L"msgbox_title")) t->SetWindowText(caption_);
  if (SWindow* t = FindChildByName(L"msgbox_text")) t->SetWindowText(text_);
  for (int id : buttons_)
    if (SWindow* b = FindChildByName(L"msgbox_btn" + std::to_wstring(id))) b->SetWindowText(ButtonLabel(id));
  // buttons_ always has at least one entry, so index 0 is valid; MB_DEFBUTTON2 on a one-button box
  // falls back to it.
  std::size_t def = (type_ & MB_DEFBUTTON2) && buttons_.size() > 1 ? 1 : 0;
  if (SWindow* b = FindChildByName(L"msgbox_btn" + std::to_wstring(buttons_[def]))) b->SetFocus();
  return result;
}

BOOL SMessageBoxWnd::_HandleEvent(EventArgs* evt) {
  if (evt->GetID() != EVT_CMD) return FALSE;
  // Only commands from the close box or from one of this box's own button ids end the dialog;
  // other events go to the base handling.
  if (evt->nameFrom == L"msgbox_close" ||
      std::find(buttons_.begin(), buttons_.end(), evt->idFrom) != buttons_.end()) {
    EndDialog(evt->idFrom);
    return TRUE;
  }
  return FALSE;
}

void SMessageBoxWnd::OnKeyEvent(UINT msg, WPARAM wParam, LPARAM lParam) {
  SHostWnd::OnKeyEvent(msg, wParam, lParam);
  // The base handler runs first, so a key it consumes never reaches this Escape handling.
  if (!IsMsgHandled() && msg == WM_KEYDOWN && wParam == static_cast<WPARAM>(VK_ESCAPE)) {
    SetMsgHandled(TRUE);
    if (escapeCode_) EndDialog(escapeCode_);
  }
}

void SMessageBoxWnd::OnClose() {
  if (escapeCode_) EndDialog(escapeCode_);
}

int SMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) {
  SMessageBoxWnd box(text, caption, type);
  return static_cast<int>(box.DoModal(owner));
}

int SMessageBoxService::Show(const platform::MessageBoxRequest& r) {
  if (!SApplication::getSingletonPtr()) {
    LOG_WARN(L"SMessageBoxService::Show,no application,answered with the default button,{}: {}", r.caption, r.text);
    std::vector<int> buttons = ButtonsOf(r.type);
    // Mirrors OnCreate's default-button choice so the answer matches what Return would have
    // pressed.
    return (r.type & MB_DEFBUTTON2) && buttons.size() > 1 ? buttons[1] : buttons[0];
  }
  int code = SMessageBox(r.owner, r.text, r.caption, r.type);
  // A negative code means DoModal could not make the window.
  if (code < 0) LOG_ERROR(L"SMessageBoxService::Show,the box could not be shown,{}: {}", r.caption, r.text);
  return code;
}

}  // namespace SOUI
