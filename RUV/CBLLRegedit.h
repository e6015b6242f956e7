#pragma once
// The machine-wide switch between the two WinPE images the workflows stage: the REG_DWORD
// "EnablePePlus" under HKEY_LOCAL_MACHINE\SOFTWARE\Sandpiper (64-bit view); 1 = the Plus PE,
// 0 = the standard PE, any other non-zero value reads as on. Every failure is silent: reads
// give false, a write does nothing. Reads and writes print "IsEnablePePlus <value>" (-1 for a
// value that is missing or not a DWORD) and "SetEnablePePlus <0|1>" to the debug console.
#include <string>

// The product key's full path, one text for the whole process.
inline const std::wstring ProductRegistryKey = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Sandpiper";

class CBLLRegedit {
 public:

  // True when the value exists, whatever its type; creates nothing.
  static bool HasEnablePePlus();
  // Creates the product key when missing, then reads the switch: a missing value or one of
  // another type reads as on; a key that cannot be opened reads as off.
  static bool IsEnablePePlus();
  static void SetEnablePePlus(bool on);
  static void EnsureProductKey();
};
