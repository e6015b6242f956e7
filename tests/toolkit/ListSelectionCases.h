#pragma once
// One table for every list box class: the selection stays on its entry while entries above or
// below it come and go, and goes when its own entry is deleted.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "toolkit/controls/SListBox.h"

namespace sandpiper::test {

inline void ExpectSelectionStaysOnItsEntry(SOUI::SListBox* lb) {
  struct Row {
    const char* what;
    int select;
    std::function<bool(SOUI::SListBox*)> change;
    std::wstring selected;  // the entry's text afterwards; empty: nothing selected
  };
  auto del = [](int i) { return [i](SOUI::SListBox* l) { return l->DeleteString(i); }; };
  auto ins = [](int i) { return [i](SOUI::SListBox* l) { return l->InsertString(i, L"new") == i; }; };
  const std::vector<Row> rows = {
      {"deleting the first entry above the selection", 3, del(0), L"e3"},
      {"deleting the entry just above the selection", 3, del(2), L"e3"},
      {"deleting an entry below the selection", 3, del(4), L"e3"},
      {"deleting the selected entry", 3, del(3), L""},
      {"deleting the selected first entry", 0, del(0), L""},
      {"deleting the first entry with the last selected", 4, del(0), L"e4"},
      {"deleting with nothing selected", -1, del(1), L""},
      {"inserting above the selection", 3, ins(0), L"e3"},
      {"inserting just above the selection", 3, ins(3), L"e3"},
      {"inserting below the selection", 3, ins(4), L"e3"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    lb->DeleteAll();
    for (int i = 0; i < 5; ++i) lb->AddString(L"e" + std::to_wstring(i), -1, 100 + i);
    ASSERT_TRUE(lb->SetCurSel(row.select));
    ASSERT_TRUE(row.change(lb));
    const int sel = lb->GetCurSel();
    if (row.selected.empty()) {
      EXPECT_EQ(sel, -1);
    } else {
      ASSERT_GE(sel, 0);
      EXPECT_EQ(lb->GetText(sel), row.selected);
      EXPECT_EQ(lb->GetItemData(sel), 100 + std::stoi(row.selected.substr(1)));
    }
  }
}

}  // namespace sandpiper::test
