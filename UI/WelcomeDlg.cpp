#include "UI/WelcomeDlg.h"

WelcomeDlg::WelcomeDlg() : EasyDlgBase(L"LAYOUT:XML_DLG_WELCOME") {}

// Everything it shows comes from the layout.
int WelcomeDlg::OnInitDialog(SOUI::SDlgBase*, HWND, LPARAM) { return 0; }
