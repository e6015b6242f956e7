#pragma once
// "tabctrl" with its "page" children: a row of tabs along the top ("tabHeight", default 30;
// "tabWidth", default the title's width plus 20; "tabInterval" between tabs; "tabSkin", frames
// normal, hover, selected; without one the tabs are drawn in plain colours) and the pages below
// them, of which only the selected one shows. Each page fills the room under the tabs whatever
// its own "pos". A click on a tab, or Left/Right while the control has the focus, selects a
// page and fires EventTabSelChanged (old and new index). "curSel" selects at start (default 0).
// A selection outside the pages is refused (logged).
#include <string>
#include <vector>

#include "toolkit/window/SWindow.h"

namespace SOUI {

class STabPage : public SWindow {
  SOUI_CLASS_NAME(SWindow, L"page")
 public:
  using SWindow::SetAttribute;
  HRESULT SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) override;
  const std::wstring& GetTitle() const { return title_; }
  void SetTitle(const std::wstring& title);

 private:
  std::wstring title_;
};

class STabCtrl : public SWindow {
  SOUI_CLASS_NAME(SWindow, L"tabctrl")
 public:
  STabCtrl();
  using SWindow::SetAttribute;
  HRESULT SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) override;
  // Pages made from XML: the start selection is checked and the pages placed.
  void OnInitFinished(pugi::xml_node node) override;

  int GetItemCount() const;
  STabPage* GetItem(int index) const;
  int GetCurSel() const { return curSel_; }
  // False (nothing changes) for an index outside the pages; true when selected (an event is
  // fired only when the selection changed).
  bool SetCurSel(int index);
  // Appends a page (a "page" element's XML text, or an empty page with the title); its index.
  int InsertItem(const std::wstring& title);
  // The tab's rectangle (host coordinates), empty for a bad index.
  CRect GetTabRect(int index);
  // The tab under the point, or -1.
  int HitTabTest(CPoint pt);
  int GetHoverTab() const { return hoverTab_; }

 protected:
  void OnPaint(IRenderTarget* rt) override;
  void OnLButtonDown(UINT flags, CPoint pt) override;
  void OnMouseMove(UINT flags, CPoint pt) override;
  void OnMouseLeave() override;
  void OnKeyDown(UINT vk, UINT repeat, UINT flags) override;

 private:
  std::vector<STabPage*> Pages() const;
  // Places every page under the tabs and shows the selected one only.
  void ArrangePages();
  int TabWidth(STabPage* page);

  int curSel_ = -1;
  int initialSel_ = 0;
  SLayoutSize tabHeight_{30};
  SLayoutSize tabWidth_{0};
  SLayoutSize tabInterval_{0};
  SAutoRefPtr<ISkinObj> tabSkin_;
  int hoverTab_ = -1;
};

}  // namespace SOUI
