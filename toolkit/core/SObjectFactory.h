#pragma once
// The class factory: creates toolkit objects by their XML name and kind (window, skin, ...).
// Names compare without regard to case ("comboboxEx" and "comboboxex" are one class).
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "toolkit/core/SObject.h"

namespace SOUI {

class SObjectFactoryMgr {
 public:
  using Creator = std::function<SObject*()>;

  // Registers (or replaces) the creator of class `name` of kind `type`. Returns false for an
  // empty name or creator.
  bool RegisterFactory(const std::wstring& name, int type, Creator creator);
  bool UnregisterFactory(const std::wstring& name, int type);
  bool HasClass(const std::wstring& name, int type) const;
  // A new object with one reference, or null for an unknown class.
  SObject* CreateObject(const std::wstring& name, int type) const;

  template <class T>
  bool RegisterClass() {
    return RegisterFactory(T::GetClassName(), T::GetClassType(), [] { return static_cast<SObject*>(new T()); });
  }
  template <class T>
  bool UnregisterClass() {
    return UnregisterFactory(T::GetClassName(), T::GetClassType());
  }

 private:
  std::map<std::pair<int, std::wstring>, Creator> creators_;
};

}  // namespace SOUI
