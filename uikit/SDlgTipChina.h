#pragma once
// SDlgTipChina: the program's message box over "LAYOUTGLOBAL:XML_TIP": a title, an optional
// icon, content lines, an OK and a cancel button (each hidden when its text is empty, each with
// a callback that may keep the dialog open) and the close box. It is a modal dialog on SDlgBase,
// so it runs with the mask over its parent and on the modal-window stack.
//
//   SDlgTipChina dlg(L"提示", L"确定", L"取消");
//   dlg.AddContent(L"网络异常，请检测网络连接情况。").SetOnOk([] { return true; });
//   INT_PTR code = dlg.DoModal(parent);  // 1 OK, 2 cancel, 8 close box, 100 closed by the stack
//
// The setters only store; the dialog lays itself out at WM_INITDIALOG: each line becomes a
// window inside "wnd_tip" ("edit" when selectable, else "window"; class "cls_tip_txt") with the
// line as its text and tooltip (never spliced into XML text, so any characters show as typed).
// The toolkit's edit keeps to one line, so a selectable line wider than maxContentWidth is made
// a plain window too, which breaks its lines at the content's width.
// The content area gets a fixed width when a line is wider than maxContentWidth, and a fixed
// height with a scroll bar when there are more lines than maxVisibleLines. The dialog is at
// least minWidth wide at its scale (plus the root's padding), is centred on its owner (the mask,
// so on the parent; the monitor when there is none), and then keeps its size.
//
// A layout that lacks one of the required windows ("title_name", "img_tip", "wnd_tip",
// "wnd_content", "wnd_bkgnd") is logged and the steps that need it are skipped.
#include <functional>
#include <string>
#include <vector>

#include "uikit/SDlgBase.h"

namespace SOUI {

class SScrollView;

constexpr INT_PTR kTipResultOk = 1;
constexpr INT_PTR kTipResultCancel = 2;
constexpr INT_PTR kTipResultClose = 8;

class SDlgTipChina : public SDlgBase {
 public:
  using Callback = std::function<bool()>;

  SDlgTipChina();
  SDlgTipChina(const std::wstring& title, const std::wstring& okText, const std::wstring& cancelText);
  SDlgTipChina(const std::wstring& title, const std::wstring& line1, const std::wstring& line2,
               const std::wstring& iconSkin, const std::wstring& okText, const std::wstring& cancelText);

  // ---- Setters (chain before DoModal) ----
  // An empty line stays in the list but makes no window.
  SDlgTipChina& AddContent(const std::wstring& line);
  SDlgTipChina& SetTitle(const std::wstring& title);
  SDlgTipChina& SetOkText(const std::wstring& text);
  SDlgTipChina& SetCancelText(const std::wstring& text);
  // false from the callback keeps the dialog open.
  SDlgTipChina& SetOnOk(Callback callback);
  SDlgTipChina& SetOnCancel(Callback callback);
  SDlgTipChina& SetTextCenter(bool center);
  SDlgTipChina& SetIconSkin(const std::wstring& skin);
  SDlgTipChina& SetSelectable(bool selectable);
  SDlgTipChina& SetMaxVisibleLines(std::int32_t lines);
  SDlgTipChina& SetTopMost(bool topMost);
  bool GetTopMost() const { return topMost_; }

  const std::vector<std::wstring>& GetLines() const { return lines_; }
  // True once WM_INITDIALOG has laid the dialog out.
  bool IsCreated() const { return created_; }

  // Centres the dialog on its owner (the monitor without one); raises it top-most when asked.
  virtual void CenterAndRaise();
  // The event map: clicks of "btn_close" (8), "btn_no" (2) and "btn_ok" (1).
  virtual BOOL HandleEvent(EventArgs* evt);
  BOOL _HandleEvent(EventArgs* evt) override { return HandleEvent(evt); }

  // Gives a window a text and the same tooltip; an empty text sizes it to nothing.
  static void SetWindowTextAndTip(SWindow* wnd, const std::wstring& text);

  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD msgMapId = 0) override;

  static constexpr int kDefaultMaxContentWidth = 800;
  static constexpr int kDefaultMinWidth = 320;

 private:
  void FindWidgets();
  void LayoutContent();
  SWindow* CreateLine(const std::wstring& text, bool plain = false);
  void EnforceMinWidth();
  void FreezeSize();

  bool topMost_ = false;
  std::wstring title_;
  std::wstring iconSkin_;
  std::wstring okText_;
  std::wstring cancelText_;
  std::vector<std::wstring> lines_;
  Callback onOk_;
  Callback onCancel_;
  std::int32_t maxVisibleLines_ = -1;
  std::int32_t maxContentWidth_ = kDefaultMaxContentWidth;
  std::int32_t minWidth_ = kDefaultMinWidth;
  bool centerText_ = false;
  bool created_ = false;
  bool selectable_ = true;

  SWindow* imgTip_ = nullptr;
  SScrollView* wndTip_ = nullptr;
  SWindow* titleName_ = nullptr;
  SWindow* wndBkgnd_ = nullptr;
  SWindow* wndContent_ = nullptr;
  SWindow* btnOk_ = nullptr;
  SWindow* btnNo_ = nullptr;
  SWindow* btnClose_ = nullptr;
};

}  // namespace SOUI
