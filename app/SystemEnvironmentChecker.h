#pragma once
// The checks of EnvTestHelper and two about the Windows recovery environment.
#include "app/EnvTestHelper.h"

class SystemEnvironmentChecker : public EnvTestHelper {
 public:
  // "<Windows drive>:\Windows\System32\ReAgentc.exe" exists (looked up without WOW64 redirection).
  bool checkReagentcExists();
  // The recovery-environment flag of the launch state (nothing sets it, so false).
  bool checkWinreIsEnabled();
};
