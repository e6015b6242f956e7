#pragma once
// "edit2": the toolkit's single-line edit that knows when it is being edited. Gaining the focus
// starts editing (the check state is shown, clicks anywhere outside the edit take the focus
// away, and the "accel" key does too); losing the focus ends it. Each change fires
// SEvtEditStateChanged with state 1 (start) or 0 (end). While disabled, the cue text is drawn
// with 70 % of its alpha.
//
// The message filter and the accelerator are dropped when the edit is destroyed, also while it
// is being edited, so neither outlives the control.
#include <optional>
#include <string>

#include "toolkit/controls/SEdit.h"
#include "toolkit/window/SAccelerator.h"
#include "toolkit/window/SMessageLoop.h"

namespace SOUI {

SOUI_EVENT_CLASS(SEvtEditStateChanged, EVT_EDIT_STATE_CHANGED, L"on_richedit_edit_end")
  int state = 0;  // 1: editing starts, 0: it ends
SOUI_EVENT_END

class SHostWnd;

class SCtrlEditEx : public SEdit, public IMsgFilter, public IAcceleratorTarget {
  SOUI_CLASS_NAME(SEdit, L"edit2")
 public:
  SCtrlEditEx();
  // The cue colour with 70 % of its alpha (truncated), as a disabled edit shows it.
  static COLORREF DimmedCue(COLORREF cue);

  using SEdit::SetAttribute;
  // "accel" (S_FALSE; a key the toolkit cannot read is logged and leaves no key), "colorTextDisable"
  // (S_OK); the rest goes to the edit.
  HRESULT SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) override;

  bool IsEditing() const { return editing_; }
  DWORD GetAccelKey() const { return accel_ ? accel_->GetAcc() : 0; }
  COLORREF GetDisabledTextColor() const { return colorTextDisable_; }

  // Clicks outside the edit end editing; the message always goes on.
  BOOL PreTranslateMessage(MSG* msg) override;
  bool OnAcceleratorPressed(const CAccelerator& acc) override;

 protected:
  ~SCtrlEditEx() override;
  void OnSetFocus() override;
  void OnKillFocus() override;
  void OnStateChanged(DWORD oldState, DWORD newState) override;
  void OnDestroying() override;

 private:
  void SetEditing(bool on);
  void ArmAccel();
  void DisarmAccel();
  void DropFilter();
  void ApplyCueColor();

  bool editing_ = false;
  std::optional<CAccelerator> accel_;
  COLORREF colorTextDisable_ = CR_INVALID;
  COLORREF cueBase_;                    // the cue colour as given
  SMessageLoop* filterLoop_ = nullptr;  // the loop the filter is in
  SHostWnd* accelHost_ = nullptr;       // the host the key is registered with
};

}  // namespace SOUI
