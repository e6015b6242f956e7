#pragma once
// CustomTextDlg: the program's general message and question box ("LAYOUT:XML_DLG_CUSTOM_TEXT"):
// a caption, lines of text and up to two buttons, sized by the caller.
//
//   CustomTextDlg dlg(L"提示", L"确定", L"取消", 300, 224);
//   dlg.AddLine(L"first").AddLine(L"second");
//   if (dlg.DoModal(parent) == 1) ...
//
// At initialisation the panel ("dlg_main") gets the caller's size, widened to the measured
// content plus 50 pixels when the text is wider (never taller: lines are not reflowed); the
// shadow frame ("wnd_shadow") is 10 pixels larger each way. A button whose text is empty is
// hidden; the result follows the button (1 "btn_confirm", 2 "btn_cancel", 8 "btn_close"), not
// its text. Every line ends with a newline. Changes after DoModal has started are not shown.
#include <sstream>
#include <string>

#include "UI/EasyDlgBase.h"

class CustomTextDlg : public EasyDlgBase {
 public:
  CustomTextDlg(const std::wstring& title, const std::wstring& confirmText, const std::wstring& cancelText, int width,
                int height);

  // Appends the line and a newline; chains.
  CustomTextDlg& AddLine(const std::wstring& line);
  void SetContentX(int x) { contentX_ = x; }
  void SetContentY(int y) { contentY_ = y; }
  void SetLineSpacing(int pixels) { lineSpacing_ = pixels; }

  int OnInitDialog(SOUI::SDlgBase* dialog, HWND focus, LPARAM param) override;
  int OnClose() override { return 1; }
  int OnConfirm() override { return 1; }
  int OnCancel() override { return 1; }
  std::int64_t OnCreate(CREATESTRUCTW*) override { return 0; }
  void OnTimer(UINT_PTR) override {}
  std::int64_t DoModal(HWND parent) override { return EasyDlgBase::DoModal(parent); }

  std::wstring GetContent() const { return content_.str(); }
  // The panel width: the caller's, or the widened one once the dialog has been initialised.
  int GetWidth() const { return width_; }
  int GetHeight() const { return height_; }

  // What the panel grows to beyond the measured content.
  static constexpr int kContentMargin = 50;
  // How much larger than the panel the shadow frame is.
  static constexpr int kShadowGrowth = 10;

 private:
  SOUI::SDlgBase* dialog_ = nullptr;
  std::wstring title_;
  std::wstring confirmText_;
  std::wstring cancelText_;
  int width_;
  int height_;
  int lineSpacing_ = 5;
  int contentX_ = 30;
  int contentY_ = 36;
  std::wostringstream content_;
};
