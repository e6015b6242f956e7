#pragma once
// SDlgBaseWnd: the base of the program's non-modal host windows (the main window, tooltip
// popups, the mask a modal dialog lays over its parent).
//
// Beyond SHostWnd it brings:
// - a private style pool filled from the layout's "themeStyle" for the program's theme style;
// - the program's own tooltip (SMgrTooltip) in place of the factory's, unless switched off;
// - message receivers: child windows that get WM_COMMAND, WM_COPYDATA, WM_TIMER and every
//   message from WM_USER up before the host;
// - growth to the layout's "minsize" when the display changes;
// - the window side of the main-thread dispatcher (message 31027) and its flush at
//   WM_INITDIALOG;
// - the scale mixin when the default layout unit is "dp".
#include <pugixml.hpp>

#include <string>

#include "toolkit/res/SStylePool.h"
#include "toolkit/window/SDpiHandler.h"
#include "toolkit/window/SHostWnd.h"
#include "uikit/SBaseWndCommon.h"

namespace SOUI {

class SMgrTooltip;

// A task for the UI thread from the main-thread dispatcher.
constexpr UINT UM_MAINTHREAD_TASK = 31027;

// The window bases' shared tooltip handling: the host's tooltip swapped for an SMgrTooltip.
void ReplaceHostToolTip(SHostWnd& host, SMessageLoop* loop);
// Takes the SMgrTooltip back out (the host's destroy handling then finds none).
void ReleaseHostToolTip(SHostWnd& host, SMessageLoop* loop);

class SDlgBaseWnd : public SHostWnd, public SDpiHandler<SDlgBaseWnd> {
 public:
  explicit SDlgBaseWnd(const std::wstring& layoutResId = L"");
  ~SDlgBaseWnd() override;

  BOOL InitFromXml(pugi::xml_node xmlSoui) override;
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD msgMapId = 0) override;

  // ---- Receivers ----
  void AddMsgReceiver(SWindow* wnd) { receivers_.Add(wnd); }
  int RemoveMsgReceiver(SWindow* wnd) { return receivers_.Remove(wnd); }
  void ClearMsgReceivers() { receivers_.RemoveAll(); }
  std::size_t GetReceiverCount() { return receivers_.Count(); }

  // ---- Tooltip ----
  // The window's SMgrTooltip (null before the window exists or with replacement off).
  SMgrTooltip* GetMgrTooltip() const;
  // Whether WM_CREATE puts an SMgrTooltip in place of the factory's tooltip (on by default).
  void SetReplaceTooltip(bool replace) { replaceTooltip_ = replace; }
  bool GetReplaceTooltip() const { return replaceTooltip_; }

  SStylePool* GetPrivateStylePool() const { return stylePool_; }
  const std::wstring& GetThemeName() const { return themeName_; }

 private:
  SMsgReceivers receivers_;
  SAutoRefPtr<SStylePool> stylePool_;
  bool poolPushed_ = false;
  std::wstring themeName_;
  bool replaceTooltip_ = true;
};

}  // namespace SOUI
