#pragma once
// The disks a user may turn into a bootable USB disk: USB sticks and USB hard disks (UAS
// included), card readers with a card, virtual disks; each with its letters, label, size, hub and
// port and the text of the device list. Left out: the system disk, Dev Drives, the Windows
// Sandbox disk, devices without media, devices below 8 MiB and disks Windows treats as fixed
// internal disks. A write-protected disk is listed with ReadOnly set and kReadOnlyMark at the end
// of its DisplayName, so the list says why nothing may be made on it.
//
// The walk goes over the machine's device tree (platform/disk/DeviceTree.h) the way it goes
// over Windows's: the hubs and the devices directly below them, the present devices of the USB
// storage services, then every disk device. What decides a device's kind is kept in small
// functions over the device's facts (`DeviceProps`), so each rule can be checked on its own.
//
// Plain functions; text is UTF-8; every elimination and failure is written to LogPrintf. One
// enumeration at a time (the label buffer is process-wide).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/core/WinTypes.h"

struct DriveDeviceInfo {
  std::string Id;           // device instance id; "<N/A>" when it cannot be read
  std::string Name;         // friendly name after the UAS relabelling
  std::string DisplayName;  // "E:F: | 14.91GB | SanDisk Cruzer USB Device"
  std::string Label;        // "NO_LABEL" when there is none
  std::string HubPath;      // empty when the hub lookup did not succeed
  DWORD DriveIndex = 0;     // 0x80 + disk number
  DWORD Port = 0;           // hub port when the hub lookup succeeded
  std::uint64_t Size = 0;
  std::vector<char> Letters;  // upper case, in drive-string order
  bool ReadOnly = false;      // write-protected: listed (its DisplayName says so), never written
};
using UDiskDeviceInfo = DriveDeviceInfo;

// What is known of one device while it is examined.
struct DeviceProps {
  DWORD Vid = 0;
  DWORD Pid = 0;
  DWORD Speed = 0;       // index into the speed names, 0..5
  DWORD LowerSpeed = 0;  // 1: a USB 3.0 device below SuperSpeed; 2: a USB 3.1 one
  DWORD Port = 0;
  bool IsUsb = false;
  bool IsGenericStorage = false;
  bool IsCard = false;
  bool IsUas = false;
  bool IsVirtualDisk = false;
  bool IsRemovable = false;
};

// Upper-case device instance id -> interface path of the hub it is plugged into.
using HubPathMap = std::map<std::string, std::string>;

constexpr int kMaxDriveDevices = 64;
constexpr std::uint64_t kMinDriveDeviceSize = 0x800000;  // 8 MiB
constexpr std::size_t kMaxDisplayNameLength = 127;
inline constexpr char kReadOnlyMark[] = " | 写保护";

extern const char* const kUsbStorageServices[8];
constexpr int kUaspStorServiceIndex = 4;
extern const char* const kGenericStorageEnumerators[17];
extern const char* const kCardTokens[8];
extern const char* const kVirtualDiskMarks[4];
extern const char* const kUsbSpeedNames[6];

// Appends the candidate disks; false only when the disk devices cannot be listed.
BOOL EnumerateDriveDevices(std::vector<DriveDeviceInfo>& devices);
// Port, VID, PID, speed and lower-speed mark of the device with that instance id from the hub;
// true when the hub reported a VID or PID.
BOOL QueryUsbPortSpeed(const char* hubPath, const char* instanceId, DeviceProps* props);
// The disk's letters (27 characters) and the label of its first letter (or of its first volume);
// false when the letters cannot be listed.
BOOL ReadDiskLabelAndLetters(DWORD driveIndex, char* letters, std::string& label);
BOOL IsVirtualDiskHardwareId(const char* hardwareId);
// True for 2 (orderly removal) and 3 (surprise removal).
BOOL IsRemovalPolicyRemovable(DWORD policy);
void UppercaseInPlace(std::string& text);
// The first character of the Windows directory.
char GetWindowsDriveLetter();
// A diagnostic pass over the non-removable disk devices; always true, only logs.
BOOL ScanFixedDiskInterfaces();

// ---- The rules, one by one ------------------------------------------------------------------

// Sets USB / card / generic storage from the device's enumerator name; false when it is none of
// the known storage enumerators (the device is not supported).
bool ClassifyEnumerator(const char* enumerator, DeviceProps* props);
// A card token in a "SCSI\Disk..." hardware id (also with the token's last character as '&').
bool HasCardToken(const char* hardwareId);
// VID and PID from a USB instance id: the first two hexadecimal numbers after '_' past the first
// backslash ("USB\VID_0781&PID_5567\..."); a single number is both.
void ParseUsbIds(const std::string& id, DeviceProps* props);
// "... SCSI Disk Device" (with at most one more character) becomes "... UAS Device".
std::string RelabelUasName(const std::string& name);
// The classification line of step "Found ..." (and the lower-speed note); false when the device
// is eliminated as non-USB and non-removable.
bool DescribeDevice(const DeviceProps& props, const std::string& name, const std::string& method,
                    std::vector<std::string>* lines);
// "E:F: | <size> | <name>" or "<size> | <name>", cut to 127 characters.
std::string BuildDisplayName(const std::string& letters, std::uint64_t size, const std::string& friendlyName);
