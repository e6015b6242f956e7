#pragma once
// The UI definition: the default font, the layout unit, and the pools that layouts name things
// from (strings, colours, dimensions, skins, styles, default attributes per class). It is one
// XML resource (the program's is "uidef:xml_init"):
//
//   <uidef>
//     <font face="Setup" size="12"/>
//     <unit defUnit="dp"/>
//     <string src="values:string"/>          a resource whose root is <string>...</string>
//     <color><white value="#FFFFFF"/></color> or the entries inline
//     <dim><caption_height value="40dp"/></dim>
//     <skin src="values:skin"/>
//     <style src="values:style"/>
//     <objattr><comboboxEx focusable="0"/></objattr>
//   </uidef>
//
// Every part is optional; a part whose "src" does not load is logged and left empty.
#include <pugixml.hpp>

#include <string>

#include "toolkit/res/SFontPool.h"
#include "toolkit/res/SNamedValue.h"
#include "toolkit/res/SResProvider.h"
#include "toolkit/res/SSkinPool.h"
#include "toolkit/res/SStylePool.h"

namespace SOUI {

class SUiDefInfo : public TObjRefImpl<IObjRef> {
 public:
  // Loads the definition resource "TYPE:NAME" (found in `provider` first, then in every
  // provider of the application); false (logged) when it is missing or not XML.
  bool Init(IResProvider* provider, const std::wstring& resId);
  // Loads the definition from its root element.
  bool InitFromXml(pugi::xml_node root, IResProvider* provider);

  SSkinPool* GetSkinPool() { return skins_; }
  SStylePool* GetStylePool() { return styles_; }
  SNamedString& Strings() { return strings_; }
  SNamedColor& Colors() { return colors_; }
  SNamedDimension& Dims() { return dims_; }
  bool HasDefFont() const { return hasFont_; }
  const FontDesc& GetDefFont() const { return font_; }
  // The default attributes of a class of window (null node when there are none).
  pugi::xml_node GetObjDefAttr(const std::wstring& className) const;

 private:
  // The element of a part: inline, or the root of its "src" resource when it has one.
  pugi::xml_node PartNode(pugi::xml_node part, IResProvider* provider, pugi::xml_document& holder);

  SAutoRefPtr<SSkinPool> skins_ = MakeRef<SSkinPool>();
  SAutoRefPtr<SStylePool> styles_ = MakeRef<SStylePool>();
  SNamedString strings_;
  SNamedColor colors_;
  SNamedDimension dims_;
  FontDesc font_;
  bool hasFont_ = false;
  pugi::xml_document objAttr_;
};

class SUiDef {
 public:
  // The current definition (an empty one until a provider brings one).
  SUiDefInfo* GetUiDef() { return current_; }
  // Makes `info` current: its skin pool joins the skin-pool manager and its font becomes the
  // default font.
  void SetUiDef(SUiDefInfo* info);

  SNamedString& Strings() { return current_->Strings(); }
  SNamedColor& Colors() { return current_->Colors(); }
  SNamedDimension& Dims() { return current_->Dims(); }
  SStylePool* GetStylePool() { return current_->GetStylePool(); }

 private:
  SAutoRefPtr<SUiDefInfo> current_ = MakeRef<SUiDefInfo>();
};

}  // namespace SOUI
