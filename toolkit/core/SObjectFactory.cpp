/*
 * Creators are keyed by object kind plus the case-folded name, so one name may exist for several
 * kinds. Registering again replaces the old creator, and CreateObject returns null for an unknown
 * key.
 */
#include "toolkit/core/SObjectFactory.h"

namespace SOUI {

bool SObjectFactoryMgr::RegisterFactory(const std::wstring& name, int type, Creator creator) {
  if (name.empty() || !creator) return false;
  creators_[{type, FoldName(name)}] = std::move(creator);
  return true;
}

bool SObjectFactoryMgr::UnregisterFactory(const std::wstring& name, int type) {
  return creators_.erase({type, FoldName(name)}) > 0;
}

bool SObjectFactoryMgr::HasClass(const std::wstring& name, int type) const {
  return creators_.count({type, FoldName(name)}) > 0;
}

SObject* SObjectFactoryMgr::CreateObject(const std::wstring& name, int type) const {
  auto it = creators_.find({type, FoldName(name)});
  if (it == creators_.end()) return nullptr;
  return it->second();
}

}  // namespace SOUI
