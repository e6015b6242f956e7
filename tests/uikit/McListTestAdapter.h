/*
 * Stands in for the multi-column list's data and selection source in tests. Its rows are the
 * integer values in rows, and each one is shown as its c0 text. A row panel is built from the
 * template only once, and sorting on any column reorders the same values. Selection is kept in a
 * std::set, and toggle, range and band calls append a line to log. Counters record views built,
 * inits, notices and holds. The first registered observer gets an extra reference, which it keeps
 * until the adapter is destroyed.
 */
#pragma once
// A test adapter for the multi-column list: rows "行N" in three columns ("c0", "c1", "c2"),
// a simple selection model (a set of rows, a band from its first row to the last one reached,
// a range from the current row), and a log of every selection call the list made.
#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "uikit/IMcAdapterEx.h"

namespace sandpiper::test {

class TestMcAdapter : public SOUI::TObjRefImpl<SOUI::IMcAdapterEx> {
 public:
  // Row values start as 0..n-1 in order. With n of zero or less the list is empty.
  explicit TestMcAdapter(int n) {
    for (int i = 0; i < n; ++i) rows.push_back(i);
  }
  ~TestMcAdapter() override {
    // Drops the extra reference that RegisterObserver took on the first observer only.
    if (keptObserver) dynamic_cast<SOUI::IObjRef*>(keptObserver)->Release();
  }
  // --- data
  void RegisterObserver(SOUI::ILvDataSetObserver* o) override {
    // Observers are stored in call order with no duplicate check.
    observers.push_back(o);
    if (!keptObserver) {
      // Held on purpose past the list's end, to send it a late notice.
      keptObserver = o;
      dynamic_cast<SOUI::IObjRef*>(o)->AddRef();
    }
  }
  void UnregisterObserver(SOUI::ILvDataSetObserver* o) override {
    observers.erase(std::remove(observers.begin(), observers.end(), o), observers.end());
  }
  void NotifyChanged() {
    // Iterates over a copy, so an observer that unregisters itself inside onChanged does not
    // disturb the loop.
    for (auto* o : std::vector<SOUI::ILvDataSetObserver*>(observers)) o->onChanged();
  }
  int GetCount() override { return static_cast<int>(rows.size()); }
  void GetView(int index, SOUI::SItemPanel* panel, pugi::xml_node tmpl) override {
    ++getViews;
    // The template is applied only to an empty panel. So made counts panels built, while getViews
    // counts every call.
    if (panel->GetChildrenCount() == 0) {
      panel->InitFromXml(tmpl);
      ++made;
    }
    // Shows the row's value, not its index, so after OnSort the texts follow the new order.
    if (SOUI::SWindow* w = panel->FindChildByName(L"c0")) w->SetWindowText(L"行" + std::to_wstring(rows[index]));
  }
  int GetItemViewType(int index, DWORD) override { return typeOf ? typeOf(index) : 0; }
  int GetViewTypeCount() override { return types; }
  void GetViewDesiredSize(SOUI::CSize* size, int index, SOUI::SItemPanel*, const SOUI::CRect& rc) override {
    size->cx = rc.Width();
    size->cy = heightOf ? heightOf(index) : 30;
  }
  bool IsEmpty() override { return rows.empty(); }
  ULONG_PTR GetItemData(int) override { return 0; }
  std::wstring GetItemDesc(int) override { return {}; }
  void InitByTemplate(pugi::xml_node) override { ++inits; }
  std::wstring GetColumnName(int order) override { return L"c" + std::to_wstring(order); }
  bool IsColumnVisible(int) override { return true; }
  bool OnSort(int column, int* flags, int count) override {
    sorts.push_back(column);
    // A flag of 1 sorts descending and sets it to 2; any other value sorts ascending and sets it
    // to 1. Three calls on a column starting at 0 give ascending, descending, ascending. The other
    // flags are zeroed.
    bool down = flags[column] == 1;
    for (int i = 0; i < count; ++i) flags[i] = i == column ? (down ? 2 : 1) : 0;
    std::sort(rows.begin(), rows.end(), [&](int a, int b) { return down ? a > b : a < b; });
    return true;
  }
  // --- selection
  void ToggleItemSelection(int i) override {
    log.push_back("toggle " + std::to_string(i));
    // erase returns 0 only when i was not selected, so each call flips i.
    if (!selected.erase(i)) selected.insert(i);
  }
  void SelectRangeTo(int i) override {
    log.push_back("range " + std::to_string(i));
    // With no current row (-1) the range is just i. With current 2, i of 5 selects {2,3,4,5} and i
    // of 0 selects {0,1,2}.
    int from = current < 0 ? i : current;
    selected.clear();
    for (int k = std::min(from, i); k <= std::max(from, i); ++k) selected.insert(k);
  }
  void SelectAll() override {}
  void SetCurrentItem(int i) override { current = i; }
  bool IsItemSelected(int i) override { return selected.count(i) != 0; }
  void BeginBandSelection(int i) override {
    log.push_back("begin " + std::to_string(i));
    selected.clear();
    bandStart = i;
    // A negative start leaves nothing selected, and the next extend then starts the band.
    if (i >= 0) selected.insert(i);
  }
  void ExtendBandSelection(int i) override {
    log.push_back("extend " + std::to_string(i));
    lastExtend = i;
    if (bandStart < 0) bandStart = i;
    selected.clear();
    for (int k = std::min(bandStart, i); k <= std::max(bandStart, i); ++k) selected.insert(k);
  }
  void NotifySelectionChanged() override { ++notifies; }
  void MoveSelectionTo(int i) override { moves.push_back(i); }
  void ClearSelection() override { selected.clear(); }
  const std::vector<int>& GetSelectionList() override {
    ++selectionListAsked;
    selectionList.assign(selected.begin(), selected.end());
    // Rows come out in ascending order. An empty selection becomes {-1} unless emptySelectionList
    // is set.
    if (selectionList.empty() && !emptySelectionList) selectionList.push_back(-1);
    return selectionList;
  }
  int GetSelectedCount() override { return static_cast<int>(selected.size()); }
  void OnItemHeld(SOUI::SItemPanel*) override { ++held; }

  std::vector<int> rows;
  std::vector<SOUI::ILvDataSetObserver*> observers;
  SOUI::ILvDataSetObserver* keptObserver = nullptr;
  std::function<int(int)> typeOf;
  std::function<int(int)> heightOf;
  int types = 1;
  int getViews = 0, made = 0, inits = 0, notifies = 0, held = 0, selectionListAsked = 0;
  std::vector<int> sorts, moves;
  std::vector<std::string> log;
  std::set<int> selected;
  int current = -1, bandStart = -1, lastExtend = -2;
  bool emptySelectionList = false;
  std::vector<int> selectionList;
};

}  // namespace sandpiper::test
