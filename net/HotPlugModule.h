#pragma once
// The binding of the hot-plug plug-in (net/IQdHotPlugExport.h). The plug-in is optional: the
// binding loads "QdHotPlug.dll", else "QdHotPlug.node." (read as Windows reads it: the file
// "QdHotPlug.node"), each by its full path in the program's folder, never through a library
// search. Without a module (one box "can't load QdHotPlug") or without its "GetHotPlugExport"
// a built-in object with empty operations takes the plug-in's place, so callers never check.
//
// HotPlugModule holds one loader for the process: Start creates it and hands the plug-in its
// start record, Notify and SendUserInfo reach it, Release shuts it down and unloads it. Before
// Start and after Release the calls do nothing. All calls come from the UI thread; no lock.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "net/IQdHotPlugExport.h"
#include "platform/core/WinTypes.h"

// The plug-in's stand-in when there is none: four empty operations.
class QdHotPlugExportFake final : public IQdHotPlugExport {
 public:
  void Shutdown() override {}
  int Start(const wchar_t*, const wchar_t*, int) override { return 0; }
  void SetUserInfo(const wchar_t*) override {}
  void Notify(std::int32_t, const wchar_t*) override {}
  // The one object every binding without a module uses.
  static QdHotPlugExportFake& Shared();
};

class HotPlugModuleLoader {
 public:
  static constexpr const wchar_t* kModuleFileName = L"QdHotPlug.dll";
  static constexpr const wchar_t* kSecondModuleFileName = L"QdHotPlug.node.";

  // Loads the module (the first name, else the second); without one and with showError, one
  // system-modal box "can't load QdHotPlug" (caption "Tip", no owner).
  explicit HotPlugModuleLoader(bool showError);
  // Shuts the interface down, hands the module's own interface to "FreeHotPlugExport" (never
  // the built-in object) and unloads the module.
  ~HotPlugModuleLoader();
  HotPlugModuleLoader(const HotPlugModuleLoader&) = delete;
  HotPlugModuleLoader& operator=(const HotPlugModuleLoader&) = delete;

  // The interface in use: asked from the module once, else the built-in object.
  IQdHotPlugExport* GetInterface();
  bool HasModule() const { return module_ != nullptr; }
  // The full path of a module file name in the program's folder; empty when that is unknown.
  static std::wstring ModulePath(const wchar_t* fileName);

 private:
  HMODULE module_ = nullptr;
  GetHotPlugExportProc getExport_ = nullptr;
  FreeHotPlugExportProc freeExport_ = nullptr;
  IQdHotPlugExport* iface_ = nullptr;
  // What "GetHotPlugExport" gave, the only interface "FreeHotPlugExport" ever gets.
  IQdHotPlugExport* moduleIface_ = nullptr;
};

class HotPlugModule {
 public:
  // Event numbers of Notify.
  static constexpr std::int32_t kEventStarted = 0;
  static constexpr std::int32_t kEventUserCenter = 2;
  static constexpr std::int32_t kEventClosing = 6;

  // Creates the loader when there is none, then hands the plug-in the content service's base
  // address and the start record for the config.ini at path.
  static void Start(const std::wstring& path);
  // Start with the config.ini the account module was initialised with.
  static void StartWithDataDir();
  // Nothing before Start; an absent text is sent empty.
  static void Notify(std::int32_t event, const wchar_t* text = nullptr);
  // Nothing before Start; otherwise the user record.
  static void SendUserInfo();
  // Shuts the plug-in down, unloads it and forgets the loader.
  static void Release();
  static bool IsStarted() { return Instance() != nullptr; }

  // The start record (compact JSON): m_id, package_name, u_id, version_information, key,
  // savedir (the folder of path and "Plug") and, when the plug-in settings are JSON with "res",
  // doloadinfo.
  static std::string BuildStartJson(const std::wstring& path);
  // The user record (compact JSON): the user data, replaced by the extra data when that is
  // JSON, with "u_id" set.
  static std::string BuildUserJson();
  // "Plug" below the folder of path (the text before its last backslash).
  static std::wstring SaveDirFor(const std::wstring& path);

 private:
  static std::unique_ptr<HotPlugModuleLoader>& Instance();
};
