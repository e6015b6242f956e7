#pragma once
// SMenuEx: the toolkit's pop-up menu, built from a menu resource (type "SMENUEX" when the id
// names none):
//
//   <menuRoot itemHeight="26" iconBarWidth="24" minWidth="100" textOffset="0"
//             itemSkin="..." sepSkin="..." checkSkin="..." arrowSkin="..." iconSkin="...">
//     <menuItem id="1" hotKey="o">打开</menuItem>
//     <menuItem id="2" check="1">自动更新</menuItem>
//     <menuItem id="3" radio="1" check="1">大图标</menuItem>
//     <sep/>
//     <menuItem text="更多"><menuItem id="5">关于</menuItem></menuItem>
//     <menuItem id="6" disable="1">不可用</menuItem>
//   </menuRoot>
//
// Every level is a top-most host window that never takes the activation. A "menuItem" with
// "menuItem" children opens a sub-menu (on a click, after resting 500 ms on it, or with Right);
// other child elements are windows of their class inside the menu.
//
// TrackPopupMenu shows the menu at a screen point (TPM_* alignment flags; a menu that would
// leave the monitor opens to the left of or above the point), runs a message loop of its own
// and ends when an item with a non-zero id is chosen (by click, Return or its hot key), with 0
// on Escape in the top menu, Alt, or a click outside the menus, and when the owner's window
// stops being the foreground window (-1 then). With TPM_RETURNCMD it returns the id; otherwise
// the owner gets WM_COMMAND with it and the result is 1. -1 when no menu was loaded. A WM_QUIT
// that arrives meanwhile ends the menu and is posted again.
// Keyboard: Up and Down move the selection over enabled items, Right opens a sub-menu with its
// first item selected, Left and Escape close a sub-menu (Escape in the top menu ends it).
#include <memory>
#include <string>

#include "toolkit/controls/SMenuAttr.h"
#include "toolkit/window/SHostWnd.h"

namespace SOUI {

constexpr UINT TPM_CENTERALIGN = 0x0004;
constexpr UINT TPM_RIGHTALIGN = 0x0008;
constexpr UINT TPM_VCENTERALIGN = 0x0010;
constexpr UINT TPM_BOTTOMALIGN = 0x0020;
constexpr UINT TPM_RETURNCMD = 0x0100;

class SMenuEx;
class SMenuExItem;

// The stack of a menu's entries and the menu-wide settings.
class SMenuExRoot : public SWindow {
  SOUI_CLASS_NAME(SWindow, L"menuRoot")
 public:
  explicit SMenuExRoot(SMenuEx* menu) : menu_(menu) {}
  using SWindow::SetAttribute;
  HRESULT SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) override;
  CSize GetDesiredSize(int widthLimit, int heightLimit) override;
  void UpdateChildrenPosition() override;
  // Takes the settings of another root (a sub-menu takes its parent's).
  void CopySettings(const SMenuExRoot& other);

  SMenuEx* GetMenu() const { return menu_; }
  int ItemHeight() const { return ToPixels(attrs_.itemHeight); }
  int IconBarWidth() const { return ToPixels(attrs_.iconBarWidth); }
  int TextOffset() const { return ToPixels(attrs_.textOffset); }
  ISkinObj* Skin(const std::wstring& name) const;
  const std::wstring& ItemSkin() const { return attrs_.itemSkin; }
  const std::wstring& SepSkin() const { return attrs_.sepSkin; }
  const std::wstring& CheckSkin() const { return attrs_.checkSkin; }
  const std::wstring& ArrowSkin() const { return attrs_.arrowSkin; }
  const std::wstring& IconSkin() const { return attrs_.iconSkin; }

 protected:
  bool OnChildNode(pugi::xml_node node) override;

 private:
  SMenuEx* menu_;
  SMenuRootAttrs attrs_;
};

class SMenuExItem : public SWindow {
  SOUI_CLASS_NAME(SWindow, L"menuItem")
 public:
  SMenuExItem(SMenuEx* owner, SMenuExRoot* root);
  ~SMenuExItem() override;
  using SWindow::SetAttribute;
  HRESULT SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) override;
  CSize GetDesiredSize(int widthLimit, int heightLimit) override;

  SMenuEx* GetSubMenu() const { return subMenu_.get(); }
  SMenuEx* GetOwnerMenu() const { return owner_; }
  bool IsCheckItem() const { return attrs_.check != 0; }
  bool IsRadio() const { return attrs_.radio != 0; }
  wchar_t GetHotKey() const { return attrs_.hotKey; }
  virtual bool IsSeparator() const { return false; }
  // Selected: shown highlighted (the check state bit carries it).
  bool IsSelected() const { return IsChecked(); }

 protected:
  bool OnChildNode(pugi::xml_node node) override;
  void OnInitFinished(pugi::xml_node node) override;
  void OnPaint(IRenderTarget* rt) override;

  SMenuEx* owner_;
  SMenuExRoot* root_;

 private:
  std::unique_ptr<SMenuEx> subMenu_;
  SMenuItemAttrs attrs_;
};

class SMenuExSep : public SMenuExItem {
  SOUI_CLASS_NAME(SMenuExItem, L"sep")
 public:
  SMenuExSep(SMenuEx* owner, SMenuExRoot* root);
  CSize GetDesiredSize(int widthLimit, int heightLimit) override;
  bool IsSeparator() const override { return true; }

 protected:
  void OnPaint(IRenderTarget* rt) override;
};

class SMenuEx : public SHostWnd {
 public:
  SMenuEx();
  ~SMenuEx() override;

  // Loads "TYPE:NAME" (a bare name is of type "SMENUEX"). False (logged) when the resource does
  // not load, its top element is not "menuRoot", or the menu was loaded already.
  bool LoadMenu(const std::wstring& resId, HWND parent = nullptr);
  bool LoadMenu(pugi::xml_node node, HWND parent = nullptr);
  int TrackPopupMenu(UINT flags, int x, int y, HWND owner, int scale = 100);
  // Ends the running menu with that id (nothing when none runs).
  static void EndMenu(int id);
  // The running menus, the most recent first (empty when none runs).
  static std::vector<SMenuEx*> GetShownMenus();

  SMenuExRoot* GetMenuRoot() const { return menuRoot_; }
  // The item with that id at any depth of this menu (sub-menus included), or null.
  SMenuExItem* GetMenuItem(int id) const;
  SMenuExItem* GetSelectedItem() const { return selected_; }
  SMenuExItem* GetParentItem() const { return parentItem_; }

  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD msgMapId = 0) override;
  BOOL _HandleEvent(EventArgs* evt) override;

 private:
  friend class SMenuExItem;
  explicit SMenuEx(SMenuExItem* parentItem);
  bool IniMenu(pugi::xml_node node, HWND parent, const SMenuExRoot* settingsFrom);
  void ShowMenu(UINT flags, int x, int y);
  void HideMenu(bool keepParentSelection);
  void ShowSubMenu(SMenuExItem* item, bool selectFirst);
  void HideSubMenu();
  void Select(SMenuExItem* item);
  SMenuExItem* NextItem(SMenuExItem* from, bool forward) const;
  bool OnMenuKey(UINT vk);
  static void RunMenu(HWND top);

  SMenuExItem* parentItem_ = nullptr;
  SMenuExRoot* menuRoot_ = nullptr;
  SMenuExItem* selected_ = nullptr;
  SMenuExItem* hoverTimerItem_ = nullptr;
};

}  // namespace SOUI
