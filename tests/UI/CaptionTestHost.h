#pragma once
// The main window's stand-in for the caption part's tests: a 640×120 window holding the caption
// part. It notes the messages a test asks for ("1154", or "31024:<wParam>,<lParam>" where the
// parameters matter) and WM_CLOSE as "close", which it keeps from closing it.
#include <string>
#include <vector>

#include "uikit/SDlgBaseWnd.h"

namespace uitest {

class CaptionTestHost : public SOUI::SDlgBaseWnd {
 public:
  struct Noted {
    UINT msg;
    bool withParams = false;
  };

  explicit CaptionTestHost(std::vector<Noted> noted) : noted_(std::move(noted)) {
    SetLayoutXml(L"<SOUI width='640' height='120'><root colorBkgnd='#FFFFFF'>"
                 L"<part name='part_caption' pos='0,0,-0,@40' src='LAYOUTGLOBAL:part_main_caption'/>"
                 L"</root></SOUI>");
  }

  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD id) override {
    for (const Noted& n : noted_) {
      if (n.msg != msg) continue;
      std::string entry = std::to_string(msg);
      if (n.withParams) entry += ":" + std::to_string(wParam) + "," + std::to_string(lParam);
      seen.push_back(entry);
    }
    if (msg == WM_CLOSE) {
      seen.push_back("close");
      result = 0;
      return TRUE;
    }
    return SOUI::SDlgBaseWnd::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, id);
  }

  std::vector<std::string> seen;

 private:
  std::vector<Noted> noted_;
};

}  // namespace uitest
