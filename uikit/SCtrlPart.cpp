/*
 * Ties a "part" window to its layout resource and to its handler. Setting "src" replaces every
 * child with the children of the resource's "include" element. ProcessSwndMessage sends the
 * handler's message kinds to the handler first and passes them to the caption base only when the
 * handler leaves them unhandled. Destroying the part clears the handler pointer.
 */
#include "uikit/SCtrlPart.h"

#include <pugixml.hpp>

#include "toolkit/SApplication.h"
#include "toolkit/core/SStringUtil.h"

namespace SOUI {

void SCtrlPart::SetPartHandler(ISCtrlPartHandler* handler) {
  handler_ = handler;
  // The handler's OnInitDialog runs at once through the part's own message path, not at the host's
  // initialisation.
  if (handler_) SSendMessage(WM_INITDIALOG, 0, 0);
}

HRESULT SCtrlPart::SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) {
  // The base still receives "src" after the layout is loaded.
  if (EqualsNoCase(name, L"src")) LoadPartLayout(value);
  return SCaptionEx::SetAttribute(name, value, loading);
}

void SCtrlPart::LoadPartLayout(const std::wstring& value) {
  // An empty value keeps the current children and the previous src_.
  if (value.empty()) return;
  // Everything the previous layout made goes, not only its first window: a layout with two
  // top elements would otherwise leave stale windows behind.
  DestroyAllChildren();
  src_ = value;
  std::wstring type = L"LAYOUT", name = value;
  // "TYPE:NAME" splits at the first colon, so "LAYOUTGLOBAL:bar" gives type "LAYOUTGLOBAL" and
  // name "bar".
  if (auto colon = value.find(L':'); colon != std::wstring::npos) {
    type = value.substr(0, colon);
    name = value.substr(colon + 1);
  }
  SApplication* app = SApplication::getSingletonPtr();
  if (!app) return;
  pugi::xml_document doc;
  if (!app->LoadXmlDocument(doc, type, name)) return;
  pugi::xml_node include = doc.child("include");
  if (!include) return;
  CreateChildren(include);
  RequestRelayout();
}

BOOL SCtrlPart::ProcessSwndMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  const bool forHandler = msg == WM_COPYDATA || msg == WM_COMMAND || msg == WM_TIMER || msg == WM_INITDIALOG ||
                          msg >= WM_USER;
  if (!forHandler) return SCaptionEx::ProcessSwndMessage(msg, wParam, lParam, result);
  // Each routed message starts unhandled, so only a handler that marks it handled stops the
  // caption base from seeing it.
  SetMsgHandled(FALSE);
  result = 0;
  if (handler_) {
    switch (msg) {
      case WM_COPYDATA: handler_->OnCopyData(wParam, lParam); break;
      case WM_COMMAND:
        // The high word of wParam is passed as the code and the low word as the id.
        handler_->OnCommand(static_cast<WORD>((wParam >> 16) & 0xFFFF), static_cast<WORD>(wParam & 0xFFFF),
                            reinterpret_cast<HWND>(lParam));
        break;
      case WM_TIMER: handler_->OnTimer(static_cast<UINT_PTR>(wParam)); break;
      case WM_INITDIALOG: handler_->OnInitDialog(); break;
      // Only user messages set a result from the handler; the other kinds report 0.
      default: result = handler_->OnUserMessage(msg, wParam, lParam); break;
    }
  }
  if (IsMsgHandled()) return TRUE;
  return SCaptionEx::ProcessSwndMessage(msg, wParam, lParam, result);
}

void SCtrlPart::OnDestroying() {
  // Cleared before the base tears down, so messages arriving during destruction find no handler
  // and go straight to the base.
  handler_ = nullptr;
  SCaptionEx::OnDestroying();
}

}  // namespace SOUI
