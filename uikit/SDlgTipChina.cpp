/*
 * Builds a tip dialog from the "XML_TIP" layout. Constructors and chained setters store the title,
 * lines, icon skin, button texts, options and callbacks. At WM_INITDIALOG the named widgets are
 * looked up and each non-empty line becomes a child of the scroll view. The view is capped in
 * width and visible lines, the window is fitted to its content and widened to its minimum. Its
 * size is then frozen in pixels and the window centred. Clicks end the dialog with the close,
 * cancel or ok result, the last two only when their callback allows it.
 */
#include "uikit/SDlgTipChina.h"

#include <algorithm>
#include <cstdio>

#include "Share/Log.h"
#include "Share/UiText.h"
#include "platform/window/Window.h"
#include "toolkit/controls/SScrollView.h"
#include "toolkit/window/SMeasuredWindow.h"

namespace SOUI {

namespace {

constexpr const wchar_t* kTipLayout = L"LAYOUTGLOBAL:XML_TIP";
// What an empty dialog shows, so that it keeps a content width.
const std::wstring kBlankLine(28, L' ');

}  // namespace

SDlgTipChina::SDlgTipChina() : SDlgBase(kTipLayout) {}

SDlgTipChina::SDlgTipChina(const std::wstring& title, const std::wstring& okText, const std::wstring& cancelText)
    : SDlgBase(kTipLayout), title_(title), okText_(okText), cancelText_(cancelText) {}

SDlgTipChina::SDlgTipChina(const std::wstring& title, const std::wstring& line1, const std::wstring& line2,
                           const std::wstring& iconSkin, const std::wstring& okText, const std::wstring& cancelText)
    : SDlgBase(kTipLayout), title_(title), iconSkin_(iconSkin), okText_(okText), cancelText_(cancelText) {
  // Both lines are stored even when empty; LayoutContent skips empty ones.
  AddContent(line1);
  AddContent(line2);
}

SDlgTipChina& SDlgTipChina::AddContent(const std::wstring& line) {
  lines_.push_back(line);
  return *this;
}
SDlgTipChina& SDlgTipChina::SetTitle(const std::wstring& title) {
  title_ = title;
  return *this;
}
SDlgTipChina& SDlgTipChina::SetOkText(const std::wstring& text) {
  okText_ = text;
  return *this;
}
SDlgTipChina& SDlgTipChina::SetCancelText(const std::wstring& text) {
  cancelText_ = text;
  return *this;
}
SDlgTipChina& SDlgTipChina::SetOnOk(Callback callback) {
  onOk_ = std::move(callback);
  return *this;
}
SDlgTipChina& SDlgTipChina::SetOnCancel(Callback callback) {
  onCancel_ = std::move(callback);
  return *this;
}
SDlgTipChina& SDlgTipChina::SetTextCenter(bool center) {
  centerText_ = center;
  return *this;
}
SDlgTipChina& SDlgTipChina::SetIconSkin(const std::wstring& skin) {
  iconSkin_ = skin;
  return *this;
}
SDlgTipChina& SDlgTipChina::SetSelectable(bool selectable) {
  selectable_ = selectable;
  return *this;
}
SDlgTipChina& SDlgTipChina::SetMaxVisibleLines(std::int32_t lines) {
  maxVisibleLines_ = lines;
  return *this;
}
SDlgTipChina& SDlgTipChina::SetTopMost(bool topMost) {
  topMost_ = topMost;
  return *this;
}

void SDlgTipChina::SetWindowTextAndTip(SWindow* wnd, const std::wstring& text) {
  if (!wnd) return;
  wnd->SetWindowText(text);
  wnd->SetToolTipText(text);
  // Empty text sets size "0,0" and any other text "-1,-1".
  wnd->SetAttribute(L"size", text.empty() ? L"0,0" : L"-1,-1");
}

void SDlgTipChina::FindWidgets() {
  titleName_ = FindChildByName(L"title_name");
  wndBkgnd_ = FindChildByName(L"wnd_bkgnd");
  wndContent_ = FindChildByName(L"wnd_content");
  btnOk_ = FindChildByName(L"btn_ok");
  btnNo_ = FindChildByName(L"btn_no");
  btnClose_ = FindChildByName(L"btn_close");
  imgTip_ = FindChildByName(L"img_tip");
  wndTip_ = FindChildByName2<SScrollView>(L"wnd_tip");
  // A missing widget is only logged. Every later step checks its own pointer, and the buttons are
  // optional.
  const std::pair<const wchar_t*, SWindow*> required[] = {
      {L"title_name", titleName_}, {L"img_tip", imgTip_}, {L"wnd_tip", wndTip_},
      {L"wnd_content", wndContent_}, {L"wnd_bkgnd", wndBkgnd_}};
  for (const auto& [name, wnd] : required)
    if (!wnd) LOG_ERROR(L"SDlgTipChina::FindWidgets,the layout has no {},its step is skipped,{}", name, GetLayoutId());
}

SWindow* SDlgTipChina::CreateLine(const std::wstring& text, bool plain) {
  // An empty element only: the line's text is set on the window, never written into the XML.
  std::wstring xml = L"<include><";
  // A selectable line is made as an edit; a plain line, or any line when selection is off, is a
  // window.
  xml += selectable_ && !plain ? L"edit" : L"window";
  xml += L" class=\"cls_tip_txt\" align=\"";
  xml += centerText_ ? L"center" : L"left";
  xml += L"\"/></include>";
  SWindow* line = wndTip_->CreateChildrenFromXmlText(xml);
  if (!line) {
    LOG_ERROR(L"SDlgTipChina::CreateLine,the line window was not made,{}", text);
    return nullptr;
  }
  line->SetWindowText(text);
  line->SetToolTipText(text);
  return line;
}

void SDlgTipChina::LayoutContent() {
  if (titleName_) titleName_->SetWindowText(title_);
  if (m_hWnd) platform::SetWindowTextW(m_hWnd, title_.c_str());
  if (imgTip_) {
    // The skin is set even when empty; a failure only logs a warning.
    if (FAILED(imgTip_->SetAttribute(L"skin", iconSkin_))) LOG_WARN(L"SDlgTipChina::LayoutContent,no such skin,{}", iconSkin_);
    // No icon: no room beside the lines either.
    if (iconSkin_.empty()) imgTip_->SetAttribute(L"extend", L"0,0,0,0");
  }
  if (wndTip_) {
    if (centerText_) wndTip_->SetAttribute(L"gravity", L"center");
    CSize content(0, 0);
    // Only this many created lines add to the height. For example, with a limit of 3 and 5 lines,
    // only the first 3 non-empty lines count toward the view's height.
    int heightLines = maxVisibleLines_ >= 1 ? maxVisibleLines_ : static_cast<int>(lines_.size());
    for (const std::wstring& text : lines_) {
      if (text.empty()) continue;
      SWindow* line = CreateLine(text);
      if (!line) continue;
      const CRect p = line->GetPaddingRect();
      SMeasuredWindow measured(line);
      const TextSize t = MeasureWindowText(&measured, text);
      // A selectable line is compared with maxContentWidth_ using its padding. A line too wide for
      // it is made again as a plain window.
      if (selectable_ && p.left + t.cx + p.right > maxContentWidth_) {
        // The toolkit's edit keeps to one line: a line wider than the content would be cut at
        // its edge, so it becomes a plain window that breaks its lines there.
        wndTip_->DestroyChild(line);
        // The plain line keeps the measurement taken from the edit.
        if (!CreateLine(text, true)) continue;
      }
      if (heightLines > 0) {
        content.cy += t.cy + p.top + p.bottom;
        --heightLines;
      }
      content.cx = std::max<int>(content.cx, p.left + t.cx + p.right);
    }
    // Scrolling needs a set limit, meaning not -1, that is smaller than the number of lines. In
    // that case the view's height is the summed height of the lines that counted.
    const bool scrolling = maxVisibleLines_ != -1 && maxVisibleLines_ < static_cast<int>(lines_.size());
    if (scrolling || content.cx > maxContentWidth_) {
      // The width is capped at maxContentWidth_ only when the content is wider; otherwise it is
      // "-1".
      const std::wstring w = content.cx > maxContentWidth_ ? std::to_wstring(maxContentWidth_) : L"-1";
      const std::wstring h = scrolling ? std::to_wstring(content.cy) : L"-1";
      wndTip_->SetAttribute(L"size", w + L"," + h);
      wndTip_->SetAttribute(L"viewSize", L"-2,-1");
    }
    // A dialog with no lines, or only empty ones, gets the blank line so it keeps a content width.
    if (wndTip_->GetChildrenCount() == 0) CreateLine(kBlankLine);
  }
  for (auto [button, text] : {std::pair{btnOk_, &okText_}, std::pair{btnNo_, &cancelText_}}) {
    if (!button) continue;
    button->SetWindowText(*text);
    button->SetToolTipText(*text);
    button->RequestRelayout();
    // An empty button text hides that button.
    button->SetVisible(!text->empty());
  }
}

void SDlgTipChina::EnforceMinWidth() {
  SWindow* root = GetRoot();
  // The host wraps its content: it takes the size its windows now ask for.
  CSize want = root->GetDesiredSize(-1, -1);
  CRect rc = GetWindowRect();
  // The window is resized only when the desired size is positive and differs from the current one.
  if (want.cx > 0 && want.cy > 0 && (want.cx != rc.Width() || want.cy != rc.Height()))
    SetWindowPos(nullptr, 0, 0, want.cx, want.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  root->UpdateLayout();
  const CRect pad = root->GetPaddingRect();
  // The minimum is minWidth_ scaled for the current scale, plus the root's left and right padding.
  const int minWidth = ScaleByPercent(minWidth_, GetScale()) + pad.left + pad.right;
  rc = GetWindowRect();
  if (rc.Width() >= minWidth) return;
  rc.right = rc.left + minWidth;
  // The content and tip views get width "-2" before the window is widened and laid out again.
  if (wndContent_) wndContent_->SetAttribute(L"width", L"-2");
  if (wndTip_) wndTip_->SetAttribute(L"width", L"-2");
  SetWindowPos(nullptr, rc.left, rc.top, rc.Width(), rc.Height(), SWP_NOZORDER | SWP_NOACTIVATE);
  root->UpdateLayout();
  root->Invalidate();
}

void SDlgTipChina::FreezeSize() {
  const CRect rc = GetWindowRect();
  // Pixels, so that the frozen size does not grow again with the default unit's scale.
  SetHostAttribute(L"width", std::to_wstring(rc.Width()) + L"px");
  SetHostAttribute(L"height", std::to_wstring(rc.Height()) + L"px");
  // The background gets size "-2,-2" once the host size is fixed in pixels.
  if (wndBkgnd_) wndBkgnd_->SetAttribute(L"size", L"-2,-2");
}

void SDlgTipChina::CenterAndRaise() {
  HWND owner = platform::GetWindow(m_hWnd, GW_OWNER);
  // A hidden or missing owner passes null to CenterWindow.
  CenterWindow(owner && platform::IsWindowVisible(owner) ? owner : nullptr);
  if (topMost_) {
    platform::SetForegroundWindow(m_hWnd);
    SetWindowPos(HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  }
}

BOOL SDlgTipChina::HandleEvent(EventArgs* evt) {
  if (evt && evt->GetID() == EVT_CMD && !evt->nameFrom.empty()) {
    const std::wstring& name = evt->nameFrom;
    if (name == L"btn_close") {
      // Close ends the dialog without asking either callback.
      EndDialog(kTipResultClose);
      return TRUE;
    }
    if (name == L"btn_no") {
      // With no callback the dialog ends at once. A callback returning false keeps it open.
      if (!onCancel_ || onCancel_()) EndDialog(kTipResultCancel);
      return TRUE;
    }
    if (name == L"btn_ok") {
      // The ok button follows the same rule with onOk_.
      if (!onOk_ || onOk_()) EndDialog(kTipResultOk);
      return TRUE;
    }
  }
  // Other events, and commands from other windows, go to the base's handling.
  return SDlgBase::_HandleEvent(evt);
}

BOOL SDlgTipChina::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                        DWORD msgMapId) {
  // Only WM_INITDIALOG is handled here; everything else goes straight to the base.
  if (msg != WM_INITDIALOG) return SDlgBase::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, msgMapId);
  // Widgets and content come before the base's WM_INITDIALOG, so the callback sees the laid-out
  // dialog.
  FindWidgets();
  LayoutContent();
  SDlgBase::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, msgMapId);
  // The base's callback may have ended the dialog or destroyed its window.
  if (m_hWnd) {
    EnforceMinWidth();
    CenterAndRaise();
    // created_ is set before FreezeSize fixes the size in pixels.
    created_ = true;
    FreezeSize();
  }
  // TRUE is reported whether or not the window still exists.
  result = TRUE;
  return TRUE;
}

}  // namespace SOUI
