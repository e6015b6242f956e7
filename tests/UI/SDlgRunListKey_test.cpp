// The boot-key card: the page the stored setting opens, a tab press that moves the mark and is
// stored in the account module (seen in its record of calls), the rows of each page, items made
// from escaped texts, and a picture of each page.
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "UI/SDlgRunListKey.h"
#include "tests/UI/UiFixture.h"
#include "toolkit/controls/STabCtrl.h"
#include "toolkit/render/STextMeasurer.h"

using namespace SOUI;
using namespace uitest;

namespace {

// The card with a test script that runs once its loop runs.
class DrivenRunListKey : public ScriptedDlg<SDlgRunListKey, DrivenRunListKey> {
 public:
  // Looks the tab control up by name on each call; the tests read its current selection as the
  // open page, 0 for the diy page, 1 for notebooks and 2 for brand computers.
  STabCtrl* Tab() const { return FindChildByName2<STabCtrl>(L"tab_moudle"); }
  // Reads the checked state of the three page buttons in page order, so element i belongs to page
  // i; after any open or press exactly one of them is expected to be true.
  std::vector<bool> Marks() const {
    std::vector<bool> marks;
    for (const wchar_t* n : {L"btn_computer_diy", L"btn_notebook", L"btn_brand_computer"})
      marks.push_back(FindChildByName(n)->IsChecked());
    return marks;
  }
};

class SDlgRunListKeyTest : public UiTest {
 protected:
  // The module answers the setting from vip.json; none written: no value.
  void StorePage(const char* value) {
    // Each call rewrites the whole vip.json, so only the latest stored page is ever answered; the
    // value goes in as a JSON string, as the setting is read as text.
    nlohmann::json j;
    j["settings"]["values"]["RunListKeyIndex"] = value;
    machine->WriteFile("vip.json", j.dump());
  }
};

// Empty, out-of-range, negative and overflowing values all give page 2; a number followed by other
// text uses its leading digits ("1x" gives 1), a leading space or '+' still parses, and text with
// no digits ("abc") gives 0, unlike the empty string.
TEST_F(SDlgRunListKeyTest, PageFromSettingTable) {
  const std::pair<const wchar_t*, int> cases[] = {{L"", 2},   {L"0", 0},  {L"1", 1},  {L"2", 2},   {L"3", 2},
                                                  {L"7", 2},  {L"-1", 2}, {L"1x", 1}, {L" 1", 1},  {L"abc", 0},
                                                  {L"+2", 2}, {L"99999999999999999999", 2}};
  // The wide value is converted to UTF-8 for the failure message, so a failing row names its
  // input.
  for (const auto& [value, page] : cases)
    EXPECT_EQ(SDlgRunListKey::PageFromSetting(value), page) << WideToUtf8(std::wstring(value));
}

TEST_F(SDlgRunListKeyTest, TheStoredPageOpensWithItsButtonMarked) {
  struct Case {
    const char* stored;  // null: no value at all
    int page;
  };
  // The null case must come first: StorePage is skipped for it, so a file written by an earlier
  // case would still be answered; each later case overwrites the file before its dialog opens.
  for (const Case& c : {Case{nullptr, 2}, Case{"7", 2}, Case{"-1", 2}, Case{"0", 0}}) {
    SCOPED_TRACE(c.stored ? c.stored : "none");
    if (c.stored) StorePage(c.stored);
    DrivenRunListKey dlg;
    int page = -1;
    std::vector<bool> marks;
    std::wstring title;
    // Zero-initialised so the caption reads as empty if GetWindowTextW copies nothing; the 64
    // passed is the buffer length in characters, so at most 63 are copied.
    wchar_t caption[64]{};
    // Runs inside the modal loop once the dialog is up; everything is read before the close click,
    // because the click ends the loop and the controls are then gone.
    dlg.script = [&](DrivenRunListKey& d) {
      page = d.Tab()->GetCurSel();
      marks = d.Marks();
      title = d.FindChildByName(L"text_title")->GetWindowText();
      platform::GetWindowTextW(d.m_hWnd, caption, 64);
      Click(d, L"btn_close");
    };
    // The close button ends the dialog with 8.
    EXPECT_EQ(dlg.DoModal(nullptr), 8);
    EXPECT_EQ(page, c.page);
    std::vector<bool> expected(3, false);
    // c.page is always 0, 1 or 2 in the table, so the cast index stays inside the three marks.
    expected[static_cast<std::size_t>(c.page)] = true;
    EXPECT_EQ(marks, expected);
    EXPECT_EQ(title, L"Pebble一键重装系统");
    EXPECT_EQ(std::wstring(caption), L"Pebble一键重装系统");
    // Opening writes nothing.
    EXPECT_EQ(ModuleCalls().find("settings.2"), std::string::npos);
  }
}

// A press must act before ClickNow returns: the page and the marks are read straight after it in
// the same script, with no messages served in between.
TEST_F(SDlgRunListKeyTest, ANotebookPressSwitchesThePageMovesTheMarkAndStoresOne) {
  StorePage("0");
  DrivenRunListKey dlg;
  int before = -1, after = -1;
  std::vector<bool> marksBefore, marksAfter;
  dlg.script = [&](DrivenRunListKey& d) {
    before = d.Tab()->GetCurSel();
    marksBefore = d.Marks();
    ClickNow(d, L"btn_notebook");
    after = d.Tab()->GetCurSel();
    marksAfter = d.Marks();
    Click(d, L"btn_close");
  };
  EXPECT_EQ(dlg.DoModal(nullptr), 8);
  EXPECT_EQ(before, 0);
  EXPECT_EQ(marksBefore, (std::vector<bool>{true, false, false}));
  EXPECT_EQ(after, 1);
  EXPECT_EQ(marksAfter, (std::vector<bool>{false, true, false}));
  // The record is tab-separated: the call, the key and the stored value, where 1 is the notebook
  // page's index; the full text of the calls is printed when it is missing.
  EXPECT_NE(ModuleCalls().find("settings.2\tRunListKeyIndex\t1\n"), std::string::npos) << ModuleCalls();
  // The module answers the stored page from now on.
  DrivenRunListKey again;
  // No StorePage here: page 1 can only come from the value the press stored through the module.
  int page = -1;
  again.script = [&](DrivenRunListKey& d) {
    page = d.Tab()->GetCurSel();
    // Ends directly with 8 instead of clicking close, so nothing but the open is exercised.
    d.EndDialog(8);
  };
  EXPECT_EQ(again.DoModal(nullptr), 8);
  EXPECT_EQ(page, 1);
}

// FillKeyTables works on a dialog that was never shown, so the tables need no window.
TEST_F(SDlgRunListKeyTest, TheTablesHoldTheListedEntries) {
  SDlgRunListKey dlg;
  dlg.FillKeyTables();
  // ASSERT rather than EXPECT: the indexed reads below, up to [18] and [20], would be out of range
  // if the sizes were wrong.
  ASSERT_EQ(dlg.GetBoardList().size(), 24u);
  ASSERT_EQ(dlg.GetNotebookList().size(), 23u);
  ASSERT_EQ(dlg.GetBrandList().size(), 10u);
  using E = SDlgRunListKey::KeyEntry;
  EXPECT_EQ(dlg.GetBoardList().front(), (E{L"华硕主板", L"F8"}));
  EXPECT_EQ(dlg.GetBoardList()[4], (E{L"梅捷主板", L"ESC或F12"}));
  EXPECT_EQ(dlg.GetBoardList()[18], (E{L"Intel主板", L"F12"}));
  EXPECT_EQ(dlg.GetBoardList().back(), (E{L"冠铭主板", L"F9"}));
  EXPECT_EQ(dlg.GetNotebookList()[4], (E{L"联想Tinkpad", L"F12"}));
  EXPECT_EQ(dlg.GetNotebookList()[6], (E{L"神州笔记本", L"F12"}));
  EXPECT_EQ(dlg.GetNotebookList()[20], (E{L"苹果笔记本", L"长按“Option”"}));
  EXPECT_EQ(dlg.GetNotebookList().back(), (E{L"外星人笔记本", L"F12"}));
  EXPECT_EQ(dlg.GetBrandList()[3], (E{L"戴尔台式机", L"ESC"}));
  EXPECT_EQ(dlg.GetBrandList()[4], (E{L"神舟台式机", L"F12"}));
  EXPECT_EQ(dlg.GetBrandList().back(), (E{L"明基台式机", L"F12"}));
}

// Three entries per row, so 24 board entries give 8 rows, 23 notebook entries round up to 8 rows
// and 10 brand entries round up to 4 rows.
TEST_F(SDlgRunListKeyTest, RowsOfThreeFillEachPageWithPadding) {
  struct Page {
    const wchar_t* prefix;
    std::size_t rows;
    std::wstring header;
  };
  const Page pages[] = {{L"wd_diy", 8, L"主板品牌"}, {L"wd_notebook", 8, L"笔记本品牌"}, {L"wd_brand", 4, L"台式机品牌"}};
  DrivenRunListKey dlg;
  // Each row is flattened into "skin|make|key" so one string comparison checks the background and
  // both texts.
  std::vector<std::vector<std::vector<std::wstring>>> seen(3);  // page, column, "skin|make|key" per row
  dlg.script = [&](DrivenRunListKey& d) {
    for (std::size_t p = 0; p < 3; ++p)
      for (int c = 1; c <= 3; ++c) {
        std::vector<std::wstring> rows;
        // The three columns of a page are named with the page prefix and a suffix 1 to 3.
        SWindow* column = d.FindChildByName(std::wstring(pages[p].prefix) + L"_" + std::to_wstring(c));
        ASSERT_NE(column, nullptr);
        for (SWindow* row : column->GetChildren()) {
          const auto& parts = row->GetChildren();
          // Each row has three parts; the first holds the make and the third the key, and the
          // middle part is not read.
          ASSERT_EQ(parts.size(), 3u);
          rows.push_back(row->GetAttribute(L"skin") + L"|" + parts[0]->GetWindowText() + L"|" +
                         parts[2]->GetWindowText());
          EXPECT_EQ(row->GetWindowRect().Height(), 40);
        }
        seen[p].push_back(rows);
      }
    d.EndDialog(8);
  };
  EXPECT_EQ(dlg.DoModal(nullptr), 8);
  const std::vector<SDlgRunListKey::KeyEntry>* lists[] = {&dlg.GetBoardList(), &dlg.GetNotebookList(),
                                                          &dlg.GetBrandList()};
  for (std::size_t p = 0; p < 3; ++p) {
    SCOPED_TRACE(WideToUtf8(std::wstring(pages[p].prefix)));
    ASSERT_EQ(seen[p].size(), 3u);
    for (std::size_t c = 0; c < 3; ++c) {
      const auto& rows = seen[p][c];
      // Each column starts with a header row, hence one more row than there are data rows.
      ASSERT_EQ(rows.size(), pages[p].rows + 1) << "column " << c + 1;  // the header row first
      EXPECT_EQ(rows[0], L"bg_list_2|" + pages[p].header + L"|启动按钮");
      for (std::size_t r = 0; r < pages[p].rows; ++r) {
        // Entries fill across before down: entry 3r + c sits in row r of column c, so the tenth
        // brand entry (index 9) lands in row 3 of the first column.
        const std::size_t index = 3 * r + c;
        const auto& list = *lists[p];
        // Positions past the end of the list expect an empty make and key: these are the padding
        // items.
        const std::wstring make = index < list.size() ? list[index].first : L"";
        const std::wstring key = index < list.size() ? list[index].second : L"";
        // Data rows alternate skins starting with bg_list_1, so even rows use bg_list_1 and odd
        // rows bg_list_2; the last rows (row 7 of the eight-row pages, row 3 of the brand page)
        // are odd and use bg_list_2.
        EXPECT_EQ(rows[r + 1], (r % 2 == 0 ? L"bg_list_1|" : L"bg_list_2|") + make + L"|" + key)
            << "row " << r << " column " << c + 1;
      }
    }
  }
  // Padding: the notebook page's last row has two entries and an empty item, the brand page's
  // one entry and two empty items.
  EXPECT_EQ(seen[1][2].back(), L"bg_list_2||");
  // The brand page's last row holds index 9 in the first column; indexes 10 and 11 are past the 10
  // entries and give two empty items.
  EXPECT_EQ(seen[2][0].back(), L"bg_list_2|明基台式机|F12");
  EXPECT_EQ(seen[2][1].back(), L"bg_list_2||");
  EXPECT_EQ(seen[2][2].back(), L"bg_list_2||");
}

TEST_F(SDlgRunListKeyTest, ItemTextsAreEscapedSoTheyShowAsWritten) {
  // The make holds every character XML treats specially, plus a newline; the key tries to close
  // the text element and add a window of its own.
  const std::wstring make = L"A&B <主板> \"q\" 'x'\nline";
  const std::wstring key = L"F1</text><window name=\"evil\"/>";
  const std::wstring xml = SDlgRunListKey::MakeKeyItemXml(L"bg_list_1", make, key);
  // The raw tag must not survive in the generated XML.
  EXPECT_EQ(xml.find(L"<window name=\"evil\""), std::wstring::npos);
  DrivenRunListKey dlg;
  std::wstring shownMake, shownKey, skin;
  std::size_t made = 0;
  bool evil = true;
  dlg.script = [&](DrivenRunListKey& d) {
    SWindow* column = d.FindChildByName(L"wd_brand_1");
    const std::size_t before = column->GetChildren().size();
    // The item is parsed into a live column of a running dialog, the same way the page columns get
    // their rows; made must count exactly one new child.
    SWindow* row = column->CreateChildrenFromXmlText(xml);
    made = column->GetChildren().size() - before;
    if (row) {
      skin = row->GetAttribute(L"skin");
      shownMake = row->GetChildren()[0]->GetWindowText();
      shownKey = row->GetChildren()[2]->GetWindowText();
    }
    // A window named "evil" would only exist if the key's markup had been parsed as XML rather
    // than kept as text.
    evil = d.FindChildByName(L"evil") != nullptr;
    d.EndDialog(8);
  };
  EXPECT_EQ(dlg.DoModal(nullptr), 8);
  EXPECT_EQ(made, 1u);
  EXPECT_EQ(skin, L"bg_list_1");
  // The shown texts equal the originals, newline included, so the escaping is undone exactly on
  // parsing.
  EXPECT_EQ(shownMake, make);
  EXPECT_EQ(shownKey, key);
  EXPECT_FALSE(evil);
}

TEST_F(SDlgRunListKeyTest, PictureOfEachPage) {
  for (int page = 0; page < 3; ++page) {
    SCOPED_TRACE(page);
    // The page to open is stored before each dialog, so each picture shows a different opening
    // page.
    StorePage(std::to_string(page).c_str());
    DrivenRunListKey dlg;
    ::testing::AssertionResult matched = ::testing::AssertionFailure() << "no picture was compared";
    dlg.script = [&](DrivenRunListKey& d) {
      // Paints now, so the surface holds the finished page before it is compared.
      d.UpdateWindow();
      matched = sandpiper::test::MatchesGolden(d.GetSurface(), "run_list_key_page" + std::to_string(page));
      d.EndDialog(8);
    };
    EXPECT_EQ(dlg.DoModal(nullptr), 8);
    // matched starts as a failure, so a script that never ran fails the test instead of passing
    // silently.
    EXPECT_TRUE(matched);
  }
}

}  // namespace
