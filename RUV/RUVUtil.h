#pragma once
// Small answers about the machine (processor, memory, ARM64, Apple hardware), the machine code
// sent to the maker's API, the catalogue's text codes as numbers, and the display form of WMI
// dates. No function throws or shows anything; failures are the results named below.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "disk/DriveLayout.h"   // FixedDriveInfo
#include "disk/Utf8Wrappers.h"  // CreateFileUtf8
#include "platform/core/WinTypes.h"

namespace RUVUtil {

// "20190517000000.000000+000" -> "2019-05-17 00:00:00": characters 0-3, 4-5, 6-7, 8-9, 10-11
// and 12-13 each read as a decimal number (blanks, an optional sign, the digits up to the first
// other character; a piece without digits reads as 0). A text shorter than 14 characters gives
// the empty text.
std::wstring FormatCimDateTime(const std::wstring& cimDateTime);

// x64: the machine's processor architecture is AMD64. coreCount is increased by one per
// processor core (callers pass 0). clockMHz: HKLM "HARDWARE\DESCRIPTION\System\CentralProcessor\0"
// "~MHz", 0 when the key or value is missing.
void GetCpuInfo(bool& x64, std::int32_t& coreCount, std::uint32_t& clockMHz);

// Physical memory in GiB; 0 when it cannot be read.
double GetTotalMemoryGB();

// Total size in GiB (bytes shifted right by 30) of the fixed drive with this letter (upper
// case); 0 when the letter is no fixed drive.
std::uint64_t GetDriveSizeGB(char letter);

// The partition style of the disk behind a drive letter: 0 MBR, 1 GPT, 2 when it cannot be told
// (no volume behind the letter, a volume on more than one disk, a disk without a data
// partition). Each way to 2 writes an error line to the main log.
int GetPartitionFromDiskLetter(char letter);
// The same for a drive of ListFixedDrives; its root path names the volume in the disk layer's
// messages.
int GetPartitionFromDiskLetter(const FixedDriveInfo& drive);

// The first drive of the list (in list order) with a folder "<letter>:\<folderName>\guid" that
// holds "<fileName>": that folder's path "<letter>:\<folderName>" with a trailing backslash; empty
// when no drive has one.
std::wstring FindWorkspaceDrive(const std::vector<FixedDriveInfo>& drives, const std::wstring& folderName,
                                const std::wstring& fileName);

// True when "Kernel32" offers IsWow64Process2 and it names ARM64 as the native machine.
bool IsArm64Machine();

// True when a computer-system row of WMI names the manufacturer "Apple Inc." or a model with
// "Mac" in it. COM is initialised and uninitialised on the calling thread; a thread already in
// the single-threaded apartment gets false.
bool IsAppleMac();

// Four groups of eight lower-case hexadecimal digits joined by "-": the MD5 digest of
// "Rain" + processor signature + system-disk serial number + "7oak" (text in the OEM code
// page). The disk is the one that holds the system folder, else the first of disks 0 to 254
// that answers; without a serial number the signature alone counts. Computed once per process
// (two threads asking first get the same value); empty when the digest could not be made.
std::wstring GetMachineCode();

// Catalogue codes, compared whole and without regard to case.
int ParseArchType(const std::string& text);           // "amdx64" 2, "x86" 1, else 0
int ParseInstallSystemType(const std::string& text);  // "win11" 3, "win10" 2, "win7" 1, else 0
int ParseSystemFileType(const std::string& text);     // "iso" 1, "esd" 2, else 0

namespace detail {
// The text the machine code is made from: the signature followed by the serial number, or
// "machinecode_null" when both are empty.
std::wstring MachineIdText();
// The machine code of an id text; empty when the digest does not have 32 digits.
std::wstring MachineCodeOf(const std::wstring& idText);
// Leading blanks, an optional sign, then decimal digits up to the first other character.
// False when there is no digit or the magnitude does not fit 64 bits.
bool ReadDecimal(std::wstring_view text, bool& negative, std::uint64_t& magnitude);
// Forgets the computed machine code (for tests).
void ForgetMachineCode();
}  // namespace detail

}  // namespace RUVUtil
