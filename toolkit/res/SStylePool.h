#pragma once
// Style classes: named sets of window attributes that a window takes with "class". A pool is
// filled from a "style" element whose children are the classes:
//
//   <style>
//     <class name="cls_tip_txt" font="size:14" colorText="#333333" padding="2,2,2,2"/>
//   </style>
//
// (a child of another element name is a class of that name). The manager keeps the stack of
// pushed pools (a window's private theme styles sit there while it lives); a lookup searches
// them from the newest down, then the global pool of the current UI definition.
#include <pugixml.hpp>

#include <map>
#include <string>
#include <vector>

#include "toolkit/core/SObjRef.h"
#include "toolkit/core/SStringUtil.h"

namespace SOUI {

class SStylePool : public TObjRefImpl<IObjRef> {
 public:
  SStylePool();
  // Adds (or replaces) the classes under the node; returns how many.
  int Init(pugi::xml_node styleNode);
  // The class's attributes, or an empty node.
  pugi::xml_node GetStyle(const std::wstring& name) const;
  std::size_t GetCount() const { return index_.size(); }
  void RemoveAll();

 private:
  pugi::xml_document doc_;
  std::map<std::wstring, pugi::xml_node, NoCaseLess> index_;
};

class SStylePoolMgr {
 public:
  void PushStylePool(SStylePool* pool);
  // Removes the pool wherever it is in the stack; false when it is not there.
  bool PopStylePool(SStylePool* pool);
  std::size_t Depth() const { return pools_.size(); }
  // The named class from the pushed pools, else from the UI definition's global pool.
  pugi::xml_node GetStyle(const std::wstring& name) const;
  void Clear() { pools_.clear(); }

 private:
  std::vector<SAutoRefPtr<SStylePool>> pools_;
};

}  // namespace SOUI
