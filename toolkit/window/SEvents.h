#pragma once
// Events of the window tree. A window raises an event (a command, a hover, a state change, a
// selection change...) as an EventArgs object that carries its id, its name, the sender and the
// sender's id and name. The window's subscribers run first, in subscription order; each one that
// answers true counts as a handler. When nobody handled it and its bubble flag is still set, the
// event goes on to the host window's event map (SHostWnd::_HandleEvent).
//
// Subscriptions name a slot: a member function of an object (Subscriber(&Class::Method, obj)) or
// a plain function (Subscriber(fn)). Subscribing the same slot twice to one event keeps one
// subscription. A closure (Subscriber(std::function)) is never equal to another slot.
//
// An event must be registered in the window's event set before anybody can subscribe to it
// (SEventSet::AddEvent). Every window registers the common events below; controls add theirs.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/window/WindowTypes.h"

namespace SOUI {

class SWindow;

// The event ids of the toolkit and of the program's controls, with the names they carry.
enum SEventId : int {
  EVT_STATECHANGED = 8106,   // "on_state_changed": the window's state bits changed
  EVT_LBUTTONDOWN = 8107,    // "on_mouse_lbutton_down"
  EVT_LBUTTONUP = 8108,      // "on_mouse_lbutton_up"
  EVT_MOUSE_HOVER = 9000,    // "on_mouse_hover" (windows with trackMouseEvent="1")
  EVT_MOUSE_LEAVE = 9001,    // "on_mouse_leave" (windows with trackMouseEvent="1")
  EVT_CMD = 10000,           // "on_command": a click
  EVT_ITEMPANEL_CLICK = 10007,  // "on_itempanel_click": a row of a list view
  EVT_TAB_SELCHANGED = 11001,   // "on_tab_sel_changed"
  EVT_LB_SELCHANGED = 12001,    // "on_listbox_sel_changed"
  EVT_LB_DBCLICK = 12002,       // "on_listbox_item_dbclick"
  EVT_LV_SELCHANGING = 15100,   // "on_listview_select_changing"
  EVT_LV_SELCHANGED = 15101,    // "on_listview_select_changed"
  EVT_HEADER_CLICK = 18000,     // "on_header_click"
  EVT_HEADER_ITEMCHANGING = 18001,  // "on_header_item_changing"
  EVT_HEADER_ITEMCHANGED = 18002,   // "on_header_item_changed"
  EVT_HEADER_ITEMSWAP = 18003,      // "on_header_item_swap"
  EVT_CB_SELCHANGE = 19000,         // "on_combobox_sel_change"
  EVT_CB_DROPDOWN = 19001,          // "on_combobox_dropdown"
  EVT_EDIT_STATE_CHANGED = 10000011,  // "on_richedit_edit_end" (the program's edit)
  EVT_CB_SELCHANGING = 10001010,      // "on_combobox_sel_changing" (the program's combo box)
  EVT_WKE_NOTIFY = 32071414,          // "on_wkenotify" (the program's web view)
};

// The message a menu sends its owner for an event of a window inside it that is not an item.
constexpr UINT UM_MENUEVENT = 0x2BDA;

// The name of a known event id ("" for another).
const wchar_t* EventNameOf(int id);

class EventArgs {
 public:
  EventArgs(SWindow* sender, int id, const wchar_t* name);
  virtual ~EventArgs() = default;

  int GetID() const { return id_; }
  const wchar_t* GetName() const { return name_; }
  SWindow* Sender() const { return sender; }

  SWindow* sender;       // the window that raised it
  int idFrom = 0;        // the sender's id when raised
  std::wstring nameFrom; // the sender's name when raised
  int handled = 0;       // how many handlers answered true
  bool bubbleUp = true;  // whether an unhandled event goes on to the host

