#pragma once
// Whether the machine has a working network connection (InternetGetConnectedState). The
// machine's adapters are read from /sys/class/net; machine.ini [network] root= points the reader
// at another folder (tests do). A connection exists when an adapter other than the loopback one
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
