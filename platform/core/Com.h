#pragma once
// A small component-object runtime: per-thread initialisation, reference-counted objects with
// interfaces asked by id, and creation by class id from the classes that services register.
//
// CoInitializeEx gives S_OK the first time on a thread and S_FALSE after that (each success is
// matched by a CoUninitialize); asking for the other threading model while initialised gives
// RPC_E_CHANGED_MODE. CoCreateInstance needs an initialised thread (CO_E_NOTINITIALIZED) and a
// registered class (REGDB_E_CLASSNOTREG).
//
// An object a service offers derives from com::Object, which gives it the reference count and
// QueryInterface (see below); it writes neither itself.
#include <atomic>
#include <cstddef>
#include <functional>
#include <vector>

#include "platform/core/WinTypes.h"

using CLSID = GUID;
using IID = GUID;

constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
constexpr DWORD CLSCTX_ALL = 0x17;

constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106u);

inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct IUnknown {
  virtual HRESULT QueryInterface(const IID& iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  virtual ~IUnknown() = default;
};

namespace platform {

HRESULT CoInitializeEx(void* reserved, DWORD coInit);
HRESULT CoInitialize(void* reserved);
void CoUninitialize();

// OLE on the calling thread: CoInitializeEx with the apartment model (its result), and the
// matching CoUninitialize. Nothing else of OLE exists here (no clipboard or drag and drop through
// it); each call is recorded for tests (OleCalls).
HRESULT OleInitialize(void* reserved);
void OleUninitialize();
struct OleCall {
  bool initialize = false;  // false: OleUninitialize
  HRESULT result = S_OK;    // OleInitialize's answer (S_OK for OleUninitialize)
  bool operator==(const OleCall&) const = default;
};
// The calls of this process so far, oldest first; ResetOleCalls forgets them.
std::vector<OleCall> OleCalls();
void ResetOleCalls();

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, DWORD context, const IID& iid, void** object);

// A new random GUID (UuidCreate, Uuid.h); E_FAIL when no random bytes can be had.
HRESULT CoCreateGuid(GUID* guid);
// The registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper-case digits, 38 characters)
// in a buffer the caller frees with CoTaskMemFree.
HRESULT StringFromCLSID(const CLSID& clsid, wchar_t** text);
void* CoTaskMemAlloc(std::size_t size);
void CoTaskMemFree(void* block);

namespace com {

// Makes a new object of a class (with one reference); null when it cannot.
using ClassFactory = std::function<IUnknown*()>;
// Registers a class (a service does this for the classes it offers); a second registration of
// the same id replaces the first.
void RegisterClassObject(const CLSID& clsid, ClassFactory factory);
// Whether the calling thread has initialised the runtime.
bool IsInitialized();

// One interface of an Object and the id it answers to.
template <typename Type, const IID& Id>
struct Interface {
  using type = Type;
  static constexpr const IID& id = Id;
};

// The IUnknown part of an object that implements the interfaces listed, as
//   class Link final : public com::Object<com::Interface<IShellLinkW, IID_IShellLinkW>,
//                                         com::Interface<IPersistFile, IID_IPersistFile>> {...};
// A new object holds one reference (the creator's); the Release that gives back the last one
// deletes it. QueryInterface answers each listed id with that interface, and IID_IUnknown with
// the first; it adds a reference to what it hands out. Any other id gives E_NOINTERFACE and a
// null pointer, a null out-pointer E_POINTER. The count may be changed from any thread.
template <typename First, typename... Others>
class Object : public First::type, public Others::type... {
 public:
  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown || iid == First::id) {
      *object = static_cast<typename First::type*>(this);
    } else {
      // The first of the other interfaces whose id it is.
      static_cast<void>(((iid == Others::id && (*object = static_cast<typename Others::type*>(this))) || ...));
    }
    if (!*object) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  Object() = default;
  ~Object() override = default;

 private:
  std::atomic<ULONG> refs_{1};
};

}  // namespace com
}  // namespace platform