 private:
  int id_;
  const wchar_t* name_;
};

// Declares an event class: SOUI_EVENT_CLASS(EventCmd, EVT_CMD, L"on_command") fields... SOUI_EVENT_END
#define SOUI_EVENT_CLASS(ClassName, Id, Name)                                    \
  class ClassName : public ::SOUI::EventArgs {                                   \
   public:                                                                       \
    static constexpr int EventID = Id;                                           \
    static const wchar_t* EventName() { return Name; }                           \
    explicit ClassName(::SOUI::SWindow* s) : ::SOUI::EventArgs(s, Id, Name) {}

#define SOUI_EVENT_END \
  }                    \
  ;

SOUI_EVENT_CLASS(EventCmd, EVT_CMD, L"on_command")
SOUI_EVENT_END
SOUI_EVENT_CLASS(EventSwndMouseHover, EVT_MOUSE_HOVER, L"on_mouse_hover")
SOUI_EVENT_END
SOUI_EVENT_CLASS(EventSwndMouseLeave, EVT_MOUSE_LEAVE, L"on_mouse_leave")
SOUI_EVENT_END
SOUI_EVENT_CLASS(EventSwndStateChanged, EVT_STATECHANGED, L"on_state_changed")
  DWORD oldState = 0;
  DWORD newState = 0;
  // Whether the bits in mask changed.
  bool CheckState(DWORD mask) const { return ((oldState ^ newState) & mask) != 0; }
SOUI_EVENT_END
SOUI_EVENT_CLASS(EventLButtonDown, EVT_LBUTTONDOWN, L"on_mouse_lbutton_down")
  POINT pt{};
SOUI_EVENT_END
SOUI_EVENT_CLASS(EventLButtonUp, EVT_LBUTTONUP, L"on_mouse_lbutton_up")
  POINT pt{};
SOUI_EVENT_END
SOUI_EVENT_CLASS(EventItemPanelClick, EVT_ITEMPANEL_CLICK, L"on_itempanel_click")
SOUI_EVENT_END
SOUI_EVENT_CLASS(EventTabSelChanged, EVT_TAB_SELCHANGED, L"on_tab_sel_changed")
  int uOldSel = -1;
  int uNewSel = -1;
SOUI_EVENT_END
SOUI_EVENT_CLASS(EventLBSelChanged, EVT_LB_SELCHANGED, L"on_listbox_sel_changed")
  int nOldSel = -1;
  int nNewSel = -1;
SOUI_EVENT_END
SOUI_EVENT_CLASS(EventLBDblClick, EVT_LB_DBCLICK, L"on_listbox_item_dbclick")
  int nCurSel = -1;
SOUI_EVENT_END
SOUI_EVENT_CLASS(EventLVSelChanging, EVT_LV_SELCHANGING, L"on_listview_select_changing")
  int iOldSel = -1;
  int iNewSel = -1;
  bool bCancel = false;
SOUI_EVENT_END
SOUI_EVENT_CLASS(EventLVSelChanged, EVT_LV_SELCHANGED, L"on_listview_select_changed")
  int iOldSel = -1;
  int iNewSel = -1;
SOUI_EVENT_END
SOUI_EVENT_CLASS(EventHeaderClick, EVT_HEADER_CLICK, L"on_header_click")
  int iItem = -1;
SOUI_EVENT_END
SOUI_EVENT_CLASS(EventHeaderItemChanging, EVT_HEADER_ITEMCHANGING, L"on_header_item_changing")
  int iItem = -1;
  int nWidth = 0;
SOUI_EVENT_END
SOUI_EVENT_CLASS(EventHeaderItemChanged, EVT_HEADER_ITEMCHANGED, L"on_header_item_changed")
  int iItem = -1;
  int nWidth = 0;
SOUI_EVENT_END
SOUI_EVENT_CLASS(EventHeaderItemSwap, EVT_HEADER_ITEMSWAP, L"on_header_item_swap")
  int iOldIndex = -1;
  int iNewIndex = -1;
SOUI_EVENT_END
SOUI_EVENT_CLASS(EventCBSelChange, EVT_CB_SELCHANGE, L"on_combobox_sel_change")
  int nCurSel = -1;
SOUI_EVENT_END
SOUI_EVENT_CLASS(EventCBDropdown, EVT_CB_DROPDOWN, L"on_combobox_dropdown")
  bool bDropdown = true;  // a handler clears it to keep the list closed
SOUI_EVENT_END
// The program's combo box: the user moved the selection in its open list (after EventCBSelChange).
SOUI_EVENT_CLASS(EventCBSelChanging, EVT_CB_SELCHANGING, L"on_combobox_sel_changing")
  int nOldSel = -1;
  int nNewSel = -1;
SOUI_EVENT_END

// ---- Slots ----

class ISlotFunctor {
 public:
  virtual ~ISlotFunctor() = default;
  virtual bool Call(EventArgs* evt) = 0;
  virtual bool Equals(const ISlotFunctor& other) const = 0;
};

template <class T>
class MemberFunctionSlot : public ISlotFunctor {
 public:
  using Fn = bool (T::*)(EventArgs*);
  MemberFunctionSlot(Fn fn, T* obj) : fn_(fn), obj_(obj) {}
  bool Call(EventArgs* evt) override { return (obj_->*fn_)(evt); }
  bool Equals(const ISlotFunctor& other) const override {
    if (typeid(other) != typeid(*this)) return false;
    auto& o = static_cast<const MemberFunctionSlot&>(other);
    return o.fn_ == fn_ && o.obj_ == obj_;
  }

