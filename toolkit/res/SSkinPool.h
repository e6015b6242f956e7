#pragma once
// Skin pools. A pool holds skins by name (compared without regard to case) and hands out
// copies scaled to the asked scale, made once and kept. The manager looks skins up in the
// pushed pools, the newest first, then in the system pool (the toolkit's built-in skins, named
// "_skin.sys.*").
#include <pugixml.hpp>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/res/SSkin.h"

namespace SOUI {

class SSkinPool : public TObjRefImpl<IObjRef> {
 public:
  // Makes a skin for every child element of the "skin" element by its class name; returns how
  // many were added. An unknown class or a child without a name is logged and skipped.
  int LoadSkins(pugi::xml_node skinNode);
  bool AddSkin(ISkinObj* skin);
  bool RemoveSkin(const std::wstring& name);
  void RemoveAll();
  std::size_t Count() const { return skins_.size(); }
  // The skin at `scale` percent (0: as designed); null when there is none of that name.
  ISkinObj* GetSkin(const std::wstring& name, int scale);

 private:
  std::map<std::wstring, SAutoRefPtr<ISkinObj>, NoCaseLess> skins_;
  std::map<std::pair<std::wstring, int>, SAutoRefPtr<ISkinObj>> scaled_;  // (lower-case name, scale)
};

class SSkinPoolMgr {
 public:
  void PushSkinPool(SSkinPool* pool);
  // Removes the pool wherever it is in the stack; false when it is not there.
  bool PopSkinPool(SSkinPool* pool);
  SSkinPool* GetSystemSkinPool() { return system_; }
  // Looks the name up; a missing skin is logged (once per name) and gives null.
  ISkinObj* GetSkin(const std::wstring& name, int scale);
  void Clear();

 private:
  std::vector<SAutoRefPtr<SSkinPool>> pools_;
  SAutoRefPtr<SSkinPool> system_ = MakeRef<SSkinPool>();
  std::map<std::wstring, bool, NoCaseLess> reportedMissing_;
};

}  // namespace SOUI
