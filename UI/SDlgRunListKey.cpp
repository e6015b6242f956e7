/*
 * Builds the boot-key reference dialog from three in-code tables, each turned into rows of XML
 * items inside the three layout columns of its tab page. OnInitDialog reads the remembered page
 * from the account settings, selects that tab and checks its button, then fills the tables and
 * builds the lists. The tab buttons later switch pages and write the new index back. The
 * kTabButtons names line up with tab pages 0 to 2 and with command ids kFirstTabId to kFirstTabId
 * + 2.
 */
#include "UI/SDlgRunListKey.h"

#include <cwctype>

#include "Share/Log.h"
#include "net/AccountModuleBridge.h"
#include "platform/window/Window.h"
#include "toolkit/controls/STabCtrl.h"
#include "toolkit/core/SStringUtil.h"

using namespace SOUI;

namespace {

constexpr const wchar_t* kTitle = L"Pebble一键重装系统";
constexpr const wchar_t* kPageSetting = L"RunListKeyIndex";
constexpr const wchar_t* kTabButtons[] = {L"btn_computer_diy", L"btn_notebook", L"btn_brand_computer"};

// Returns empty text when there is no settings store or the store has no value for the key.
std::wstring ReadSetting(const wchar_t* key) {
  IAccountSettings* settings = AccountModuleBridge::Instance().GetSettings();
  if (!settings) return {};
  const wchar_t* value = settings->GetValue(key);
  return value ? value : L"";
}

// Does nothing when there is no settings store.
void WriteSetting(const wchar_t* key, const std::wstring& value) {
  if (IAccountSettings* settings = AccountModuleBridge::Instance().GetSettings()) settings->SetText(key, value.c_str());
}

// The integer the leading decimal digits give (after blanks and one sign), 0 without digits.
long long LeadingInteger(const std::wstring& text) {
  std::size_t i = 0;
  while (i < text.size() && std::iswspace(text[i])) ++i;
  bool negative = false;
  // Only one sign is taken. Example: " -12x" gives -12, while "--3" and "abc" give 0.
  if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) negative = text[i++] == L'-';
  long long value = 0;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    value = value * 10 + (text[i] - L'0');
    // Stopping early keeps value * 10 from overflowing on a long run of digits.
    if (value > 1000) break;  // far outside every page already
  }
  return negative ? -value : value;
}

}  // namespace

SDlgRunListKey::SDlgRunListKey() : SDlgBase(L"LAYOUT:XML_DLG_RUN_LIST_KEY") {}

int SDlgRunListKey::PageFromSetting(const std::wstring& value) {
  // An empty value reads as "2". Text without digits reads as 0, so "x" opens the first page,
  // while "7" or "-1" open the brand page.
  const long long page = LeadingInteger(value.empty() ? L"2" : value);
  return page < 0 || page > kBrandPage ? kBrandPage : static_cast<int>(page);
}

BOOL SDlgRunListKey::_HandleEvent(EventArgs* evt) {
  if (evt && evt->GetID() == EVT_CMD) {
    if (evt->nameFrom == L"btn_close") {
      OnBtnClose();
      return TRUE;
    }
    // Any command id from kFirstTabId to kFirstTabId + kBrandPage counts as a tab button.
    if (evt->idFrom >= kFirstTabId && evt->idFrom <= kFirstTabId + kBrandPage) {
      OnTabButton(evt);
      return TRUE;
    }
  }
  return SDlgBase::_HandleEvent(evt);
}

BOOL SDlgRunListKey::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                          DWORD msgMapId) {
  if (msg == WM_INITDIALOG) {
    result = OnInitDialog();
    return TRUE;
  }
  return SDlgBase::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, msgMapId);
}

void SDlgRunListKey::OnBtnClose() { EndDialog(8); }

int SDlgRunListKey::OnInitDialog() {
  if (SWindow* title = FindChildByName(L"text_title")) title->SetWindowText(kTitle);
  platform::SetWindowTextW(m_hWnd, kTitle);
  // PageFromSetting keeps page within 0 to kBrandPage, and three entries are pushed below. So the
  // index into tabButtons_ is in range; an entry for a missing button is null and is skipped.
  const int page = PageFromSetting(ReadSetting(kPageSetting));
  tab_ = FindChildByName2<STabCtrl>(L"tab_moudle");
  if (tab_)
    tab_->SetCurSel(page);
  else
    LOG_ERROR(L"SDlgRunListKey::OnInitDialog,the layout has no tab_moudle");
  tabButtons_.clear();
  for (const wchar_t* name : kTabButtons) tabButtons_.push_back(FindChildByName(name));
  if (tabButtons_[static_cast<std::size_t>(page)]) tabButtons_[static_cast<std::size_t>(page)]->SetCheck(true);
  // The tables must be filled before the lists are built. FillKeyTables appends, so a second call
  // would repeat every entry.
  FillKeyTables();
  BuildKeyList(L"wd_diy", boardList_);
  BuildKeyList(L"wd_notebook", notebookList_);
  BuildKeyList(L"wd_brand", brandList_);
  return 0;
}

void SDlgRunListKey::OnTabButton(EventArgs* evt) {
  const int page = evt->idFrom - kFirstTabId;
  // The button of the page shown now is unchecked first, so only one tab button stays checked.
  // Without a tab control, current is -1 and this step is skipped.
  const int current = tab_ ? tab_->GetCurSel() : -1;
  if (current >= 0 && current < static_cast<int>(tabButtons_.size()) && tabButtons_[static_cast<std::size_t>(current)])
    tabButtons_[static_cast<std::size_t>(current)]->SetCheck(false);
  if (evt->sender) evt->sender->SetCheck(true);
  if (tab_) tab_->SetCurSel(page);
  // Stored as decimal text, which PageFromSetting reads back on the next open.
  WriteSetting(kPageSetting, std::to_wstring(page));
}

