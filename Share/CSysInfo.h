#pragma once
// What Windows the program runs on: the cached RtlGetVersion record, the native processor
// architecture and the bitness of the OS, the primary screen, and the display name, edition and
// build of the system. Every operation is static; none writes a log line.
#include <cstdint>
#include <string>

#include "platform/sysinfo/SystemInfo.h"

class CSysInfo {
 public:
  CSysInfo() { Init(); }
  virtual ~CSysInfo() = default;
  virtual void Init() {}

  // True when the cached version record holds a successful RtlGetVersion result (queried now
  // when it does not yet; a failed query is tried again on the next call).
  static bool GetRtlVersion();
  // Zero-fills the output, then copies the cached record into it when there is one.
  static bool CopyRtlVersion(OSVERSIONINFOEXW& info);
  static void GetNativeSystemInfo(SYSTEM_INFO& info);
  // 64 for AMD64 and IA64 processors, 32 for every other (ARM64 included).
  static int GetSystemBits();
  static bool Is64BitOS();
  static int GetProgramBits() { return 64; }
  // Width and height of the primary screen in pixels; returns the height.
  static int GetScreenSize(int& width, int& height);

  // Registry "CurrentBuild" (0 when missing), else the RtlGetVersion build.
  static std::uint32_t GetCurrentBuild();
  // "Microsoft Windows 10", "Microsoft Windows 11", ... or "unknown".
  static std::wstring GetOSName();
  // "ProductName" below build 21996, "Windows 11 " + "EditionID" from it on; "unknown" when the
  // registry cannot be read.
  static std::wstring GetProductName();
  static bool IsWinXP64();
  static bool IsWinXP();
  static bool IsWinServer2008R2();
  static bool IsWinServer2008();
  static bool IsWinServer2003R2();
  static bool IsWinServer2003();
  static bool IsWin7();
  static bool IsWin81();
  static bool IsWin8();
  static bool IsWin10();
  static bool IsWin11();
};
