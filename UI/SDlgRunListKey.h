#pragma once
// SDlgRunListKey: the boot-key reference card ("LAYOUT:XML_DLG_RUN_LIST_KEY", caption
// "Pebble一键重装系统"): which key opens the boot menu on an assembled PC by its mainboard, on a
// notebook or on a brand desktop, one page each, switched by the tab buttons with ids 10, 11 and
// 12. The page last shown is kept as "RunListKeyIndex" ("0", "1" or "2") in the account module's
// settings store; no value, or one outside 0 to 2, opens the brand page.
//
// It derives from SDlgBase directly: "btn_close" ends it with 8 (100 when the dialog stack
// closes it); its WM_INITDIALOG does not run the base's (so no mask-follow timer).
//
// Each page has three columns "<prefix>_1" .. "<prefix>_3" under their header rows; the entries
// fill rows of three from left to right, the last row padded with empty items, the rows on
// "bg_list_1" and "bg_list_2" by turns. A row is made from XML text in which the make and key
// are escaped, so they always show as written.
#include <string>
#include <utility>
#include <vector>

#include "uikit/SDlgBase.h"

namespace SOUI {
class STabCtrl;
}

class SDlgRunListKey : public SOUI::SDlgBase {
 public:
  // {make, key}, both as shown.
  using KeyEntry = std::pair<std::wstring, std::wstring>;

  static constexpr int kFirstTabId = 10;
  static constexpr int kBrandPage = 2;

  SDlgRunListKey();

  BOOL _HandleEvent(SOUI::EventArgs* evt) override;
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD msgMapId = 0) override;

  int OnInitDialog();
  void OnBtnClose();
  void OnTabButton(SOUI::EventArgs* evt);
  void FillKeyTables();
  void BuildKeyList(const std::wstring& prefix, const std::vector<KeyEntry>& list);
  static std::wstring MakeKeyItemXml(const std::wstring& skin, const std::wstring& make, const std::wstring& key);

  // The page a stored "RunListKeyIndex" value opens.
  static int PageFromSetting(const std::wstring& value);

  const std::vector<KeyEntry>& GetBoardList() const { return boardList_; }
  const std::vector<KeyEntry>& GetNotebookList() const { return notebookList_; }
  const std::vector<KeyEntry>& GetBrandList() const { return brandList_; }

 private:
  std::vector<KeyEntry> boardList_;
  std::vector<KeyEntry> notebookList_;
  std::vector<KeyEntry> brandList_;
  SOUI::STabCtrl* tab_ = nullptr;
  std::vector<SOUI::SWindow*> tabButtons_;
};
