#pragma once
// Small facts about the running Windows and the machine: build, display version, OS caption and
// architecture, base-board maker, partition style of the system disk, a short processor name and
// whether that processor is too old for Windows 11.
//
// The build, the caption, the architecture text and the base-board maker are read once and kept
// for the life of the process (a failed or empty read keeps nothing, so the next call reads
// again); the caches are guarded, so two threads may ask at the same time. The WMI facts try the
// connection eleven times, waiting 100, 200, ..., 1000 ms on the process clock between attempts.
// Nothing here logs; failures are the results named below.
#include <cstdint>
#include <memory>
#include <string>

#include "RUV/MachineOsFacts.h"

namespace SystemFacts {

// HKLM "SOFTWARE\Microsoft\Windows NT\CurrentVersion" (64-bit view): "CurrentBuild", else
// "CurrentBuildNumber", else "BuildLabEx" up to its first "."; 0 when none gives a number.
std::int64_t getCurrentBuild();
// "DisplayVersion" of the same key; "" when missing or unreadable. Not cached.
std::wstring getDisplayVersion();
// The caption of the OS with its first "Microsoft" removed (the space after it stays).
std::wstring getOsCaption();
// "OSArchitecture" of the operating system.
std::wstring getOsArchitecture();
// "Manufacturer" of the base board.
std::wstring getBaseBoardManufacturer();
// Caption, display version and architecture text, joined by single spaces (empty parts keep
// their spaces).
std::wstring getOsDisplayName();
// "amdx64" on a 64-bit system, "x86" on a 32-bit one, "" otherwise.
std::wstring getArchName();
// "MBR", "GPT" or "RAW" (anything else, a failed query included) for the disk of the drive that
// holds the Windows folder.
std::wstring getSystemDiskPartitionStyle();
bool isSystemDiskGpt();
// Whether the volume of the drive that holds the system folder shows BitLocker's file-system id
// (state 1 of the disk layer's probe); not BitLocker and not determined are both false.
bool isSystemDriveBitLocker();
// The processor's brand string without the marks "(R)", "(TM)", "(tm)", the word "CPU", the
// "N-Core Processor" suffixes and the clock after the last "@", blanks squeezed and trimmed;
// "Unknown" when the processor has no brand-string leaves.
std::string getCpuShortName();
// Whether a processor (by its short name) is older than Windows 11 accepts. Intel Core i names
// are judged by their generation (the digits after "-"), Pentium and Celeron by their model
// number, Xeon by "V6"; Core Ultra and the Core 3/5/7/9 names are new enough; an AMD Ryzen is
// too old only in its first generation (the model number's first digit is 1), other AMD names
// when they are FX, A-series or Athlon; a name of no known maker is too old.
bool isCpuTooOldForWin11(const std::string& cpuName);

// The facts the choice of the best image reads, answered by the functions above; start-up
// installs it with SystemImageCatalog::SetMachineOsFacts.
std::shared_ptr<IMachineOsFacts> MakeMachineOsFacts();

namespace detail {
// The short form of a brand string (steps after the CPUID read).
std::string ShortenBrand(std::string brand);
// Forgets every cached fact (for tests).
void ForgetCaches();
}  // namespace detail

}  // namespace SystemFacts
