#pragma once
// SDlgBase: the base of the program's modal dialogs.
//
// DoModal registers the dialog with the modal-window stack (DlgRecallManager), lays a
// translucent mask ("LAYOUTGLOBAL:dlg_mask") over a visible parent, runs the toolkit's modal
// loop with the mask (or the parent) as owner, and afterwards takes the mask away and gives
// the parent back its activation and, when it had it, the keyboard focus. The stack can end the
// dialog from outside (Recall), which ends it with 100.
//
// The mask covers the parent's window rectangle, grown by the margins the parent reports in
// answer to message 1175 (MaskShadowInfo); a parent of another process is not asked. A parent
// that does not answer and is not layered gets 7 pixels more on each side (its frame shadow);
// a layered parent's rectangle already holds its shadow. Corner radii the parent reports go to
// the mask's "bg_mask" as "round". While the dialog runs, timer 2022072717 keeps the mask over
// the parent every 500 ms.
//
// Like SDlgBaseWnd it has a private theme-style pool, the program's tooltip, message receivers
// and growth on display changes; WM_COMMAND reaches the receivers only when no native child
// sent it (those are reflected back to the child).
#include <pugixml.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "Share/DlgRecallManager.h"
#include "toolkit/res/SStylePool.h"
#include "toolkit/window/SDpiHandler.h"
#include "toolkit/window/SHostDialog.h"
#include "uikit/SBaseWndCommon.h"

namespace SOUI {

class SDlgBaseWnd;
class SMgrTooltip;

// The record a dialog's parent fills in answer to UM_MASK_SHADOW_INFO.
struct MaskShadowInfo {
  std::int32_t cornerX = -1;
  std::int32_t cornerY = -1;
  bool hasMargins = false;
  std::int32_t marginLeft = 0;
  std::int32_t marginTop = 0;
  std::int32_t marginRight = 0;
  std::int32_t marginBottom = 0;
};

// Sent to a dialog's parent: wParam the address of a bool "handled" (set it to true when you
// answer), lParam the address of a MaskShadowInfo.
constexpr UINT UM_MASK_SHADOW_INFO = WM_USER + 151;  // 1175
constexpr UINT_PTR kMaskFollowTimerId = 2022072717;
constexpr UINT kMaskFollowMs = 500;
constexpr int kDefaultMaskGrowth = 7;
constexpr INT_PTR kDlgResultRecalled = 100;

class SDlgBase : public SHostDialog, public IDlgRecall, public SDpiHandler<SDlgBase> {
 public:
  using MsgCallback = std::function<int(SDlgBase*, WPARAM, LPARAM)>;

  explicit SDlgBase(const std::wstring& layoutResId = L"");
  ~SDlgBase() override;

  SMessageLoop* GetMsgLoop() override;
  BOOL InitFromXml(pugi::xml_node xmlSoui) override;
  INT_PTR DoModal(HWND parent = nullptr) override;
  void EndDialog(INT_PTR code) override;
  // Runs over the window the modal-window stack names (or the last registered top window).
  virtual INT_PTR DoModalOnTopWindow();

  // ---- IDlgRecall ----
  std::int32_t Recall() override;
  HWND GetRecallHwnd() override { return m_hWnd; }

  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD msgMapId = 0) override;

  // ---- Setters (chain before DoModal) ----
  SDlgBase& SetMsgCallback(UINT msg, MsgCallback callback);
  SDlgBase& SetMaskLayout(const std::wstring& layoutResId);
  const std::wstring& GetMaskLayout() const { return maskLayout_; }
  SDlgBase& EnableMask(bool enable);
  SDlgBase& SetReplaceTooltip(bool replace);

  // ---- Receivers ----
  void AddMsgReceiver(SWindow* wnd) { receivers_.Add(wnd); }
  int RemoveMsgReceiver(SWindow* wnd) { return receivers_.Remove(wnd); }
  void ClearMsgReceivers() { receivers_.RemoveAll(); }
  std::size_t GetReceiverCount() { return receivers_.Count(); }

  SMgrTooltip* GetMgrTooltip() const;
  // The mask while the dialog runs with one.
  SDlgBaseWnd* GetMask() const { return mask_.get(); }
  bool IsInModal() const { return inModal_; }
  SStylePool* GetPrivateStylePool() const { return stylePool_; }

  // The mask rectangle over `parent` (screen coordinates) and the corner pair it reports.
  static CRect ComputeMaskRect(HWND parent, CPoint* corner = nullptr);

 protected:
  // The scale step of WM_DPICHANGED. A derived dialog that handles WM_DPICHANGED itself calls
  // this first, so its handler sees the new scale; the base's map applies it otherwise.
  void ApplyDpiChange(WPARAM wParam, LPARAM lParam);

 private:
  void FollowParent();

  SMsgReceivers receivers_;
  SAutoRefPtr<SStylePool> stylePool_;
  bool poolPushed_ = false;
  std::wstring themeName_;
  std::shared_ptr<SDlgBaseWnd> mask_;
  std::map<std::uint32_t, MsgCallback> msgCallbacks_;
  bool replaceTooltip_ = true;
  bool maskEnabled_ = true;
  HWND maskParent_ = nullptr;
  bool inModal_ = false;
  std::wstring maskLayout_ = L"LAYOUTGLOBAL:dlg_mask";
};

}  // namespace SOUI
