#pragma once
// "part": a caption area (a drag on its free area moves the host) whose content comes from the
// layout resource named by "src" (TYPE:NAME, or NAME for type "LAYOUT"; the children of the
// document's "include" element), and whose logic lives in an ISCtrlPartHandler.
//
// Registered as a message receiver of its host (SDlgBaseWnd/SDlgBase), the part passes
// WM_COPYDATA, WM_COMMAND, WM_TIMER, WM_INITDIALOG and every message from WM_USER up to its
// handler and reports them not handled, so every part and then the host see them. A handler
// stops that by marking the message handled on the part window (GetPartWnd()->SetMsgHandled).
//
// The part keeps a plain pointer to its handler and forgets it when destroyed; a host that
// deletes a handler first detaches it with SetPartHandler(nullptr).
#include <string>

#include "toolkit/window/SHostWnd.h"
#include "uikit/SCaptionEx.h"

namespace SOUI {

class ISCtrlPartHandler {
 public:
  ISCtrlPartHandler(SHostWnd* host, SWindow* part) : host_(host), part_(part) {}

  virtual void OnInitDialog() = 0;
  virtual void OnCommand(WORD code, WORD id, HWND ctrl) = 0;
  virtual LRESULT OnUserMessage(UINT msg, WPARAM wParam, LPARAM lParam) = 0;
  virtual LRESULT OnCopyData(WPARAM wParam, LPARAM lParam) = 0;
  // By default a timer is left to the next receiver and the host.
  virtual void OnTimer(UINT_PTR id) {
    (void)id;
    if (part_) part_->SetMsgHandled(FALSE);
  }
  virtual ~ISCtrlPartHandler() = default;

  SHostWnd* GetHostWnd() const { return host_; }
  SWindow* GetPartWnd() const { return part_; }
  void InvalidatePart() {
    if (part_) part_->Invalidate();
  }
  SWindow* FindChildByID(int id, int depth = -1) const { return part_ ? part_->FindChildByID(id, depth) : nullptr; }
  SWindow* FindChildByName(const std::wstring& name, int depth = -1) const {
    return part_ ? part_->FindChildByName(name, depth) : nullptr;
  }

 private:
  SHostWnd* const host_;
  SWindow* const part_;
};

class SCtrlPart : public SCaptionEx {
  SOUI_CLASS_NAME(SCaptionEx, L"part")
 public:
  // Stores the handler and runs its OnInitDialog at once (WM_INITDIALOG to the part's own map).
  // Null detaches.
  void SetPartHandler(ISCtrlPartHandler* handler);
  ISCtrlPartHandler* GetPartHandler() const { return handler_; }
  const std::wstring& GetSrc() const { return src_; }

  using SWindow::SetAttribute;
  HRESULT SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) override;
  BOOL ProcessSwndMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

 protected:
  void OnDestroying() override;

 private:
  void LoadPartLayout(const std::wstring& value);

  std::wstring src_;
  ISCtrlPartHandler* handler_ = nullptr;  // not owned
};

}  // namespace SOUI
