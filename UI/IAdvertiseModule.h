#pragma once
// The advertising module (adv.dll): four exports by name. "getRUVAdvertiseMgrDLL" hands out the
// module's manager (the bottom bar's binding, CBLLAdvertiseUI), "releaseRUVAdvertiseMgrDLL"
// releases it when the binding's loader goes; "getRUVAdvertiseMgrDLL2" hands out a further
// manager per recommendation task and "releaseRUVAdvertiseMgrDLL2" takes it back by the address
// of the task's pointer.
//
// The manager is reached through its table of operations; the program calls positions 1 to 4
// (position 0 is the module's own). OpenItem answers whether the item of the three texts was
// opened; while it works the manager may report status texts through the callback, on any
// thread.
#include <cstdint>

class IBLLAdvertiseMgrInterface {
 public:
  // A status text of the module, valid during the call.
  virtual void ReportAdStatus(const wchar_t* text) = 0;

 protected:
  ~IBLLAdvertiseMgrInterface() = default;
};

class IBLLAdvertiseMgr {
 public:
  virtual void Reserved() = 0;  // position 0: the module's own, never called by the program
  virtual bool OpenItem(const wchar_t* text1, const wchar_t* text2, const wchar_t* text3) = 0;
  // The callback stays the caller's; the manager uses it until it is released.
  virtual void SetCallback(IBLLAdvertiseMgrInterface* callback) = 0;
  virtual void SetUserId(const wchar_t* userId) = 0;
  virtual void SetTaskFlag(bool flag) = 0;

 protected:
  ~IBLLAdvertiseMgr() = default;
};

using GetRUVAdvertiseMgrProc = IBLLAdvertiseMgr* (*)();
using ReleaseRUVAdvertiseMgrProc = void (*)();
using ReleaseRUVAdvertiseMgrProc2 = void (*)(IBLLAdvertiseMgr** manager);

inline constexpr const char kGetAdvertiseMgrExport[] = "getRUVAdvertiseMgrDLL";
inline constexpr const char kGetAdvertiseMgrExport2[] = "getRUVAdvertiseMgrDLL2";
inline constexpr const char kReleaseAdvertiseMgrExport[] = "releaseRUVAdvertiseMgrDLL";
inline constexpr const char kReleaseAdvertiseMgrExport2[] = "releaseRUVAdvertiseMgrDLL2";
