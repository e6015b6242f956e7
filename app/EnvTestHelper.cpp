/*
 * Each check writes its trace line, where it has one, and then gives a single yes/no answer from
 * one utility or platform call. The BitLocker, removable-drive and disk-partition checks return a
 * fixed false.
 */
#include "app/EnvTestHelper.h"

#include <exception>

#include "Share/Log.h"
#include "Utility/PathFileDisk.h"
#include "Utility/UtilityProcess.h"
#include "net/InternetReachable.h"
#include "platform/process/Token.h"

bool EnvTestHelper::checkSysDriverIsBitLocker() {
  LOG_TRACE(L"check system drive is bitlock");
  return false;
}

bool EnvTestHelper::checkNetworkAvailable() {
  LOG_TRACE(L"check network available");
  try {
    // Only this probe is wrapped, so any exception it throws becomes false.
    return IsInternetReachable();
  } catch (const std::exception&) {
    return false;  // a probe that could not even be set up is no network
  }
}

bool EnvTestHelper::checkCompatMode() {
  LOG_TRACE(L"check compat mode");
  // Asks whether a compatibility layer is set for the path GetExePath returns.
  return Utility::IsCompatLayerSet(GetExePath());
}

bool EnvTestHelper::checkRemovableDrivesExist() {
  LOG_TRACE(L"check removeable drives exists");
  return false;
}

bool EnvTestHelper::checkDiskPartitionAvailable() {
  LOG_TRACE(L"check disk available");
  return false;
}

bool EnvTestHelper::checkIsAdmin() { return platform::IsUserAnAdmin() != FALSE; }

// Greater than 9 means major version 10 or above.
bool EnvTestHelper::checkIsWin10OrLater() { return Utility::GetOsMajorVersion() > 9; }