void SDlgRunListKey::BuildKeyList(const std::wstring& prefix, const std::vector<KeyEntry>& list) {
  SWindow* columns[3] = {FindChildByName(prefix + L"_1"), FindChildByName(prefix + L"_2"),
                         FindChildByName(prefix + L"_3")};
  // All three columns must exist; otherwise the page is left empty rather than partly filled.
  for (SWindow* c : columns)
    if (!c) {
      LOG_ERROR(L"SDlgRunListKey::BuildKeyList,the layout lacks a column of {}", prefix);
      return;
    }
  const std::size_t n = list.size();
  // Rows round up. 23 entries give 8 rows, the last holding entries 21 and 22 plus one empty item;
  // 24 entries give exactly 8 full rows.
  const std::size_t rows = n / 3 + (n % 3 ? 1 : 0);
  for (std::size_t r = 0; r < rows; ++r) {
    const std::wstring skin = r % 2 == 0 ? L"bg_list_1" : L"bg_list_2";
    for (std::size_t c = 0; c < 3; ++c) {
      const std::size_t index = 3 * r + c;
      const std::wstring make = index < n ? list[index].first : L"";
      const std::wstring key = index < n ? list[index].second : L"";
      // Each item goes to its column as one child, so column c gets entries c, c + 3, c + 6 and so
      // on.
      columns[c]->CreateChildrenFromXmlText(MakeKeyItemXml(skin, make, key));
    }
  }
}

std::wstring SDlgRunListKey::MakeKeyItemXml(const std::wstring& skin, const std::wstring& make,
                                            const std::wstring& key) {
  // Every inserted text passes through XmlEscape before it lands in an attribute value.
  return L"<include><window layout=\"hbox\" gravity=\"center\" size=\"-2,40\" skin=\"" + XmlEscape(skin) +
         L"\"><text extend_left=\"15\" size=\"-1,-1\" class=\"ls_left_text\" text=\"" + XmlEscape(make) +
         L"\"/><window size=\"0,0\" weight=\"1\"/><text extend_right=\"3\" size=\"67,-1\" class=\"ls_right_text\" "
         L"align=\"center\" text=\"" +
         XmlEscape(key) + L"\"/></window></include>";
}

void SDlgRunListKey::FillKeyTables() {
  const KeyEntry board[] = {
      {L"华硕主板", L"F8"},     {L"技嘉主板", L"F12"},      {L"微星主板", L"F8"},      {L"映泰主板", L"F9"},
      {L"梅捷主板", L"ESC或F12"}, {L"七彩虹主板", L"ESC或F11"}, {L"华擎主板", L"F11"},     {L"斯巴达克主板", L"ESC"},
      {L"昂达主板", L"F11"},    {L"双敏主板", L"ESC"},      {L"翔升主板", L"F10"},     {L"精英主板", L"ESC或F11"},
      {L"冠盟主板", L"F11或F12"}, {L"富士康主板", L"ESC或F12"}, {L"顶星主板", L"F11或F12"}, {L"铭瑄主板", L"ESC"},
      {L"盈通主板", L"F8"},     {L"捷波主板", L"ESC"},      {L"Intel主板", L"F12"},    {L"杰微主板", L"ESC或F8"},
      {L"致铭主板", L"F12"},    {L"磐英主板", L"ESC"},      {L"磐正主板", L"ESC"},     {L"冠铭主板", L"F9"}};
  const KeyEntry notebook[] = {
      {L"联想笔记本", L"F12"},     {L"宏基笔记本", L"F12"},      {L"华硕笔记本", L"ESC"},   {L"惠普笔记本", L"F9"},
      {L"联想Tinkpad", L"F12"},    {L"戴尔笔记本", L"F12"},      {L"神州笔记本", L"F12"},   {L"东芝笔记本", L"F12"},
      {L"三星笔记本", L"F12"},     {L"IBM笔记本", L"F12"},       {L"富士通笔记本", L"F12"}, {L"海尔笔记本", L"F12"},
      {L"方正笔记本", L"F12"},     {L"清华同方笔记本", L"F12"},  {L"微星笔记本", L"F11"},   {L"明基笔记本", L"F9"},
      {L"技嘉笔记本", L"F12"},     {L"Gateway笔记本", L"F12"},   {L"EMachines笔记本", L"F12"}, {L"索尼笔记本", L"ESC"},
      {L"苹果笔记本", L"长按“Option”"}, {L"小米笔记本", L"F12"}, {L"外星人笔记本", L"F12"}};
  const KeyEntry brand[] = {{L"联想台式机", L"F12"}, {L"惠普台式机", L"F12"},     {L"宏基台式机", L"F12"},
                            {L"戴尔台式机", L"ESC"}, {L"神舟台式机", L"F12"},     {L"华硕台式机", L"F12"},
                            {L"方正台式机", L"F12"}, {L"清华同方台式机", L"F12"}, {L"海尔台式机", L"F12"},
                            {L"明基台式机", L"F12"}};
  // Appended at the end, so each list keeps the order written here.
  boardList_.insert(boardList_.end(), std::begin(board), std::end(board));
  notebookList_.insert(notebookList_.end(), std::begin(notebook), std::end(notebook));
  brandList_.insert(brandList_.end(), std::begin(brand), std::end(brand));
}
