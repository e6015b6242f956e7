#pragma once
// The internet-reachability probe: a plain GET of a large public web site's root with a 3000 ms
// connect time-out. Any HTTP reply counts as reachable; only a failed transfer does not.
// The address is the machine setting [net] ReachabilityUrl.
#include <string>

// The address that the probe asks (the setting, or its default).
std::string InternetProbeUrl();

// True when the probe's transfer completed (result code 0). The client's exceptions pass through.
bool IsInternetReachable();
