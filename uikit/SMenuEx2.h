#pragma once
// SMenuEx2: the program's pop-up menu (the overseas caption menu "LAYOUTGLOBAL:menu_caption_ovs").
//
//   <menuRoot2 class="gcls_md_menu" itemAlign="left" subMenuOffset="-8" minWidth="140" textOffset="5">
//     <menuItem2 id="1" hotKey="s">设置</menuItem2>
//     <sep2/>
//     <menuItem2 text="视图">
//       <menuItem2 id="5" radio="1" check="1">大图标</menuItem2>
//       <menuItem2 id="6" radio="1">小图标</menuItem2>
//     </menuItem2>
//   </menuRoot2>
//
// Every level is a translucent, top-most host window that never takes the activation, holding
// one SMenuExRoot2 that stacks the entries. A "menuItem2" with "menuItem2" children opens a
// sub-menu whose root first takes the top node's attributes, then its own node's. Other
// children of the root are windows of their class (names no class answers to are skipped).
//
// TrackPopupMenu shows the menu at a screen point and runs the toolkit's pop-up loop
// (SPopupMenuLoop.h) until an item with a non-zero id is commanded, Escape in the top menu, Alt,
// a press outside the menus (left for its window), EndMenu, WM_QUIT (posted again) or the
// owner's top-level window losing the foreground (the id then stays -1). Its run data are its
// own: the toolkit's SMenuEx and this menu cannot end each other's loop.
#include <memory>
#include <string>
#include <vector>

#include "toolkit/controls/SMenuEx.h"
#include "toolkit/controls/SPopupMenuLoop.h"
#include "toolkit/window/SHostWnd.h"

namespace SOUI {

constexpr UINT WM_INITMENUPOPUP = 0x0117;
constexpr UINT MF_BYCOMMAND = 0x0000;
constexpr UINT MF_CHECKED = 0x0008;
constexpr UINT MF_POPUP = 0x0010;
constexpr UINT MF_BYPOSITION = 0x0400;
constexpr UINT MF_SEPARATOR = 0x0800;
constexpr UINT_PTR kMenuHoverTimer = 100;
constexpr UINT kMenuHoverMs = 500;

class SMenuEx2;
class SMenuExItem2;

// The stack of a menu's entries and the menu-wide settings.
class SMenuExRoot2 : public SWindow {
  SOUI_CLASS_NAME(SWindow, L"menuRoot2")
 public:
  explicit SMenuExRoot2(SMenuEx2* menu) : menu_(menu) { SetAttribute(L"layout", L"vbox", true); }
  using SWindow::SetAttribute;
  HRESULT SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) override;
  bool InitFromXml(pugi::xml_node node) override;
  CSize GetDesiredSize(int widthLimit, int heightLimit) override;
  void UpdateChildrenPosition() override;
  // Takes every setting of another root (a sub-menu made by InsertMenu takes its menu's).
  void CopySettings(const SMenuExRoot2& other);
  // A new entry of that XML name ("menuItem2", "sep2" or any window class), not yet inserted;
  // null when no class answers to the name.
  SWindow* CreateMenuItem(const std::wstring& name);

  SMenuEx2* GetMenu() const { return menu_; }
  ISkinObj* Skin(const std::wstring& name) const;
  const std::wstring& ItemAlign() const { return itemAlign_; }
  const std::wstring& ItemSkin() const { return attrs_.itemSkin; }
  const std::wstring& CheckSkin() const { return attrs_.checkSkin; }
  const std::wstring& SepSkin() const { return attrs_.sepSkin; }
  const std::wstring& ArrowSkin() const { return attrs_.arrowSkin; }
  const std::wstring& IconSkin() const { return attrs_.iconSkin; }
  int ItemHeight() const { return ToPixels(attrs_.itemHeight); }
  int IconBarWidth() const { return ToPixels(attrs_.iconBarWidth); }
  int TextOffset() const { return ToPixels(attrs_.textOffset); }
  int MinWidth() const { return ToPixels(attrs_.minWidth); }
  // -1: no upper bound.
  int MaxWidth() const { return maxWidth_.fSize < 0 ? -1 : ToPixels(maxWidth_); }
  CPoint IconPos() const { return CPoint(ToPixels(iconPosX_), ToPixels(iconPosY_)); }
  CPoint SubMenuOffset() const { return CPoint(ToPixels(subOffsetX_), ToPixels(subOffsetY_)); }
  int GetContextHelpId() const { return contextHelpId_; }
  void SetContextHelpId(int id) { contextHelpId_ = id; }

