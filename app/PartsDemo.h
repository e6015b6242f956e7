#pragma once
// The program's demo main window (/uidemo=parts) over "LAYOUT:XML_DEMO_PARTS": the caption and
// bottom parts on their own, built as the main window (UI/MainDlg.h) is: an SDlgBaseWnd whose
// parts "part_caption" and "part_bottom" are message receivers with a handler each. The handlers
// log what they get (the program's log and the window's list "wnd_log").
//
// "btn_open_tip" runs the tip dialog over the window, with its mask; "btn_open_scroll_tip" one
// with eight lines of which four show. The end code goes to "txt_result" and, as
// UM_DEMO_TIP_ENDED (wParam: the code), to the parts and then the window. The caption's
// "btn_close" closes the window (and, for the program, ends the message loop).
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "uikit/SDlgBaseWnd.h"
#include "uikit/SDlgTipChina.h"

class CDemoPartHandler;

constexpr UINT UM_DEMO_TIP_ENDED = WM_USER + 200;

class CPartsDemoWnd : public SOUI::SDlgBaseWnd {
 public:
  explicit CPartsDemoWnd(bool quitOnClose = false);
  ~CPartsDemoWnd() override;

  BOOL _HandleEvent(SOUI::EventArgs* evt) override;
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD msgMapId = 0) override;

  // Runs a tip dialog over the window (what the buttons do); its end code.
  INT_PTR OpenTip(bool manyLines);
  INT_PTR GetLastTipResult() const { return lastTipResult_; }
  // What the handlers logged, "<part>: <what>", oldest first.
  const std::vector<std::wstring>& GetHandlerLog() const { return log_; }
  // Called inside the tip dialog's run once it is shown (the snapshot and tests drive it here).
  std::function<void(SOUI::SDlgTipChina&)> onTipShown;

  // A line of the log; the list shows the newest lines that fit whole in it.
  void AddLog(const std::wstring& part, const std::wstring& what);
  // A line logged only the first time its key comes (since the last tip dialog opened).
  void AddLogOnce(const std::wstring& key, const std::wstring& part, const std::wstring& what);

 protected:
  void OnFinalMessage(HWND hwnd) override;

 private:
  void AttachParts();
  void DetachParts();

  bool quitOnClose_;
  INT_PTR lastTipResult_ = 0;
  SOUI::SDlgTipChina* runningTip_ = nullptr;
  std::vector<std::wstring> log_;
  std::set<std::wstring> loggedOnce_;
  std::vector<std::unique_ptr<CDemoPartHandler>> handlers_;
};
