#include "platform/net/ConnectedState.h"

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/core/Machine.h"

namespace platform {

BOOL InternetGetConnectedState(DWORD* flags, DWORD) {
  const std::filesystem::path root = Machine::GetPath(L"network", L"root", "/sys/class/net");
  bool adapters = false, up = false;
  std::error_code ec;
  for (auto& entry : std::filesystem::directory_iterator(root, ec)) {
    if (entry.path().filename() == "lo") continue;
    adapters = true;
    std::ifstream in(entry.path() / "operstate");
    std::string state;
    if (in >> state && state == "up") up = true;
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