 protected:
  bool OnChildNode(pugi::xml_node node) override;

 private:
  SMenuEx2* menu_;
  std::wstring itemAlign_;
  SMenuRootAttrs attrs_;
  SLayoutSize maxWidth_{-1};
  SLayoutSize iconPosX_{0}, iconPosY_{0}, subOffsetX_{0}, subOffsetY_{0};
  int contextHelpId_ = 0;
};

class SMenuExItem2 : public SWindow {
  SOUI_CLASS_NAME(SWindow, L"menuItem2")
 public:
  SMenuExItem2(SMenuEx2* owner, const std::wstring& skin);
  ~SMenuExItem2() override;
  using SWindow::SetAttribute;
  HRESULT SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) override;
  CSize GetDesiredSize(int widthLimit, int heightLimit) override;

  SMenuEx2* GetSubMenu() const { return subMenu_.get(); }
  SMenuEx2* GetOwnerMenu() const { return ownerMenu_; }
  int GetIcon() const { return attrs_.icon; }
  bool IsCheck() const { return attrs_.check != 0; }
  bool IsRadio() const { return attrs_.radio != 0; }
  wchar_t GetHotKey() const { return attrs_.hotKey; }
  virtual bool IsSeparator() const { return false; }
  // With "autoIcon" set: keeps a copy of the icon drawn at width x height.
  void SetIcon(IBitmap* icon, int width, int height);
  IBitmap* GetIconHandle() const { return iconHandle_; }
  // The text's room: the client rectangle less the icon column, offsets and arrow.
  CRect GetTextRect() const;

 protected:
  friend class SMenuEx2;
  bool OnChildNode(pugi::xml_node node) override;
  void OnInitFinished(pugi::xml_node node) override;
  void OnPaint(IRenderTarget* rt) override;
  SMenuExRoot2* Root() const;
  void PaintBackground(IRenderTarget* rt);
  // Makes the (empty) sub-menu InsertMenu asks for.
  void CreateEmptySubMenu();

  std::wstring bgSkin_;

 private:
  std::unique_ptr<SMenuEx2> subMenu_;
  SMenuEx2* ownerMenu_;
  SMenuItemAttrs attrs_;
  int autoIcon_ = 0;
  SAutoRefPtr<IBitmap> iconHandle_;
  int iconWidth_ = 0, iconHeight_ = 0;
  SLayoutSize textX_{0};
};

class SMenuExSep2 : public SMenuExItem2 {
  SOUI_CLASS_NAME(SMenuExItem2, L"sep2")
 public:
  SMenuExSep2(SMenuEx2* owner, const std::wstring& skin);
  CSize GetDesiredSize(int widthLimit, int heightLimit) override;
  bool IsSeparator() const override { return true; }

 protected:
  void OnPaint(IRenderTarget* rt) override;
};

// What one running menu tree shares: one per process while any SMenuEx2 runs (nested
// TrackPopupMenu calls share it through its reference count).
class SMenuExRunData : public IPopupMenuTracker {
 public:
  SMenuExRunData(HWND owner, int scale) : owner_(owner), scale_(scale > 0 ? scale : 100) { shown_.reserve(10); }
  void AddRef() { ++refs_; }
  // False when that was the last reference (the caller then deletes it).
  bool Release() { return --refs_ > 0; }

  void PushMenu(SMenuEx2* menu);
  SMenuEx2* PopMenu();
  SMenuEx2* FrontMenu() const { return shown_.empty() ? nullptr : shown_.front(); }
  SMenuEx2* MenuOf(HWND hwnd) const;
  void Forget(SMenuEx2* menu);
  const std::vector<SMenuEx2*>& Shown() const { return shown_; }
  void End(int id) {
    exit_ = true;
    command_ = id;
  }
  bool GetExit() const { return exit_; }
  int GetCmdID() const { return command_; }
  HWND GetOwner() const { return owner_; }
  int GetScale() const { return scale_; }

