#pragma once
// IMcAdapterEx: the data source of the multi-column list view (SMCListViewEx). The selection
// lives here: the list tells the adapter what the keyboard and the mouse did and asks it which
// rows are selected. The operations keep their slot order; those the list never calls are
// declared all the same.
#include <pugixml.hpp>

#include <string>
#include <vector>

#include "toolkit/controls/SAdapterBase.h"
#include "toolkit/controls/SItemPanel.h"
#include "toolkit/core/SObjRef.h"

namespace SOUI {

struct IMcAdapterEx : public IObjRef {
  virtual void RegisterObserver(ILvDataSetObserver* observer) = 0;
  virtual void UnregisterObserver(ILvDataSetObserver* observer) = 0;
  virtual int GetCount() = 0;
  // Fills the row panel; a panel without children gets its windows from the template first.
  virtual void GetView(int index, SItemPanel* panel, pugi::xml_node xmlTemplate) = 0;
  // 0 <= type < GetViewTypeCount(); state: the window state the row will get (hover 1, check 4).
  virtual int GetItemViewType(int index, DWORD state) = 0;
  virtual int GetViewTypeCount() = 0;
  // The height a row wants (flexible rows only).
  virtual void GetViewDesiredSize(CSize* size, int index, SItemPanel* panel, const CRect& container) = 0;
  virtual bool IsEmpty() = 0;                          // not called by the list
  virtual ULONG_PTR GetItemData(int index) = 0;        // not called by the list
  virtual std::wstring GetItemDesc(int index) = 0;     // not called by the list
  virtual void InitByTemplate(pugi::xml_node xmlTemplate) = 0;
  // The name of the window of a row that shows the column of that order.
  virtual std::wstring GetColumnName(int order) = 0;
  virtual bool IsColumnVisible(int order) = 0;         // not called by the list
  // Sorts by the column; flags: the sort flag of every column by order. True: the list writes
  // the flags back to the header and refreshes.
  virtual bool OnSort(int column, int* flags, int count) = 0;
  virtual void ToggleItemSelection(int index) = 0;
  virtual void SelectRangeTo(int index) = 0;
  virtual void SelectAll() = 0;                        // not called by the list
  virtual void SetCurrentItem(int index) = 0;
  virtual bool IsItemSelected(int index) = 0;
  virtual void BeginBandSelection(int index) = 0;
  virtual void ExtendBandSelection(int index) = 0;
  virtual void NotifySelectionChanged() = 0;
  // The dragged selection is dropped before row index; -1 outside the rows.
  virtual void MoveSelectionTo(int index) = 0;
  virtual void ClearSelection() = 0;                   // not called by the list
  virtual const std::vector<int>& GetSelectionList() = 0;
  virtual int GetSelectedCount() = 0;                  // not called by the list
  // A press on a row has been held past the hold delay while the mouse moves.
  virtual void OnItemHeld(SItemPanel* panel) = 0;
};

}  // namespace SOUI
