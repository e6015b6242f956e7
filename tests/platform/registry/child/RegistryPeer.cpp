// A second process for the registry tests, on the machine root named by SANDPIPER_MACHINE.
//   registry_peer race <rounds>
// For each round it reads one byte from standard input (the start signal), creates
// HKCU\Software\Race\K<round>, sets its value "Shared" to the DWORD 2 * round + 1 and its value
// "Peer" to the round, and writes one line "<round> <create result> <set results>" to standard
// output. The test does the same from its own process at the same moment.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/core/Errors.h"
#include "platform/registry/Registry.h"

using namespace platform;

int main(int argc, char** argv) {
  if (argc < 3 || std::string(argv[1]) != "race") return 2;
  const int rounds = std::atoi(argv[2]);
  for (int i = 0; i < rounds; ++i) {
    char go = 0;
    if (::read(0, &go, 1) != 1) return 3;
    std::wstring path = L"Software\\Race\\K" + std::to_wstring(i);
    HKEY key = nullptr;
    LSTATUS created =
        RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    LSTATUS shared = -1, peer = -1;
    if (created == ERROR_SUCCESS) {
      DWORD mine = 2 * static_cast<DWORD>(i) + 1, round = static_cast<DWORD>(i);
      shared = RegSetValueExW(key, L"Shared", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&mine), 4);
      peer = RegSetValueExW(key, L"Peer", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&round), 4);
      RegCloseKey(key);
    }
    std::printf("%d %ld %ld %ld\n", i, static_cast<long>(created), static_cast<long>(shared), static_cast<long>(peer));
    std::fflush(stdout);
  }
  return 0;
}
