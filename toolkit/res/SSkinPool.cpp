/*
 * Fills a pool with skins made from XML and caches scaled copies per (folded name, scale), so each
 * scale of a skin is made once. The manager searches pushed pools from the most recently pushed
 * down, then the system pool. It logs each missing name only once until Clear.
 */
#include "toolkit/res/SSkinPool.h"

#include "Share/Log.h"
#include "toolkit/SApplication.h"

namespace SOUI {

int SSkinPool::LoadSkins(pugi::xml_node skinNode) {
  SApplication* app = SApplication::getSingletonPtr();
  if (!skinNode || !app) return 0;
  int added = 0;
  for (pugi::xml_node child : skinNode.children()) {
    if (child.type() != pugi::node_element) continue;
    std::wstring cls = Utf8ToWide(child.name());
    std::wstring name = Utf8ToWide(child.attribute("name").value());
    if (name.empty()) {
      LOG_ERROR(L"SSkinPool::LoadSkins,a \"{}\" skin has no name,skipped", cls);
      continue;
    }
    SAutoRefPtr<ISkinObj> skin = SAutoRefPtr<ISkinObj>::Adopt(app->CreateSkinByName(cls));
    if (!skin) {
      LOG_ERROR(L"SSkinPool::LoadSkins,no skin class \"{}\",skin \"{}\" skipped", cls, name);
      continue;
    }
    skin->InitFromXml(child);
    if (AddSkin(skin)) ++added;
  }
  return added;
}

bool SSkinPool::AddSkin(ISkinObj* skin) {
  if (!skin || skin->GetName().empty()) return false;
  // Removing first also drops the cached scaled copies of any old skin with this name, so a
  // replaced skin is never served at a stale scale.
  RemoveSkin(skin->GetName());
  skins_[skin->GetName()] = skin;
  return true;
}

bool SSkinPool::RemoveSkin(const std::wstring& name) {
  std::wstring key = FoldName(name);
  for (auto it = scaled_.begin(); it != scaled_.end();) {
    // scaled_ is keyed by the folded name, so this matches without regard to case, like the skins_
    // map.
    it = it->first.first == key ? scaled_.erase(it) : std::next(it);
  }
  return skins_.erase(name) > 0;
}

void SSkinPool::RemoveAll() {
  scaled_.clear();
  skins_.clear();
}

ISkinObj* SSkinPool::GetSkin(const std::wstring& name, int scale) {
  auto it = skins_.find(name);
  if (it == skins_.end()) return nullptr;
  ISkinObj* skin = it->second;
  // A scale of 0 or less, or the skin's own scale, gives the designed skin uncached. For example,
  // a 100 skin asked at 150 is scaled once and stored under (name, 150), and later calls reuse
  // that copy.
  if (scale <= 0 || scale == skin->GetScale()) return skin;
  auto key = std::make_pair(FoldName(name), scale);
  auto s = scaled_.find(key);
  if (s == scaled_.end()) s = scaled_.emplace(key, skin->Scale(scale)).first;
  return s->second;
}

void SSkinPoolMgr::PushSkinPool(SSkinPool* pool) {
  if (pool) pools_.emplace_back(pool);
}

bool SSkinPoolMgr::PopSkinPool(SSkinPool* pool) {
  for (auto it = pools_.rbegin(); it != pools_.rend(); ++it) {
    if (it->get() == pool) {
      // next(it).base() is the forward iterator of the same element, so the most recently pushed
      // occurrence of the pool is the one erased.
      pools_.erase(std::next(it).base());
      return true;
    }
  }
  return false;
}

ISkinObj* SSkinPoolMgr::GetSkin(const std::wstring& name, int scale) {
  if (name.empty()) return nullptr;
  for (auto it = pools_.rbegin(); it != pools_.rend(); ++it) {
    if (ISkinObj* s = (*it)->GetSkin(name, scale)) return s;
  }
  if (ISkinObj* s = system_->GetSkin(name, scale)) return s;
  // operator[] inserts false on the first miss, so the log fires once per name (case-insensitive)
  // until Clear empties the map.
  if (!reportedMissing_[name]) {
    reportedMissing_[name] = true;
    LOG_ERROR(L"SSkinPoolMgr::GetSkin,no skin named \"{}\"", name);
  }
  return nullptr;
}

void SSkinPoolMgr::Clear() {
  pools_.clear();
  system_->RemoveAll();
  reportedMissing_.clear();
}

}  // namespace SOUI
