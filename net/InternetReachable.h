#pragma once
// The internet-reachability probe: a plain GET of one address with a 3000 ms connect time-out.
// Any HTTP reply counts as reachable; only a failed transfer does not. The address is the machine
// setting [net] ReachabilityUrl; unset or empty, it is the maker's application server
// ([maker] AppServerUrl), so the probe asks no one the program does not already talk to.
#include <string>

// The address that the probe asks (the setting, or its default).
std::string InternetProbeUrl();

// True when the probe's transfer completed (result code 0). The client's exceptions pass through.
bool IsInternetReachable();