 private:
  Fn fn_;
  T* obj_;
};

class FreeFunctionSlot : public ISlotFunctor {
 public:
  using Fn = bool (*)(EventArgs*);
  explicit FreeFunctionSlot(Fn fn) : fn_(fn) {}
  bool Call(EventArgs* evt) override { return fn_(evt); }
  bool Equals(const ISlotFunctor& other) const override {
    auto* o = dynamic_cast<const FreeFunctionSlot*>(&other);
    return o && o->fn_ == fn_;
  }

 private:
  Fn fn_;
};

class ClosureSlot : public ISlotFunctor {
 public:
  explicit ClosureSlot(std::function<bool(EventArgs*)> fn) : fn_(std::move(fn)) {}
  bool Call(EventArgs* evt) override { return fn_ ? fn_(evt) : false; }
  bool Equals(const ISlotFunctor& other) const override { return &other == this; }

 private:
  std::function<bool(EventArgs*)> fn_;
};

using SlotPtr = std::shared_ptr<ISlotFunctor>;

template <class T>
SlotPtr Subscriber(bool (T::*fn)(EventArgs*), T* obj) {
  return std::make_shared<MemberFunctionSlot<T>>(fn, obj);
}
inline SlotPtr Subscriber(bool (*fn)(EventArgs*)) { return std::make_shared<FreeFunctionSlot>(fn); }
template <class F>
SlotPtr Subscriber(F fn) {
  return std::make_shared<ClosureSlot>(std::function<bool(EventArgs*)>(std::move(fn)));
}

// The events a window can raise and their subscribers.
class SEventSet {
 public:
  void AddEvent(int id);
  void RemoveEvent(int id);
  bool IsEventRegistered(int id) const;
  // False for an unregistered event or a slot already subscribed to it.
  bool SubscribeEvent(int id, const SlotPtr& slot);
  bool UnsubscribeEvent(int id, const SlotPtr& slot);
  std::size_t SubscriberCount(int id) const;
  // Runs the subscribers (a slot unsubscribed by an earlier one in the same round does not run;
  // one subscribed during it waits for the next event). Nothing runs while muted.
  void FireEvent(EventArgs& evt);
  void SetMutedState(bool muted) { muted_ = muted; }
  bool IsMuted() const { return muted_; }

 private:
  struct Entry {
    SlotPtr slot;
    std::shared_ptr<bool> live;
  };
  std::map<int, std::vector<Entry>> events_;
  bool muted_ = false;
};

}  // namespace SOUI
