#pragma once
// The named values of a UI definition: strings ("@string/name"), colours ("@color/name") and
// dimensions ("@dim/name"). A table is filled from an XML element whose children are the
// entries: the entry's name is its "name" attribute or else its element name, its value the
// "value" attribute or else its text.
//   <color><white value="#FFFFFF"/><c name="mask" value="#33333388"/></color>
#include <pugixml.hpp>

#include <map>
#include <optional>
#include <string>

#include "toolkit/core/SStringUtil.h"
#include "toolkit/core/STypes.h"
#include "toolkit/res/SLayoutSize.h"

namespace SOUI {

// Colours: "#RRGGBB", "#RRGGBBAA" (alpha last), "#RGB", "rgb(r,g,b)", "rgba(r,g,b,a)" with a
// from 0 to 255. nullopt for anything else.
std::optional<COLORREF> ParseColorLiteral(std::wstring_view text);

template <class T>
class SNamedTable {
 public:
  void Clear() { values_.clear(); }
  std::size_t Count() const { return values_.size(); }
  void Set(const std::wstring& name, const T& v) { values_[name] = v; }
  std::optional<T> Get(const std::wstring& name) const {
    auto it = values_.find(name);
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }

 protected:
  std::map<std::wstring, T, NoCaseLess> values_;
};

class SNamedString : public SNamedTable<std::wstring> {
 public:
  // Adds the entries of the node; returns how many.
  int Init(pugi::xml_node node);
  // "@string/name" gives the named string (the reference itself, logged, when there is none);
  // any other text is itself.
  std::wstring Resolve(const std::wstring& value) const;
};

class SNamedColor : public SNamedTable<COLORREF> {
 public:
  int Init(pugi::xml_node node);
  // A literal colour or "@color/name"; nullopt (logged) when it is neither.
  std::optional<COLORREF> Resolve(const std::wstring& value) const;
};

class SNamedDimension : public SNamedTable<SLayoutSize> {
 public:
  int Init(pugi::xml_node node);
  // A layout size or "@dim/name"; nullopt (logged) when it is neither.
  std::optional<SLayoutSize> Resolve(const std::wstring& value) const;
};

}  // namespace SOUI
