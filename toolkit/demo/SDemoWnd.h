#pragma once
// The toolkit demo: the host "LAYOUT:XML_DEMO_MAIN" (a caption, nested linear layouts, a grid)
// whose button "btn_open_dialog" runs the modal dialog "LAYOUT:XML_DEMO_DIALOG" and shows the
// dialog's end code in "text_result"; "btn_close" closes the host (and, for the program's main
// window, ends the message loop). The program opens it with the switch /uidemo; the toolkit's
// tests show it on their displays.
#include <functional>

#include "toolkit/window/SDpiHandler.h"
#include "toolkit/window/SHostDialog.h"

namespace SOUI {

// Both open at their monitor's scale when sizes are in dp (the program's start-up sets it).
class SDemoDialog : public SDpiAware<SHostDialog> {
 public:
  SDemoDialog() : SDpiAware<SHostDialog>(L"LAYOUT:XML_DEMO_DIALOG") {}
};

class SDemoMainWnd : public SDpiAware<SHostWnd> {
 public:
  explicit SDemoMainWnd(bool quitOnClose = false)
      : SDpiAware<SHostWnd>(L"LAYOUT:XML_DEMO_MAIN"), quitOnClose_(quitOnClose) {}
  BOOL _HandleEvent(EventArgs* evt) override;
  // The end code of the last dialog run (0 before the first).
  INT_PTR GetLastDialogResult() const { return lastResult_; }
  // Called inside the dialog's run, once its window exists (tests drive the dialog from here).
  std::function<void(SDemoDialog&)> onDialogShown;

 protected:
  void OnFinalMessage(HWND hwnd) override;

 private:
  bool quitOnClose_;
  INT_PTR lastResult_ = 0;
};

}  // namespace SOUI
