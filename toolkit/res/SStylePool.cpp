/*
 * Copies style classes into a document the pool owns and indexes the copies by case-insensitive
 * name. The returned nodes therefore stay usable until a class is redefined or RemoveAll runs. The
 * manager searches pushed pools newest first, then the global pool of the application's current UI
 * definition.
 */
#include "toolkit/res/SStylePool.h"

#include "Share/Log.h"
#include "toolkit/SApplication.h"

namespace SOUI {

SStylePool::SStylePool() { doc_.append_child("styles"); }

int SStylePool::Init(pugi::xml_node styleNode) {
  int n = 0;
  pugi::xml_node root = doc_.first_child();
  for (pugi::xml_node child : styleNode.children()) {
    if (child.type() != pugi::node_element) continue;
    bool isClass = std::string_view(child.name()) == "class";
    std::wstring name = Utf8ToWide(isClass ? child.attribute("name").value() : child.name());
    if (name.empty()) {
      LOG_ERROR(L"SStylePool::Init,a style class without a name,skipped");
      continue;
    }
    auto old = index_.find(name);
    if (old != index_.end()) {
      // A redefined class replaces the old copy. The old node is detached and its index entry
      // erased before the new copy is appended, so no index entry points at a removed node.
      root.remove_child(old->second);
      index_.erase(old);
    }
    pugi::xml_node copy = root.append_copy(child);
    // Only the copy loses "name"; the source node is untouched.
    copy.remove_attribute("name");
    index_[name] = copy;
    ++n;
  }
  return n;
}

pugi::xml_node SStylePool::GetStyle(const std::wstring& name) const {
  auto it = index_.find(name);
  return it == index_.end() ? pugi::xml_node() : it->second;
}

void SStylePool::RemoveAll() {
  index_.clear();
  // reset empties the document, so the "styles" root is made again, because Init appends under
  // doc_.first_child().
  doc_.reset();
  doc_.append_child("styles");
}

void SStylePoolMgr::PushStylePool(SStylePool* pool) {
  if (pool) pools_.emplace_back(pool);
}

bool SStylePoolMgr::PopStylePool(SStylePool* pool) {
  for (auto it = pools_.rbegin(); it != pools_.rend(); ++it) {
    if (it->get() == pool) {
      pools_.erase(std::next(it).base());
      return true;
    }
  }
  return false;
}

pugi::xml_node SStylePoolMgr::GetStyle(const std::wstring& name) const {
  for (auto it = pools_.rbegin(); it != pools_.rend(); ++it) {
    if (pugi::xml_node n = (*it)->GetStyle(name)) return n;
  }
  if (SApplication* app = SApplication::getSingletonPtr()) {
    if (SStylePool* global = app->GetUiDef().GetStylePool()) return global->GetStyle(name);
  }
  return {};
}

}  // namespace SOUI
