/*
 * Ends its modal run with 8 when the close button sends a command. WM_INITDIALOG is claimed here
 * with result 0, so SDlgBase never initialises this dialog. Every other message or event goes on
 * to the base.
 */
#include "UI/SDlgErrorNetwork.h"

SDlgErrorNetwork::SDlgErrorNetwork() : SDlgBase(L"LAYOUT:XML_DLG_ERROR_NETWORK") {}

SDlgErrorNetwork::~SDlgErrorNetwork() = default;

BOOL SDlgErrorNetwork::_HandleEvent(SOUI::EventArgs* evt) {
  if (evt && evt->GetID() == SOUI::EVT_CMD && evt->nameFrom == L"btn_close") {
    EndDialog(8);
    return TRUE;
  }
  return SDlgBase::_HandleEvent(evt);
}

BOOL SDlgErrorNetwork::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                            DWORD msgMapId) {
  if (msg == WM_INITDIALOG) {
    result = 0;
    return TRUE;
  }
  return SDlgBase::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, msgMapId);
}
