#pragma once
// Whether the machine has a working network connection (InternetGetConnectedState). The
// machine's adapters are read from the host's /sys/class/net (platform/host; tests put a
// fixture tree in its place). A connection exists when an adapter other than the loopback one
// is up.
#include "platform/core/WinTypes.h"

constexpr DWORD INTERNET_CONNECTION_MODEM = 0x01;
constexpr DWORD INTERNET_CONNECTION_LAN = 0x02;
constexpr DWORD INTERNET_CONNECTION_PROXY = 0x04;
constexpr DWORD INTERNET_CONNECTION_OFFLINE = 0x20;
constexpr DWORD INTERNET_CONNECTION_CONFIGURED = 0x40;

namespace platform {

// TRUE when connected; the flags tell how (LAN and CONFIGURED here; CONFIGURED alone when
// adapters exist but none is up).
BOOL InternetGetConnectedState(DWORD* flags, DWORD reserved);

}  // namespace platform
