#pragma once
// One subscription of a page handler to a toolkit window's event, ended when the object goes (or
// on Reset). It keeps a reference on the window, so a handler that outlives its host's tree still
// unsubscribes safely and the window never calls into a destroyed handler.
#include <utility>

#include "toolkit/window/SEvents.h"
#include "toolkit/window/SWindow.h"

class PageEventSubscription {
 public:
  PageEventSubscription() = default;
  ~PageEventSubscription() { Reset(); }
  PageEventSubscription(const PageEventSubscription&) = delete;
  PageEventSubscription& operator=(const PageEventSubscription&) = delete;

  // Ends the subscription held before, then subscribes the slot; false when the window is null
  // or does not raise the event.
  bool Subscribe(SOUI::SWindow* window, int eventId, SOUI::SlotPtr slot) {
    Reset();
    if (!window || !window->SubscribeEvent(eventId, slot)) return false;
    window->AddRef();
    window_ = window;
    eventId_ = eventId;
    slot_ = std::move(slot);
    return true;
  }
  void Reset() {
    if (!window_) return;
    window_->UnsubscribeEvent(eventId_, slot_);
    std::exchange(window_, nullptr)->Release();
    slot_.reset();
  }

 private:
  SOUI::SWindow* window_ = nullptr;
  int eventId_ = 0;
  SOUI::SlotPtr slot_;
};