  // The pop-up loop's view.
  bool IsMenuEnded() const override { return exit_; }
  void EndMenuWith(int id) override { End(id); }
  bool IsMenuWindow(HWND hwnd) const override { return MenuOf(hwnd) != nullptr; }
  HWND FrontMenuWindow() const override;
  void OnPressInMenu(HWND hwnd) override;
  bool RelayToToolTip(MSG* msg) override;

 private:
  std::vector<SMenuEx2*> shown_;  // most recent first
  bool exit_ = false;
  int command_ = -1;
  HWND owner_;
  int scale_;
  int refs_ = 0;
};

class SMenuEx2 : public SHostWnd {
 public:
  SMenuEx2();
  ~SMenuEx2() override;

  // "TYPE:NAME", or a name alone of type "SMenuEx2". False (logged) when the resource does not
  // load, its top node is not "menuRoot2"/"menuItem2", or the window exists already.
  bool LoadMenu(const std::wstring& resId, HWND parent = nullptr);
  bool LoadMenu(pugi::xml_node node, HWND parent = nullptr);
  // -1 without a window; with TPM_RETURNCMD the chosen id (0: none); otherwise 1, and the owner
  // got WM_COMMAND with the id.
  int TrackPopupMenu(UINT flags, int x, int y, HWND owner, int scale = 100);
  // Ends the running menu with that id (nothing when none runs).
  static void EndMenu(int id);
  // The running tree's data, or null.
  static SMenuExRunData* RunData();

  BOOL InsertMenu(UINT position, UINT flags, int newId, const std::wstring& text, int icon = -1);
  BOOL DeleteMenu(UINT position, UINT flags);
  BOOL CheckMenuItem(UINT position, UINT flags);
  BOOL CheckMenuRadioItem(UINT first, UINT last, UINT chosen, UINT flags);
  SMenuExItem2* GetMenuItem(int id) const;
  SMenuEx2* GetSubMenu(int id) const;
  void SetContextHelpId(int id);
  int GetContextHelpId() const;

  SMenuExRoot2* GetMenuRoot() const { return menuRoot_; }
  SMenuExItem2* GetParentItem() const { return parentItem_; }
  SMenuExItem2* GetSelectedItem() const { return selectedItem_; }
  SMenuExItem2* GetHoverTimerItem() const { return hoverTimerItem_; }
  bool IsPopupNotified() const { return popupNotified_ != 0; }

  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD msgMapId = 0) override;
  BOOL _HandleEvent(EventArgs* evt) override;

 private:
  friend class SMenuExItem2;
  friend class SMenuExRunData;
  explicit SMenuEx2(SMenuExItem2* parentItem);
  bool IniMenu(pugi::xml_node node, HWND parent);
  // A window with an empty root that copies `settings` (InsertMenu's MF_POPUP).
  bool IniEmptyMenu(const SMenuExRoot2& settings);
  bool CreateMenuWindow(HWND parent, const std::wstring& trCtx);
  void ShowMenu(UINT flags, int x, int y);
  void HideMenu(bool keepParentSelection);
  void HideSubMenu();
  void ShowSubMenu(SMenuExItem2* item, bool selectFirst);
  void Select(SMenuExItem2* item);
  SMenuExItem2* GetNextMenuItem(SWindow* from, bool forward, int tries) const;
  SMenuExItem2* FirstEnabled() const;
  SWindow* FindMenuItem(UINT position, UINT flags) const;
  void Command(SMenuExItem2* item);
  bool OnMenuKey(UINT vk);
  void NotifyPopup(int index);
  int PositionOf(SWindow* entry) const;

  SMenuExItem2* parentItem_ = nullptr;
  SMenuExItem2* hoverTimerItem_ = nullptr;
  SMenuExItem2* selectedItem_ = nullptr;
  int popupNotified_ = 0;
  HWND parentHwnd_ = nullptr;
  SMenuExRoot2* menuRoot_ = nullptr;
};

}  // namespace SOUI
