#pragma once
// IItemContainer: what an item panel that lives outside the window tree (a row of a list that
// draws and feeds its rows itself) asks of the list that holds it.
#include "toolkit/core/STypes.h"

namespace SOUI {

class SItemPanel;

class IItemContainer {
 public:
  virtual ~IItemContainer() = default;
  // The panel takes (capture true) or gives up the mouse; a call without a panel releases the
  // host's capture as well.
  virtual void OnItemSetCapture(SItemPanel* panel, bool capture) = 0;
  // Where the panel is shown (host client coordinates).
  virtual CRect OnItemGetRect(SItemPanel* panel) = 0;
  // Whether the panel's redraws may wait for the list's next paint.
  virtual bool IsItemRedrawDelay() = 0;
  // The panel's content changed size: it is laid out again.
  virtual void OnItemRequestRelayout(SItemPanel* panel) = 0;
};

}  // namespace SOUI
