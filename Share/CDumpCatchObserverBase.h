#pragma once
// The interfaces of the crash catcher (catchhelper.dll), shared by the program and the module.
//
// The module's one export, "getRUVDumpCatchMgrExportInterface", gives its manager. The manager
// gives the observer registry (operation 0); an observer added there (registry operation 0)
// is told of every crash the module catches through its operation 0, with the exception
// pointers of the crash (or null) and a zero-terminated description in the ANSI code page. The
// registry keeps the observer's address only: the observer must outlive its registration.
// Operations are called by position, so their order is fixed.
#include <cstdint>

#include "platform/core/ExceptionRecord.h"

class CDumpCatchObserverBase {
 public:
  CDumpCatchObserverBase() = default;
  // 0: a crash was caught. The exception pointers and their record may be null.
  virtual std::int32_t OnDumpCatch(EXCEPTION_POINTERS* exceptionPointers, const char* crashText) = 0;

 protected:
  ~CDumpCatchObserverBase() = default;
};

class IDumpCatchObserverRegistry {
 public:
  virtual void AddObserver(CDumpCatchObserverBase* observer) = 0;  // 0: once per observer
  virtual void RemoveObserver(CDumpCatchObserverBase* observer) = 0;  // 1
  virtual std::int32_t GetObserverCount() = 0;  // 2

 protected:
  ~IDumpCatchObserverRegistry() = default;
};

class IBLLDumpCatchMgr {
 public:
  virtual IDumpCatchObserverRegistry* GetObserverRegistry() = 0;  // 0
  // 1: tells every observer of a crash, as a caught crash does, and returns how many were told.
  virtual std::int32_t NotifyObservers(EXCEPTION_POINTERS* exceptionPointers, const char* crashText) = 0;

 protected:
  ~IBLLDumpCatchMgr() = default;
};

using GetDumpCatchMgrFunction = IBLLDumpCatchMgr* (*)();
constexpr const char* kDumpCatchMgrExportName = "getRUVDumpCatchMgrExportInterface";
