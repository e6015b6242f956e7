/*
 * A demo dialog that gives each of its two parts a logging handler, shows the newest log lines in
 * a list, and runs tip dialogs modally over itself. Handlers are attached after the base class
 * handles WM_INITDIALOG. They are detached on WM_DESTROY and again in the destructor, and each is
 * unhooked from its part before it is freed. While a tip runs, runningTip_ points at it, so a
 * message posted from inside the dialog can hand the dialog to onTipShown. The end code is stored,
 * shown in the window, and sent as UM_DEMO_TIP_ENDED.
 */
#include "app/PartsDemo.h"

#include <algorithm>

#include "Share/Log.h"
#include "platform/window/Window.h"
#include "uikit/SCtrlPart.h"

using namespace SOUI;

namespace {

// Posted to the window from inside the tip dialog's run.
constexpr UINT UM_DEMO_TIP_SHOWN = WM_USER + 201;

}  // namespace

// Logs every message its part hands on and leaves them all to the next receiver and the window.
class CDemoPartHandler : public ISCtrlPartHandler {
 public:
  // Keeps the host as CPartsDemoWnd so that logging can reach AddLog and AddLogOnce.
  CDemoPartHandler(CPartsDemoWnd* host, SWindow* part) : ISCtrlPartHandler(host, part), host_(host) {}
  void OnInitDialog() override { Log(L"WM_INITDIALOG"); }
  void OnCommand(WORD code, WORD id, HWND ctrl) override {
    Log(L"WM_COMMAND code=" + std::to_wstring(code) + L" id=" + std::to_wstring(id) +
        (ctrl ? L" from a control" : L""));
  }
  LRESULT OnUserMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
    switch (msg) {
      // Not logged, because each log line changes the list, and that change brings another
      // UM_RELAYOUT.
      case UM_RELAYOUT: break;  // the toolkit's own, after every change of the list
      case UM_MASK_SHADOW_INFO:
        // Asked every half second while a dialog is open; its parameters are addresses.
        LogOnce(L"mask", L"a dialog asks for the corners and shadow of its mask");
        break;
      case UM_DEMO_TIP_ENDED: Log(L"the tip dialog ended with " + std::to_wstring(wParam)); break;
      default:
        Log(L"message " + std::to_wstring(msg) + L" wParam=" + std::to_wstring(wParam) + L" lParam=" +
            std::to_wstring(lParam));
        break;
    }
    return 0;
  }
  LRESULT OnCopyData(WPARAM wParam, LPARAM) override {
    Log(wParam ? L"WM_COPYDATA from another window" : L"WM_COPYDATA");
    return 0;
  }
  void OnTimer(UINT_PTR id) override {
    // A timer ticks on: its first tick says it runs.
    LogOnce(L"timer " + std::to_wstring(id), L"WM_TIMER " + std::to_wstring(id));
    // After logging, the tick goes on to the base handler as usual.
    ISCtrlPartHandler::OnTimer(id);
  }

 private:
  void Log(const std::wstring& what) { host_->AddLog(GetPartWnd()->GetName(), what); }
  // The key is prefixed with the part's name, so each part logs a given event once on its own.
  void LogOnce(const std::wstring& key, const std::wstring& what) {
    host_->AddLogOnce(GetPartWnd()->GetName() + L"/" + key, GetPartWnd()->GetName(), what);
  }
  CPartsDemoWnd* host_;
};

CPartsDemoWnd::CPartsDemoWnd(bool quitOnClose) : SDlgBaseWnd(L"LAYOUT:XML_DEMO_PARTS"), quitOnClose_(quitOnClose) {}

CPartsDemoWnd::~CPartsDemoWnd() {
  // Our own message map must see the window go (it detaches the handlers).
  if (m_hWnd) DestroyWindow();
  // Runs again when no window existed or WM_DESTROY already detached; a second call finds no
  // handlers, so it does nothing.
  DetachParts();
}

void CPartsDemoWnd::AddLog(const std::wstring& part, const std::wstring& what) {
  LOG_INFO(L"CPartsDemoWnd,{}: {}", part, what);
  // log_ keeps every line; only the on-screen list gets trimmed.
  log_.push_back(part + L": " + what);
  SWindow* list = FindChildByName(L"wnd_log");
  if (!list) return;
  std::wstring xml = L"<include><text size=\"-2,-1\" colorText=\"#555555\"/></include>";
  // Each line is a new text child built from the XML, with the newest log entry as its text.
  if (SWindow* line = list->CreateChildrenFromXmlText(xml)) line->SetWindowText(log_.back());
  // As many of the newest lines as fit whole in the list's box.
  const CRect box = list->GetClientRect(), padding = list->GetPaddingRect();
  // Clamped to 0 when the padding is wider than the box.
  const int width = std::max(0, box.Width() - padding.left - padding.right);
  const int room = box.Height() - padding.top - padding.bottom;
  // Drops the oldest child until the children, measured at a fixed width with free height (-1),
  // fit in the room. With room 100 and six 20-high lines, 120 drops to 100. One line always stays,
  // even when it alone overflows.
  if (ILayout* layout = list->GetLayout())
    while (list->GetChildrenCount() > 1 && layout->MeasureChildren(list, width, -1).cy > room)
      list->DestroyChild(list->GetChildren().front());
  list->RequestRelayout();
  list->Invalidate();
}

