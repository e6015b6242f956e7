#pragma once
// The root of every object that a layout or a UI definition creates by XML name: windows,
// skins and their kin. An object knows its class name (the XML element name), answers class
// tests along its base chain, and takes attributes by name.
//
// Attribute results: S_OK (taken, repaint/relayout as the class decides), S_FALSE (taken, nothing
// to redo), E_FAIL (not an attribute of this class), E_INVALIDARG (a bad value; the old value
// stays).
#include <pugixml.hpp>

#include <string>
#include <string_view>

#include "platform/core/WinTypes.h"
#include "toolkit/core/SObjRef.h"
#include "toolkit/core/SStringUtil.h"

namespace SOUI {

enum SObjectType : int {
  Undef = 0,
  Window = 1,
  Skin = 2,
  Layout = 3,
  LayoutParam = 4,
  Interpolator = 5,
  Animation = 6,
  ValueAnimator = 7,
  UserType = 100,
};

class SObject : public TObjRefImpl<IObjRef> {
 public:
  static const wchar_t* GetClassName() { return L"object"; }
  static int GetClassType() { return Undef; }
  virtual const wchar_t* GetObjectClass() const { return GetClassName(); }
  virtual int GetObjectType() const { return GetClassType(); }
  // True for this class's name and every base class's name, compared without regard to case.
  virtual bool IsClass(std::wstring_view name) const { return EqualsNoCase(name, GetClassName()); }

  virtual HRESULT SetAttribute(const std::wstring& name, const std::wstring& value, bool loading);
  // Applies every attribute of the node in document order with the loading flag set, then
  // OnInitFinished. Attributes the class does not know are logged and skipped.
  virtual bool InitFromXml(pugi::xml_node node);
  virtual void OnInitFinished(pugi::xml_node) {}

 protected:
  ~SObject() override = default;
};

// Declares the class-identity members of a toolkit class that derives from BaseClass.
#define SOUI_CLASS_NAME(BaseClass, ClassName)                                             \
 public:                                                                                  \
  static const wchar_t* GetClassName() { return ClassName; }                              \
  const wchar_t* GetObjectClass() const override { return ClassName; }                    \
  bool IsClass(std::wstring_view name) const override {                                   \
    return ::SOUI::EqualsNoCase(name, ClassName) || BaseClass::IsClass(name);             \
  }

// Casts an object to T when it is of T's class (or derived from it), else null.
template <class T>
T* sobj_cast(SObject* obj) {
  if (!obj || !obj->IsClass(T::GetClassName())) return nullptr;
  return static_cast<T*>(obj);
}

}  // namespace SOUI
