#pragma once
// Windows version numbers from system files and the registry, and the Direct3D shader-compiler
// probe.
#include <cstdint>
#include <string>

struct WindowsVersionNumbers {
  std::int32_t major;
  std::int32_t minor;
  std::int32_t build;
  std::int32_t revision;  // the update build revision
  WindowsVersionNumbers() : major(0), minor(0), build(0), revision(0) {}
};

// 0 x86, 1 x64, 3 ARM64, 4 any other architecture.
int GetNativeArchitectureCode();
// The fixed file version of a module or file; zeros when it cannot be read.
WindowsVersionNumbers GetFileVersionNumbers(const std::wstring& moduleOrFile);
// kernel32's file version with the registry "UBR" as revision when that is larger (Windows 10
// and later). Filled on the first call and never refreshed.
const WindowsVersionNumbers& GetWindowsVersionNumbers();
// "CurrentMajorVersionNumber" is 10 or more, or else "CurrentVersion" reads as 10.0 or more.
bool IsWindows10OrLater();
// One of "D3DCompiler_30.dll" to "D3DCompiler_99.dll" loads (tried in that order).
bool HasD3DCompiler();
// HasD3DCompiler, and Windows 10 build 18362 or later.
bool IsD3DCompilerUsable();

namespace sysinfo_detail {
// Forgets the cached version record and version numbers, so that a test can describe another
// machine in the same process.
void ResetVersionCaches();
}  // namespace sysinfo_detail
