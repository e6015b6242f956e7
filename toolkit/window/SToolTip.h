#pragma once
// A host window's tooltip. Each host asks the application's tooltip factory for one tooltip
// when it is created (none without a factory) and gives it back when it is destroyed. The host
// tells it which window the mouse is over (UpdateTip with that window's tip text and rectangle
// in host client coordinates, or ClearTip), relays the mouse messages it gets, and the tooltip
// sits in the host's message loop as a message filter.
#include <string>

#include "toolkit/SApplication.h"
#include "toolkit/core/STypes.h"
#include "toolkit/window/SMessageLoop.h"

namespace SOUI {

struct TIPID {
  DWORD swnd = 0;
  DWORD cookie = 0;
  bool operator==(const TIPID&) const = default;
};

struct IToolTip : IMsgFilter {
  virtual void UpdateTip(const TIPID& id, const CRect& rc, const std::wstring& tip, int scale) = 0;
  virtual void ClearTip() = 0;
  virtual void RelayEvent(const MSG* msg) = 0;
};

}  // namespace SOUI
