#pragma once
// Keyboard accelerators of a host window: a key with its modifiers ("ctrl+s", "alt+f4") and the
// target that answers it. A host looks its key-down messages up here before the focused window
// sees them.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/window/WindowTypes.h"

namespace SOUI {

class CAccelerator {
 public:
  CAccelerator() = default;
  CAccelerator(WORD vk, bool ctrl, bool alt, bool shift) : vk_(vk), ctrl_(ctrl), alt_(alt), shift_(shift) {}
  // "ctrl+shift+a", "alt+f4", "esc", "return", "f5" (any case); nullopt for anything else.
  static std::optional<CAccelerator> Parse(const std::wstring& text);
  WORD GetKey() const { return vk_; }
  bool Ctrl() const { return ctrl_; }
  bool Alt() const { return alt_; }
  bool Shift() const { return shift_; }
  DWORD GetAcc() const { return vk_ | (ctrl_ ? 0x10000u : 0) | (alt_ ? 0x20000u : 0) | (shift_ ? 0x40000u : 0); }
  bool operator==(const CAccelerator& o) const { return GetAcc() == o.GetAcc(); }

 private:
  WORD vk_ = 0;
  bool ctrl_ = false, alt_ = false, shift_ = false;
};

struct IAcceleratorTarget {
  virtual ~IAcceleratorTarget() = default;
  virtual bool OnAcceleratorPressed(const CAccelerator& acc) = 0;
};

class SAcceleratorMgr {
 public:
  // A target registered twice for one key is kept once.
  void RegisterAccelerator(const CAccelerator& acc, IAcceleratorTarget* target);
  void UnregisterAccelerator(const CAccelerator& acc, IAcceleratorTarget* target);
  void UnregisterAccelerators(IAcceleratorTarget* target);
  // The newest target first; true when one answered.
  bool ProcessAccelerator(const CAccelerator& acc);

 private:
  std::map<DWORD, std::vector<IAcceleratorTarget*>> targets_;
};

}  // namespace SOUI
