#pragma once
// SDlgErrorNetwork: "网卡驱动安装失败" with a code that leads to help
// ("LAYOUT:XML_DLG_ERROR_NETWORK"). Its WM_INITDIALOG is answered with 0 and nothing else;
// "btn_close" ends it with 8 (100 when the dialog stack closes it).
#include "uikit/SDlgBase.h"

class SDlgErrorNetwork : public SOUI::SDlgBase {
 public:
  SDlgErrorNetwork();
  ~SDlgErrorNetwork() override;

  BOOL _HandleEvent(SOUI::EventArgs* evt) override;
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD msgMapId = 0) override;
};
