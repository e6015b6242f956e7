#pragma once
// SAdapterBase: what a tile view shows, item by item. A view asks its adapter for the number of
// items and, for each item that comes into sight, to fill an item panel:
//
//   getView(position, item, xmlTemplate): a new panel has no children yet, and the adapter
//   makes them, usually from the view's item template (item->InitFromXml(xmlTemplate)); a
//   recycled panel still holds the windows of the item it showed before, so the adapter only
//   sets their texts and states. A panel the adapter leaves without children shows nothing
//   (the view logs it).
//
// When its data changes the adapter calls notifyDataSetChanged, and every view that shows it
// fills its visible items again.
#include <pugixml.hpp>

#include <algorithm>
#include <vector>

#include "toolkit/core/SObjRef.h"
#include "platform/window/WindowTypes.h"

namespace SOUI {

class SItemPanel;

class ILvDataSetObserver {
 public:
  virtual ~ILvDataSetObserver() = default;
  // The items changed: visible ones are filled again.
  virtual void onChanged() = 0;
  // The data is gone: the view drops every item panel.
  virtual void onInvalidated() = 0;
  // One item changed; a view that cannot refresh a single item fills them all again.
  virtual void onItemChanged(int position) {
    (void)position;
    onChanged();
  }
};

class SAdapterBase : public TObjRefImpl<IObjRef> {
 public:
  virtual int getCount() = 0;
  virtual void getView(int position, SItemPanel* item, pugi::xml_node xmlTemplate) = 0;
  // Panels are recycled within a view type only.
  virtual int getItemViewType(int position) { return (void)position, 0; }
  virtual int getViewTypeCount() { return 1; }
  virtual ULONG_PTR getItemData(int position) { return (void)position, 0; }
  // The view hands its template over once, when the adapter is set.
  virtual void InitByTemplate(pugi::xml_node xmlTemplate) { (void)xmlTemplate; }

  void registerDataSetObserver(ILvDataSetObserver* observer) {
    if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) observers_.push_back(observer);
  }
  void unregisterDataSetObserver(ILvDataSetObserver* observer) {
    observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
  }
  void notifyDataSetChanged() {
    for (ILvDataSetObserver* o : std::vector<ILvDataSetObserver*>(observers_)) o->onChanged();
  }
  void notifyDataSetInvalidated() {
    for (ILvDataSetObserver* o : std::vector<ILvDataSetObserver*>(observers_)) o->onInvalidated();
  }

 protected:
  ~SAdapterBase() override = default;

 private:
  std::vector<ILvDataSetObserver*> observers_;
};

}  // namespace SOUI
