/*
 * Reports a connection by scanning the host's adapter folder, skipping loopback, and counting any
 * adapter whose operstate reads "up".
 */
#include "platform/net/ConnectedState.h"

#include <string>

#include "platform/host/HostFiles.h"

namespace platform {

BOOL InternetGetConnectedState(DWORD* flags, DWORD) {
  bool adapters = false, up = false;
  // A missing or unreadable folder counts as no adapters, so the flags become 0 and the result
  // FALSE.
  for (const auto& name : host::ListFolder("/sys/class/net").value_or(std::vector<std::string>{})) {
    if (name == "lo") continue;
    adapters = true;
    if (host::ReadAttribute("/sys/class/net/" + name + "/operstate") == "up") up = true;
  }
  DWORD result = 0;
  if (up)
    result = INTERNET_CONNECTION_LAN | INTERNET_CONNECTION_CONFIGURED;
  else if (adapters)
    result = INTERNET_CONNECTION_CONFIGURED;
  if (flags) *flags = result;
  return up ? TRUE : FALSE;
}

}  // namespace platform
