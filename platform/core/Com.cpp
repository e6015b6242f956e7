/*
 * Keeps per-thread initialisation in thread-local state, and a process-wide class map under its
 * own mutex, with OLE calls recorded under another mutex. CoCreateInstance checks the calling
 * thread, copies the factory out under the lock, then builds and queries the object unlocked.
 */
#include "platform/core/Com.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <tuple>

#include "platform/core/Uuid.h"

namespace platform {

namespace {

// count is the number of unmatched successful initialisations on this thread; model means
// something only while count is above zero.
struct ThreadState {
  int count = 0;
  DWORD model = 0;
};
thread_local ThreadState tState;

// Orders by Data1, Data2, Data3, then the eight Data4 bytes, which gives the strict weak order
// std::map needs.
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
  // Only the apartment bit picks the model, so 0x6 counts as apartment and 0x4 as multithreaded.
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
  // An unmatched call does nothing rather than letting the count go negative.
  if (tState.count > 0) --tState.count;
}

namespace {

std::mutex& OleLock() {
  static std::mutex lock;
  return lock;
}
std::vector<OleCall>& OleRecord() {
  static std::vector<OleCall> calls;
  return calls;
}

}  // namespace

HRESULT OleInitialize(void*) {
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  std::lock_guard guard(OleLock());
  // Recorded even when the initialisation fails.
  OleRecord().push_back({true, hr});
  return hr;
}

void OleUninitialize() {
  CoUninitialize();
  std::lock_guard guard(OleLock());
  OleRecord().push_back({false, S_OK});
}

std::vector<OleCall> OleCalls() {
  std::lock_guard guard(OleLock());
  return OleRecord();
}

void ResetOleCalls() {
  std::lock_guard guard(OleLock());
  OleRecord().clear();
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
    // Copied so that the factory runs outside the lock and may itself register classes.
    factory = it->second;
  }
  IUnknown* made = factory ? factory() : nullptr;
  if (!made) return E_OUTOFMEMORY;
  // The query adds its own reference. Releasing the creator's reference then leaves only the
  // caller's, or on failure gives back the last one.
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
HRESULT CoCreateGuid(GUID* guid) {
  if (!guid) return E_POINTER;
  return UuidCreate(guid) == RPC_S_OK ? S_OK : E_FAIL;
}

HRESULT StringFromCLSID(const CLSID& clsid, wchar_t** text) {
  if (!text) return E_POINTER;
  // Holds the 38 characters plus the NUL; the loop below widens all 39, the NUL included.
  char narrow[39];
  std::snprintf(narrow, sizeof narrow, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", clsid.Data1, clsid.Data2,
                clsid.Data3, clsid.Data4[0], clsid.Data4[1], clsid.Data4[2], clsid.Data4[3], clsid.Data4[4],
                clsid.Data4[5], clsid.Data4[6], clsid.Data4[7]);
  auto* out = static_cast<wchar_t*>(CoTaskMemAlloc(sizeof(wchar_t) * 39));
  if (!out) return E_OUTOFMEMORY;
  for (int i = 0; i < 39; ++i) out[i] = static_cast<wchar_t>(static_cast<unsigned char>(narrow[i]));
  *text = out;
  return S_OK;
}

// Zero becomes one byte so that a successful request never yields null.
void* CoTaskMemAlloc(std::size_t size) { return std::malloc(size ? size : 1); }

void CoTaskMemFree(void* block) { std::free(block); }

}  // namespace platform
