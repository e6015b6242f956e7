/*
 * Implements the modal dialog base. DoModal registers the dialog with DlgRecallManager and, when
 * it can, lays an SDlgBaseWnd mask sized by ComputeMaskRect over the parent. It then runs
 * SHostDialog's loop with the mask as owner, and afterwards unregisters the dialog and restores
 * the parent. While the dialog runs, a timer calls FollowParent to keep the mask over the parent.
 * ProcessWindowMessage reflects native notifications first. It then handles tooltip setup, the
 * timer and the WM_INITDIALOG callback, and hands command, copy-data, timer and user messages to
 * receivers. Anything left goes to the host dialog, and DPI handling comes last when the layout
 * unit is dp.
 */
#include "uikit/SDlgBase.h"

#include <algorithm>
#include <cstdio>

#include "Share/AppTheme.h"
#include "Share/Log.h"
#include "platform/core/ThreadId.h"
#include "platform/window/Window.h"
#include "toolkit/res/SLayoutSize.h"
#include "uikit/SDlgBaseWnd.h"
#include "uikit/SMgrTooltip.h"

namespace SOUI {

namespace {

// Message 1175 carries addresses on our stack: only windows of this process are asked.
bool OwnProcessWindow(HWND wnd) {
  // A failed lookup leaves pid at 0, and such a window counts as foreign, so it is never sent the
  // message.
  DWORD pid = 0;
  platform::GetWindowThreadProcessId(wnd, &pid);
  return pid != 0 && pid == platform::GetCurrentProcessId();
}

}  // namespace

SDlgBase::SDlgBase(const std::wstring& layoutResId)
    : SHostDialog(layoutResId), stylePool_(MakeRef<SStylePool>()), themeName_(GetAppThemeStyle()) {}

SDlgBase::~SDlgBase() {
  // Never leave the stack holding a dead dialog.
  DlgRecallManager::Instance().EndModalWithMode(this, 1);
  // poolPushed_ records whether InitPrivateStylePool pushed the pool, and the release goes by it.
  ReleasePrivateStylePool(stylePool_, poolPushed_);
}

SMessageLoop* SDlgBase::GetMsgLoop() { return SHostDialog::GetMsgLoop(); }

BOOL SDlgBase::InitFromXml(pugi::xml_node xmlSoui) {
  // The pool is set up before the base reads the layout, so it is in place while the layout is
  // parsed.
  InitPrivateStylePool(stylePool_, poolPushed_, xmlSoui, themeName_);
  return SHostDialog::InitFromXml(xmlSoui);
}

SMgrTooltip* SDlgBase::GetMgrTooltip() const { return dynamic_cast<SMgrTooltip*>(GetToolTip()); }

SDlgBase& SDlgBase::SetMsgCallback(UINT msg, MsgCallback callback) {
  // Setting the same message again replaces the earlier callback. ProcessWindowMessage only looks
  // up WM_INITDIALOG.
  msgCallbacks_[msg] = std::move(callback);
  return *this;
}
SDlgBase& SDlgBase::SetMaskLayout(const std::wstring& layoutResId) {
  maskLayout_ = layoutResId;
  return *this;
}
SDlgBase& SDlgBase::EnableMask(bool enable) {
  maskEnabled_ = enable;
  return *this;
}
SDlgBase& SDlgBase::SetReplaceTooltip(bool replace) {
  replaceTooltip_ = replace;
  return *this;
}

CRect SDlgBase::ComputeMaskRect(HWND parent, CPoint* corner) {
  const bool layered = (platform::GetWindowLongPtrW(parent, GWL_EXSTYLE) & WS_EX_LAYERED) != 0;
  MaskShadowInfo info;
  bool handled = false;
  // A foreign parent, or one that does not answer, leaves info at its defaults: corners -1,-1 and
  // no margins.
  if (OwnProcessWindow(parent))
    platform::SendMessageW(parent, UM_MASK_SHADOW_INFO, reinterpret_cast<WPARAM>(&handled),
                           reinterpret_cast<LPARAM>(&info));
  RECT wr{};
  platform::GetWindowRect(parent, &wr);
  CRect rc(wr);
  // Example: a parent at (100,100,500,400) that does not answer and is not layered gives
  // (93,93,507,407). If it reports margins of 10 on each side it gives (90,90,510,410). A layered
  // parent that does not answer keeps (100,100,500,400).
  if (info.hasMargins) {
    rc.left -= info.marginLeft, rc.top -= info.marginTop;
    rc.right += info.marginRight, rc.bottom += info.marginBottom;
  } else if (!layered && !handled) {
    rc.InflateRect(kDefaultMaskGrowth, kDefaultMaskGrowth);
  }
  if (corner) *corner = CPoint(info.cornerX, info.cornerY);
  return rc;
}

INT_PTR SDlgBase::DoModal(HWND parent) {
  DlgRecallManager::Instance().BeginModal(this);
  // Focus is read before the mask disables the parent, so it can be given back after the loop.
  const bool hadFocus = parent && platform::GetFocus() == parent;
  HWND owner = parent;
  // No mask is made for a missing, desktop or hidden parent; the dialog is then owned by the
  // parent directly.
  if (maskEnabled_ && parent && parent != platform::GetDesktopWindow() && platform::IsWindowVisible(parent)) {
    maskParent_ = parent;
    CPoint corner;
    CRect rc = ComputeMaskRect(parent, &corner);
    mask_ = std::make_shared<SDlgBaseWnd>(maskLayout_);
    if (!mask_->Create(parent, WS_POPUP, 0, rc.left, rc.top, rc.Width(), rc.Height())) {
      LOG_ERROR(L"SDlgBase::DoModal,the mask {} could not be made,running without it", maskLayout_);
      mask_.reset();
    } else {
      // The mask covers its parent whatever its scale: back to the parent's rectangle after the
      // scale step of its creation.
      if (mask_->GetWindowRect() != rc)
        mask_->SetWindowPos(nullptr, rc.left, rc.top, rc.Width(), rc.Height(), SWP_NOZORDER | SWP_NOACTIVATE);
      // The veil covers the parent's whole rectangle: the layout's inner margin is the room the
      // mask grew by, none over a layered parent (a fixed margin left a band of it unveiled).
      RECT wr{};
      platform::GetWindowRect(parent, &wr);
      wchar_t inset[64];
      // Each side is the room the mask grew by, never negative. For example, a mask at
      // (93,93,507,407) over a parent at (100,100,500,400) gives "7px,7px,7px,7px", and a layered
      // parent with no margins gives all zeros.
      std::swprintf(inset, 64, L"%dpx,%dpx,%dpx,%dpx", std::max<LONG>(0, wr.left - rc.left), std::max<LONG>(0, wr.top - rc.top),
                    std::max<LONG>(0, rc.right - wr.right), std::max<LONG>(0, rc.bottom - wr.bottom));
      mask_->GetRoot()->SetAttribute(L"padding", inset, false);
      // The corners are set only when the parent reported at least one of them.
      if (corner.x != -1 || corner.y != -1) {
        if (SWindow* bg = mask_->FindChildByName(L"bg_mask")) {
          wchar_t round[32];
          std::swprintf(round, 32, L"%d,%d", corner.x, corner.y);
          bg->SetAttribute(L"round", round, false);
        } else {
          LOG_ERROR(L"SDlgBase::DoModal,the mask {} has no bg_mask,corners not set", maskLayout_);
        }
      }
      // (No window transitions to switch off on this window system.)
      mask_->ShowWindow(SW_SHOWNOACTIVATE);
      // Both the parent and the mask are disabled, so only the dialog takes input. The parent is
      // enabled again after the loop.
      platform::EnableWindow(parent, FALSE);
      platform::EnableWindow(mask_->m_hWnd, FALSE);
      // The mask becomes the owner, so the dialog sits above it.
      owner = mask_->m_hWnd;
    }
  }
  // The desktop as parent means no owner.
  if (owner == platform::GetDesktopWindow()) owner = nullptr;
  inModal_ = true;
  INT_PTR code = SHostDialog::DoModal(owner);
  inModal_ = false;
  // Whatever ended the run (EndDialog, a failed layout, WM_QUIT), the stack lets go of us.
  DlgRecallManager::Instance().EndModalWithMode(this, 1);
  if (mask_) {
    mask_->ShowWindow(SW_HIDE);
    mask_->DestroyWindow();
    mask_.reset();
    // The parent is raised and enabled only after the mask is gone, and focus comes last, only if
    // the parent held it when DoModal began.
    platform::SetForegroundWindow(parent);
    platform::EnableWindow(parent, TRUE);
    if (hadFocus) platform::SetFocus(parent);
  }
  maskParent_ = nullptr;
  return code;
}

void SDlgBase::EndDialog(INT_PTR code) {
  // The timer is killed only while a mask and a window both exist.
  if (mask_ && m_hWnd) KillTimer(kMaskFollowTimerId);
  DlgRecallManager::Instance().EndModal(this);
  SHostDialog::EndDialog(code);
}

INT_PTR SDlgBase::DoModalOnTopWindow() {
  DlgRecallManager& mgr = DlgRecallManager::Instance();
  HWND parent = mgr.GetTopWindow();
  // When the stack names the desktop but top windows are registered, the last registered one
  // becomes the parent.
  if (parent == platform::GetDesktopWindow() && !mgr.GetTopWindows().empty()) parent = mgr.GetTopWindows().back();
  return DoModal(parent);
}

std::int32_t SDlgBase::Recall() {
  // Recall goes through EndDialog, so the timer and the stack are handled as for any close, with
  // result 100.
  EndDialog(kDlgResultRecalled);
  return static_cast<std::int32_t>(kDlgResultRecalled);
}

void SDlgBase::FollowParent() {
  // Nothing is done once the mask is gone or the parent window no longer exists.
  if (!mask_ || !maskParent_ || !platform::IsWindow(maskParent_)) return;
  CRect want = ComputeMaskRect(maskParent_);
  // The mask is moved only when the rectangle differs, so the 500 ms ticks do nothing while the
  // parent stays still.
  if (mask_->GetWindowRect() == want) return;
  mask_->SetWindowPos(nullptr, want.left, want.top, want.Width(), want.Height(), SWP_NOZORDER | SWP_NOACTIVATE);
}

void SDlgBase::ApplyDpiChange(WPARAM wParam, LPARAM lParam) {
  LRESULT ignored = 0;
  // Only the scale step is wanted; the message's result is discarded.
  ProcessDpiMessage(m_hWnd, WM_DPICHANGED, wParam, lParam, ignored);
}

BOOL SDlgBase::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                    DWORD msgMapId) {
  result = 0;
  // Reflection comes first, so a WM_COMMAND from a native child goes back to that child and never
  // reaches the receivers.
  if (ReflectNotifications(msg, wParam, lParam, result)) return TRUE;
  switch (msg) {
    case WM_CREATE:
      // The base creates its tooltip first, so there is one to replace.
      SHostDialog::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, msgMapId);
      if (replaceTooltip_) ReplaceHostToolTip(*this, GetMsgLoop());
      return TRUE;
    case WM_DESTROY:
      // The tooltip is taken out here, then the break lets the base handle WM_DESTROY.
      if (replaceTooltip_) ReleaseHostToolTip(*this, GetMsgLoop());
      break;
    case WM_INITDIALOG: {
      // The follow timer starts for every dialog; its ticks are consumed only while a mask exists.
      SetTimer(kMaskFollowTimerId, kMaskFollowMs);
      auto it = msgCallbacks_.find(WM_INITDIALOG);
      // The callback's return value is ignored, and the base still gets WM_INITDIALOG afterwards.
      if (it != msgCallbacks_.end() && it->second) it->second(this, wParam, lParam);
      break;
    }
    case WM_DISPLAYCHANGE: GrowToMinSizeOnDisplayChange(*this, lParam); return TRUE;
    case WM_COPYDATA:
    case WM_COMMAND:
      if (receivers_.Dispatch(msg, wParam, lParam, result)) return TRUE;
      break;
    case WM_TIMER:
      // Without a mask, the follow timer's ticks go to the receivers like any other timer.
      if (wParam == kMaskFollowTimerId && mask_) {
        FollowParent();
        return TRUE;
      }
      if (receivers_.Dispatch(msg, wParam, lParam, result)) return TRUE;
      break;
    default:
      if (msg >= WM_USER && receivers_.Dispatch(msg, wParam, lParam, result)) return TRUE;
      break;
  }
  if (SHostDialog::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, msgMapId)) return TRUE;
  // The DPI mixin sees only messages the host dialog left unhandled, and only with dp as the
  // default unit.
  if (SLayoutSize::GetDefUnit() == LayoutUnit::dp) return ProcessDpiMessage(hwnd, msg, wParam, lParam, result);
  return FALSE;
}

}  // namespace SOUI
