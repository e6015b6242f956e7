#pragma once
// Network helpers of the Utility unit (here beside the child-process runner they use): carrying the machine's Wi-Fi profiles across a re-install
// with the system's netsh tool, a ping probe and the connectivity question of the network list
// manager. The tools run as child processes (command_interaction), one interactor per call;
// the calls wait for them without limit and leave the last tool's exit code as the thread's
// last error. Nothing here logs.
#include <string>

namespace Utility {

// Exports every profile, keys in clear text, into the folder (netsh wlan export profile
// key=clear folder="<folder>"). The folder is made private first (only the owner may enter it:
// the keys are in clear text); false when it is empty, not a folder, cannot be made private,
// when netsh cannot start or ends with a non-zero code.
bool BackupWifiProfiles(const std::wstring& folder);
// Imports every "*.xml" file directly in the folder (netsh wlan add profile
// filename="<path>"), one after another in listing order, and deletes each file whose import
// succeeded. True whatever the single imports gave (also when there is nothing to import);
// false when the folder text is empty or not a folder.
bool RestoreWifiProfiles(const std::wstring& folder);
// What AllowProgramThroughFirewall did.
enum class FirewallRuleResult { AlreadyThere, Added, AddFailed };
// Lets the program take incoming TCP and UDP connections: when "netsh advfirewall firewall show
// rule name=<name>" finds no rule of that name, two inbound allow rules (protocol=TCP, then
// protocol=UDP) with that name, the description and the program are added, each waited for.
// Every value is one quoted argument whatever it holds.
FirewallRuleResult AllowProgramThroughFirewall(const std::wstring& name, const std::wstring& description,
                                               const std::wstring& program);
// "ping -n 1 <host>" (the host one argument); true when ping ends with 0.
bool Ping(const std::wstring& host);
// The network list manager's IsConnectedToInternet on an initialised single-threaded
// apartment; false when the runtime or the manager is not there.
bool IsInternetConnected();
// The same on a thread of its own, waited for.
bool IsInternetConnectedAsync();
// The manager's answer alone, for callers that set up the apartment themselves: creates it,
// reads IsConnectedToInternet, releases it; false when it cannot be created or the read fails.
bool NetworkListConnectedToInternet();

}  // namespace Utility
