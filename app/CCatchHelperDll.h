#pragma once
// The binding of the crash catcher, "catchhelper.dll" in the program's folder: it loads the
// module and takes its dump-catch manager, whose observer registry start-up gives the crash
// report uploader. Without the module, its export or its manager the user is told once (a
// system-modal box captioned "提示") and the program runs on without crash reporting.
//
// The destructor frees nothing: the module stays loaded until the process ends, so a crash
// during shutdown is still caught.
#include <string>

#include "Share/CDumpCatchObserverBase.h"
#include "platform/module/Module.h"

class CCatchHelperDll {
 public:
  static constexpr const wchar_t* kModuleName = L"catchhelper.dll";
  static constexpr const char* kExportName = "getRUVDumpCatchMgrExportInterface";

  // Clears the members, then loads (the result shows through GetInterface).
  CCatchHelperDll();
  virtual ~CCatchHelperDll();
  CCatchHelperDll(const CCatchHelperDll&) = delete;
  CCatchHelperDll& operator=(const CCatchHelperDll&) = delete;

  // Release; always true.
  virtual bool Unload();
  // Frees a module loaded before, then loads the module from the program's folder, looks up the
  // export and calls it. False, after the box, when any of the three fails; a module without
  // the export or whose export gives null stays loaded.
  virtual bool Load();
  // True when no module is loaded; otherwise frees it, clears the handle and returns whether
  // the free succeeded.
  virtual bool FreeModule();
  // Nulls the three members without freeing anything.
  virtual void ClearMembers();
  // FreeModule, then ClearMembers.
  virtual void Release();

  IBLLDumpCatchMgr* GetInterface() const { return manager_; }
  HMODULE GetModule() const { return module_; }

  // "<program folder>\catchhelper.dll"; empty when the program's path is unknown.
  static std::wstring ModulePath();

 private:
  HMODULE module_ = nullptr;
  GetDumpCatchMgrFunction exportFn_ = nullptr;
  IBLLDumpCatchMgr* manager_ = nullptr;
};
