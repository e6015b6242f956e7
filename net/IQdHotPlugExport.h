#pragma once
// The hot-plug plug-in (QdHotPlug.dll): a module of the maker that the program loads when it
// is present. "GetHotPlugExport" (no arguments) hands out its interface, "FreeHotPlugExport"
// takes that interface back before the module is unloaded. The operations are called by their
// position in the table below; the texts are the caller's and valid during the call.
#include <cstdint>

class IQdHotPlugExport {
 public:
  // 0: once, before the module is released.
  virtual void Shutdown() = 0;
  // 1: the base address of the maker's content service, the start record (compact JSON) and 0.
  // The result is not used.
  virtual int Start(const wchar_t* baseUrl, const wchar_t* startJson, int zero) = 0;
  // 2: the signed-in user's data (compact JSON).
  virtual void SetUserInfo(const wchar_t* userJson) = 0;
  // 3: an event of the program by number (0 started, 2 user centre opened, 6 closing).
  virtual void Notify(std::int32_t event, const wchar_t* text) = 0;

 protected:
  ~IQdHotPlugExport() = default;
};

using GetHotPlugExportProc = IQdHotPlugExport* (*)();
using FreeHotPlugExportProc = void (*)(IQdHotPlugExport* iface);

inline constexpr const char kGetHotPlugExport[] = "GetHotPlugExport";
inline constexpr const char kFreeHotPlugExport[] = "FreeHotPlugExport";
