/*
 * Adds two recovery-environment checks to EnvTestHelper: a file lookup for ReAgentc.exe and a read
 * of the launch state's flag.
 */
#include "app/SystemEnvironmentChecker.h"

#include <string>

#include "Share/GlobalParamsMgr.h"
#include "Share/Log.h"
#include "Utility/UtilityFileSystem.h"

bool SystemEnvironmentChecker::checkReagentcExists() {
  LOG_TRACE(L"check reagentc exists");
  std::wstring path = L"X:\\Windows\\System32\\ReAgentc.exe";
  // Only the drive letter changes; with C the path becomes C:\Windows\System32\ReAgentc.exe.
  path[0] = Utility::GetSystemDriveLetterW();
  return Utility::PathFileExistsNoRedirect(path);
}

bool SystemEnvironmentChecker::checkWinreIsEnabled() {
  LOG_TRACE(L"check winre is enabled");
  return GlobalParamsMgr::Instance().GetWinReFlag();
}
