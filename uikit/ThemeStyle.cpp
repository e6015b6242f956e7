/*
 * Applies the style for one theme from a "themeStyle" node. When the node's "src" names a resource
 * that loads, that resource's "themeStyle" element takes the place of the node's children. The
 * first "style" child whose "theme" matches is then added to a style pool, either itself or, when
 * it has its own "src", the "style" element of that resource. Resources are named "TYPE:NAME" and
 * read through the application.
 */
#include "uikit/ThemeStyle.h"

#include <string_view>

#include "toolkit/SApplication.h"
#include "toolkit/core/SStringUtil.h"

namespace SOUI {

namespace {

// "TYPE:NAME" split at the first ':' into two non-empty parts.
bool SplitAtFirstColon(const std::string& src, std::wstring& type, std::wstring& name) {
  std::size_t colon = src.find(':');
  // The colon must exist with text on both sides, so "XML", ":NAME" and "XML:" fail; later colons
  // stay in the name.
  if (colon == std::string::npos || colon == 0 || colon + 1 >= src.size()) return false;
  type = Utf8ToWide(std::string_view(src).substr(0, colon));
  name = Utf8ToWide(std::string_view(src).substr(colon + 1));
  return true;
}

// The element named `name`: the document's root when it has that name, else its first child so named.
pugi::xml_node FindElement(const pugi::xml_document& doc, const char* name) {
  pugi::xml_node root = doc.document_element();
  // The root is checked before its children; a name found in neither gives a null node.
  if (std::string_view(root.name()) == name) return root;
  return root.child(name);
}

bool LoadResource(pugi::xml_document& doc, const std::string& src) {
  std::wstring type, name;
  if (!SplitAtFirstColon(src, type, name)) return false;
  SApplication* app = SApplication::getSingletonPtr();
  return app && app->LoadXmlDocument(doc, type, name);
}

void AddToPool(SStylePool* pool, pugi::xml_node styleNode) {
  if (!pool) {
    SApplication* app = SApplication::getSingletonPtr();
    if (!app) return;
    // A null pool falls back to the application's global pool; without either, nothing is added.
    pool = app->GetUiDef().GetStylePool();
    if (!pool) return;
  }
  pool->Init(styleNode);
}

}  // namespace

int ApplyThemeStyle(pugi::xml_node node, const std::wstring& themeName, SStylePool* pool) {
  if (!node) return -1;
  pugi::xml_document srcDoc;
  pugi::xml_node working = node;
  std::string src = node.attribute("src").value();
  if (!src.empty() && LoadResource(srcDoc, src)) {
    // The resource's own "themeStyle" element; without one the node's children stay in use.
    if (pugi::xml_node loaded = FindElement(srcDoc, "themeStyle")) working = loaded;
  }
  const std::string theme = WideToUtf8(themeName);
  for (pugi::xml_node child : working.children()) {
    if (child.type() != pugi::node_element || std::string_view(child.name()) != "style") continue;
    // Compared as UTF-8 bytes, so letter case matters; a missing "theme" attribute reads as empty
    // text.
    if (theme != child.attribute("theme").value()) continue;
    std::string styleSrc = child.attribute("src").value();
    if (styleSrc.empty()) {
      AddToPool(pool, child);
    } else {
      pugi::xml_document styleDoc;
      if (LoadResource(styleDoc, styleSrc))
        if (pugi::xml_node style = FindElement(styleDoc, "style")) AddToPool(pool, style);
    }
    // Stops at the first match even when its resource failed to load, so later styles for the
    // theme are never tried.
    break;
  }
  return 0;
}

}  // namespace SOUI