void CPartsDemoWnd::AddLogOnce(const std::wstring& key, const std::wstring& part, const std::wstring& what) {
  // insert gives false for a key seen before, and then nothing is logged.
  if (!loggedOnce_.insert(key).second) return;
  AddLog(part, what);
}

void CPartsDemoWnd::AttachParts() {
  // A missing part is logged as an error and skipped; the other part is still attached.
  for (const wchar_t* name : {L"part_caption", L"part_bottom"}) {
    auto* part = FindChildByName2<SCtrlPart>(name);
    if (!part) {
      LOG_ERROR(L"CPartsDemoWnd::AttachParts,no part,{}", name);
      continue;
    }
    AddMsgReceiver(part);
    handlers_.push_back(std::make_unique<CDemoPartHandler>(this, part));
    part->SetPartHandler(handlers_.back().get());
  }
}

void CPartsDemoWnd::DetachParts() {
  // Handlers are taken off their parts before they go.
  for (auto& h : handlers_)
    if (auto* part = static_cast<SCtrlPart*>(h->GetPartWnd()); part && part->GetPartHandler() == h.get())
      part->SetPartHandler(nullptr);
  ClearMsgReceivers();
  // The handlers are freed only once no part points at them.
  handlers_.clear();
}

INT_PTR CPartsDemoWnd::OpenTip(bool manyLines) {
  SDlgTipChina dlg(L"提示", L"网络异常，请检测网络连接情况。", L"这个提示对话框从演示窗口打开，窗口被遮罩盖住。",
                   L"_skin.sys.icons", L"确定", L"取消");
  if (manyLines) {
    dlg.SetTitle(L"多行提示").SetMaxVisibleLines(4);
    for (int i = 3; i <= 8; ++i) dlg.AddContent(L"第 " + std::to_wstring(i) + L" 行：只显示前四行，其余的滚动查看。");
  }
  dlg.SetOnOk([this] {
    AddLog(L"tip", L"onOk");
    return true;
  });
  dlg.SetOnCancel([this] {
    AddLog(L"tip", L"onCancel");
    return true;
  });
  // The lambda captures the handle rather than this. It posts, so the message is handled later
  // from the modal loop, after WM_INITDIALOG has returned.
  HWND self = m_hWnd;
  dlg.SetMsgCallback(WM_INITDIALOG, [self](SDlgBase*, WPARAM, LPARAM) {
    platform::PostMessageW(self, UM_DEMO_TIP_SHOWN, 0, 0);
    return 0;
  });
  // Points at the stack dialog only for the length of DoModal.
  runningTip_ = &dlg;
  // Clearing the set lets each tip run log its once-only events again.
  loggedOnce_.clear();  // each dialog's run says once what goes on during it
  lastTipResult_ = dlg.DoModal(m_hWnd);
  runningTip_ = nullptr;
  // If the window was destroyed during the run, the result is returned without touching the
  // window.
  if (!m_hWnd) return lastTipResult_;
  if (SWindow* result = FindChildByName(L"txt_result"))
    result->SetWindowText(L"提示对话框结束，结果 " + std::to_wstring(lastTipResult_));
  // Sent, so the parts and the window have handled it before OpenTip returns.
  SendMessage(UM_DEMO_TIP_ENDED, static_cast<WPARAM>(lastTipResult_), 0);
  return lastTipResult_;
}

BOOL CPartsDemoWnd::_HandleEvent(EventArgs* evt) {
  // Only command events are handled; all other events report FALSE.
  if (evt->GetID() != EVT_CMD) return FALSE;
  if (evt->nameFrom == L"btn_open_tip" || evt->nameFrom == L"btn_open_scroll_tip") {
    OpenTip(evt->nameFrom == L"btn_open_scroll_tip");
    return TRUE;
  }
  if (evt->nameFrom == L"btn_close") {
    DestroyWindow();
    return TRUE;
  }
  return FALSE;
}

BOOL CPartsDemoWnd::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                         DWORD msgMapId) {
  switch (msg) {
    // Detaches, then still goes on to the base handling.
    case WM_DESTROY: DetachParts(); break;
    case UM_DEMO_TIP_SHOWN: {
      // Arriving when no tip runs, or with no callback set, the message is just consumed.
      if (runningTip_ && onTipShown) onTipShown(*runningTip_);
      result = 0;
      return TRUE;
    }
    default: break;
  }
  BOOL handled = SDlgBaseWnd::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, msgMapId);
  // Runs after the base handling of WM_INITDIALOG, so the parts are looked up only once that
  // handling is done.
  if (msg == WM_INITDIALOG) AttachParts();
  // The window logs the end code only when no receiver handled the message.
  if (msg == UM_DEMO_TIP_ENDED && !handled) {
    AddLog(L"window", L"the tip dialog ended with " + std::to_wstring(wParam));
    result = 0;
    return TRUE;
  }
  return handled;
}

void CPartsDemoWnd::OnFinalMessage(HWND hwnd) {
  SDlgBaseWnd::OnFinalMessage(hwnd);
  // Ends the message loop only when the window was built with quitOnClose.
  if (quitOnClose_) platform::PostQuitMessage(0);
}
