/*
 * Maps event ids to names, builds event arguments, and keeps each window's subscribers per
 * registered event id. Every subscription carries a shared live flag that is cleared when it is
 * removed, so a firing round that already copied the list skips it.
 */
#include "toolkit/window/SEvents.h"

#include <algorithm>

#include "toolkit/window/SWindow.h"

namespace SOUI {

// Returns the name for a known event id and an empty string for any other id.
const wchar_t* EventNameOf(int id) {
  switch (id) {
    case EVT_STATECHANGED: return L"on_state_changed";
    case EVT_LBUTTONDOWN: return L"on_mouse_lbutton_down";
    case EVT_LBUTTONUP: return L"on_mouse_lbutton_up";
    case EVT_MOUSE_HOVER: return L"on_mouse_hover";
    case EVT_MOUSE_LEAVE: return L"on_mouse_leave";
    case EVT_CMD: return L"on_command";
    case EVT_ITEMPANEL_CLICK: return L"on_itempanel_click";
    case EVT_TAB_SELCHANGED: return L"on_tab_sel_changed";
    case EVT_LB_SELCHANGED: return L"on_listbox_sel_changed";
    case EVT_LB_DBCLICK: return L"on_listbox_item_dbclick";
    case EVT_LV_SELCHANGING: return L"on_listview_select_changing";
    case EVT_LV_SELCHANGED: return L"on_listview_select_changed";
    case EVT_HEADER_CLICK: return L"on_header_click";
    case EVT_HEADER_ITEMCHANGING: return L"on_header_item_changing";
    case EVT_HEADER_ITEMCHANGED: return L"on_header_item_changed";
    case EVT_HEADER_ITEMSWAP: return L"on_header_item_swap";
    case EVT_CB_SELCHANGE: return L"on_combobox_sel_change";
    case EVT_CB_DROPDOWN: return L"on_combobox_dropdown";
    case EVT_EDIT_STATE_CHANGED: return L"on_richedit_edit_end";
    case EVT_CB_SELCHANGING: return L"on_combobox_sel_changing";
    case EVT_WKE_NOTIFY: return L"on_wkenotify";
    default: return L"";
  }
}

// The sender's id and name are copied when the event is built. A null sender leaves 0 and an empty
// name.
EventArgs::EventArgs(SWindow* s, int id, const wchar_t* name) : sender(s), id_(id), name_(name) {
  if (s) {
    idFrom = s->GetID();
    nameFrom = s->GetName();
  }
}

// Registering an event again keeps its existing subscribers.
void SEventSet::AddEvent(int id) { events_.try_emplace(id); }

void SEventSet::RemoveEvent(int id) {
  auto it = events_.find(id);
  if (it == events_.end()) return;
  // The live flags are cleared before erasing, so an event currently firing skips these
  // subscribers.
  for (auto& e : it->second) *e.live = false;
  events_.erase(it);
}

bool SEventSet::IsEventRegistered(int id) const { return events_.count(id) != 0; }

bool SEventSet::SubscribeEvent(int id, const SlotPtr& slot) {
  auto it = events_.find(id);
  if (it == events_.end() || !slot) return false;
  for (const auto& e : it->second)
    if (e.slot->Equals(*slot) || slot->Equals(*e.slot)) return false;
  it->second.push_back({slot, std::make_shared<bool>(true)});
  return true;
}

bool SEventSet::UnsubscribeEvent(int id, const SlotPtr& slot) {
  auto it = events_.find(id);
  if (it == events_.end() || !slot) return false;
  auto& v = it->second;
  for (auto e = v.begin(); e != v.end(); ++e) {
    // The same pointer also matches, which is the only way to unsubscribe a closure.
    if (e->slot == slot || e->slot->Equals(*slot) || slot->Equals(*e->slot)) {
      *e->live = false;
      v.erase(e);
      return true;
    }
  }
  return false;
}

std::size_t SEventSet::SubscriberCount(int id) const {
  auto it = events_.find(id);
  return it == events_.end() ? 0 : it->second.size();
}

void SEventSet::FireEvent(EventArgs& evt) {
  // A muted set runs nothing and leaves handled at 0.
  if (muted_) return;
  auto it = events_.find(evt.GetID());
  if (it == events_.end()) return;
  // A copy: handlers may subscribe, unsubscribe or destroy the window that owns this set (the
  // window is kept alive by its caller while the event runs).
  std::vector<Entry> round = it->second;
  for (auto& e : round) {
    // Skips a subscriber that an earlier handler in this round unsubscribed, or whose event was
    // removed.
    if (!*e.live) continue;
    // Every live subscriber runs, even after one answers true; handled counts the true answers.
    if (e.slot->Call(&evt)) ++evt.handled;
  }
}

}  // namespace SOUI
