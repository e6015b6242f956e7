#pragma once
// The advertising module (adv.dll): four exports by name, of which the program uses the second
// pair. "getRUVAdvertiseMgrDLL2" hands out an advert manager, "releaseRUVAdvertiseMgrDLL2" takes
// it back; the first pair does the same for the module's older callers.
//
// A manager is switched on, given the caller's advert callback and the signed-in user id, then
// asked to open an item by its three texts; while it works it may report status texts through
// the callback (on the calling thread). OpenItem answers whether the item was opened.
#include <cstdint>

class IBLLAdvertiseMgrInterface {
 public:
  // A status text of the module, valid during the call.
  virtual void OnAdvertiseStatus(const wchar_t* text) = 0;

 protected:
  ~IBLLAdvertiseMgrInterface() = default;
};

class IRUVAdvertiseMgr {
 public:
  virtual void SetEnabled(bool enabled) = 0;
  // The callback stays the caller's; the manager uses it until it is released.
  virtual void SetCallback(IBLLAdvertiseMgrInterface* callback, const wchar_t* userId) = 0;
  virtual bool OpenItem(const wchar_t* text1, const wchar_t* text2, const wchar_t* text3) = 0;

 protected:
  ~IRUVAdvertiseMgr() = default;
};

using GetRUVAdvertiseMgrProc = IRUVAdvertiseMgr* (*)();
using ReleaseRUVAdvertiseMgrProc = void (*)(IRUVAdvertiseMgr* manager);

inline constexpr const char kGetAdvertiseMgrExport[] = "getRUVAdvertiseMgrDLL";
inline constexpr const char kGetAdvertiseMgrExport2[] = "getRUVAdvertiseMgrDLL2";
inline constexpr const char kReleaseAdvertiseMgrExport[] = "releaseRUVAdvertiseMgrDLL";
inline constexpr const char kReleaseAdvertiseMgrExport2[] = "releaseRUVAdvertiseMgrDLL2";
