#pragma once
// Yes/no checks of the machine before a re-install: network, compatibility mode, administrator
// rights, Windows version, and three checks that are placeholders and always answer false. The
// logged checks write one trace line to the main log first. No check throws; a failure is false.
class EnvTestHelper {
 public:
  // Placeholder: false on every machine, BitLocker or not.
  bool checkSysDriverIsBitLocker();
  // The internet-reachability probe.
  bool checkNetworkAvailable();
  // A compatibility layer is set for the running program's full path.
  bool checkCompatMode();
  // Placeholders: false on every machine.
  bool checkRemovableDrivesExist();
  bool checkDiskPartitionAvailable();
  // The program runs with administrator rights.
  bool checkIsAdmin();
  // The Windows major version is 10 or later.
  bool checkIsWin10OrLater();
};
