/*
 * Loads a UI definition from an XML resource and fills its pools, then can make a definition
 * current. Init takes the bytes from the given provider, or asks the application to load the
 * resource when the provider has none. InitFromXml reads the font and unit, then each part kind in
 * a fixed order; a part is inline or brings its element from its "src" resource. SetUiDef swaps
 * the skin pool in the skin-pool manager and may set the default font.
 */
#include "toolkit/res/SUiDef.h"

#include "Share/Log.h"
#include "toolkit/SApplication.h"

namespace SOUI {

bool SUiDefInfo::Init(IResProvider* provider, const std::wstring& resId) {
  SApplication* app = SApplication::getSingletonPtr();
  auto id = SplitResId(resId);
  if (!id) {
    LOG_ERROR(L"SUiDefInfo::Init,\"{}\" is not TYPE:NAME", resId);
    return false;
  }
  pugi::xml_document doc;
  // Bytes that the provider returns but that fail to parse are not retried through the
  // application; only an absent resource falls back.
  std::optional<std::string> bytes = provider ? provider->GetRawBuffer(id->first, id->second) : std::nullopt;
  bool loaded = false;
  if (bytes) {
    pugi::xml_parse_result r = doc.load_buffer(bytes->data(), bytes->size());
    if (!r) LOG_ERROR(L"SUiDefInfo::Init,{} is not XML,{}", resId, Utf8ToWide(r.description()));
    loaded = static_cast<bool>(r);
  } else if (app) {
    loaded = app->LoadXmlDocument(doc, resId);
  }
  if (!loaded) {
    LOG_ERROR(L"SUiDefInfo::Init,UI definition {} not loaded", resId);
    return false;
  }
  pugi::xml_node root = doc.document_element();
  return InitFromXml(root, provider);
}

pugi::xml_node SUiDefInfo::PartNode(pugi::xml_node part, IResProvider* provider, pugi::xml_document& holder) {
  std::wstring src = Utf8ToWide(part.attribute("src").value());
  if (src.empty()) return part;
  auto id = SplitResId(src);
  bool loaded = false;
  if (id && provider) {
    if (auto bytes = provider->GetRawBuffer(id->first, id->second)) loaded = static_cast<bool>(holder.load_buffer(bytes->data(), bytes->size()));
  }
  // Unlike Init, both a provider miss and a parse failure fall back to the application loader, but
  // only for a well-formed TYPE:NAME.
  if (!loaded && id) {
    if (SApplication* app = SApplication::getSingletonPtr()) loaded = app->LoadXmlDocument(holder, src);
  }
  pugi::xml_node root = holder.document_element();
  // The loaded root must share the part's element name, e.g. <skin src="values:skin"/> needs a
  // resource whose root is <skin>; otherwise the part is skipped.
  if (!loaded || std::string_view(root.name()) != part.name()) {
    LOG_ERROR(L"SUiDefInfo::InitFromXml,\"{}\" of <{}> not loaded (it must be XML whose root is <{}>)", src,
              Utf8ToWide(part.name()), Utf8ToWide(part.name()));
    return {};
  }
  return root;
}

bool SUiDefInfo::InitFromXml(pugi::xml_node root, IResProvider* provider) {
  if (!root) return false;
  if (pugi::xml_node f = root.child("font")) {
    FontDesc d;
    d.face = Utf8ToWide(f.attribute("face").value());
    int size = f.attribute("size").as_int(12);
    // A size outside 1..500 becomes 12, e.g. size="0" or size="600" gives 12.
    d.size = size > 0 && size <= 500 ? size : 12;
    // "bold" wins over "weight": bold="1" weight="300" gives 700.
    d.weight = f.attribute("bold").as_bool() ? 700 : f.attribute("weight").as_int(400);
    d.italic = f.attribute("italic").as_bool();
    d.underline = f.attribute("underline").as_bool();
    d.strike = f.attribute("strike").as_bool();
    font_ = d;
    hasFont_ = true;
  }
  if (pugi::xml_node u = root.child("unit")) {
    auto unit = SLayoutSize::UnitFromName(Utf8ToWide(u.attribute("defUnit").value()));
    if (unit) SLayoutSize::SetDefUnit(*unit);
    else LOG_ERROR(L"SUiDefInfo::InitFromXml,bad defUnit \"{}\"", Utf8ToWide(u.attribute("defUnit").value()));
  }
  // Values first: skins and styles may name them.
  for (const char* kind : {"string", "color", "dim", "skin", "style", "objattr"}) {
    for (pugi::xml_node part = root.child(kind); part; part = part.next_sibling(kind)) {
      // holder lives for one loop pass, and a node loaded from "src" belongs to it, so that node
      // is used only within this pass.
      pugi::xml_document holder;
      pugi::xml_node node = PartNode(part, provider, holder);
      if (!node) continue;
      std::string_view k(kind);
      if (k == "string") strings_.Init(node);
      else if (k == "color") colors_.Init(node);
      else if (k == "dim") dims_.Init(node);
      else if (k == "skin") skins_->LoadSkins(node);
      else if (k == "style") styles_->Init(node);
      else {
        // All objattr parts collect under one "objattr" root made on first use. When two parts
        // define the same class, both copies stay, and GetObjDefAttr returns the earlier one.
        pugi::xml_node dst = objAttr_.document_element() ? objAttr_.document_element() : objAttr_.append_child("objattr");
        for (pugi::xml_node c : node.children()) {
          if (c.type() == pugi::node_element) dst.append_copy(c);
        }
      }
    }
  }
  return true;
}

pugi::xml_node SUiDefInfo::GetObjDefAttr(const std::wstring& className) const {
  for (pugi::xml_node c : objAttr_.document_element().children()) {
    // The first child whose element name matches without regard to case wins.
    if (EqualsNoCase(Utf8ToWide(c.name()), className)) return c;
  }
  return {};
}

void SUiDef::SetUiDef(SUiDefInfo* info) {
  // Null or the already-current info is ignored. The old skin pool is popped before the new one is
  // pushed, so only the current definition's skins are searched. Without a font of its own, the
  // new definition leaves the previous default font in place.
  if (!info || info == current_.get()) return;
  SApplication* app = SApplication::getSingletonPtr();
  if (app) app->GetSkinPoolMgr().PopSkinPool(current_->GetSkinPool());
  current_ = info;
  if (app) {
    app->GetSkinPoolMgr().PushSkinPool(current_->GetSkinPool());
    if (current_->HasDefFont()) app->GetFontPool().SetDefaultDesc(current_->GetDefFont());
  }
}

}  // namespace SOUI
