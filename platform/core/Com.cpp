#include "platform/core/Com.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <tuple>

namespace platform {

namespace {

struct ThreadState {
  int count = 0;
  DWORD model = 0;
};
thread_local ThreadState tState;

struct GuidLess {
  bool operator()(const GUID& a, const GUID& b) const {
    return std::tie(a.Data1, a.Data2, a.Data3) < std::tie(b.Data1, b.Data2, b.Data3) ||
           (std::tie(a.Data1, a.Data2, a.Data3) == std::tie(b.Data1, b.Data2, b.Data3) &&
            std::lexicographical_compare(a.Data4, a.Data4 + 8, b.Data4, b.Data4 + 8));
  }
};

std::mutex& classLock() {
  static std::mutex lock;
  return lock;
}
std::map<CLSID, com::ClassFactory, GuidLess>& classes() {
  static std::map<CLSID, com::ClassFactory, GuidLess> map;
  return map;
}

}  // namespace

HRESULT CoInitializeEx(void*, DWORD coInit) {
  const DWORD model = coInit & COINIT_APARTMENTTHREADED;
  if (tState.count > 0) {
    if (tState.model != model) return RPC_E_CHANGED_MODE;
    ++tState.count;
    return S_FALSE;
  }
  tState.count = 1;
  tState.model = model;
  return S_OK;
}

HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  if (tState.count > 0) --tState.count;
}

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, DWORD, const IID& iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  if (tState.count == 0) return CO_E_NOTINITIALIZED;
  com::ClassFactory factory;
  {
    std::lock_guard guard(classLock());
    auto it = classes().find(clsid);
    if (it == classes().end()) return REGDB_E_CLASSNOTREG;
    factory = it->second;
  }
  IUnknown* made = factory ? factory() : nullptr;
  if (!made) return E_OUTOFMEMORY;
  const HRESULT hr = made->QueryInterface(iid, object);
  made->Release();
  return hr;
}

namespace com {

void RegisterClassObject(const CLSID& clsid, ClassFactory factory) {
  std::lock_guard guard(classLock());
  classes()[clsid] = std::move(factory);
}

bool IsInitialized() { return tState.count > 0; }

}  // namespace com
}  // namespace platform
