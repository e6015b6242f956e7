#pragma once
// The identity a physical disk reports about itself (vendor, product, revision, serial
// number), and the physical disk that holds a drive letter. Failures leave a text in the
// error buffer of CUniteBase: "Err:CreateFile,<function>,<step>,<last error>", where the step
// number tells the failing call apart (205 the volume did not open, 223 the device-number
// query failed, 125 the property query failed).
#include <cstddef>
#include <string>
#include <vector>

#include "Utility/CUniteBase.h"

struct HardDiskIdentity {
  HardDiskIdentity() = default;
  ~HardDiskIdentity() = default;
  void Clear();

  std::wstring VendorId;
  std::wstring ProductId;
  std::wstring ProductRevision;
  std::wstring SerialNumber;
};

// Fills the identity from a storage device descriptor of `size` bytes (the bytes the device
// returned). Each text is the zero-terminated ANSI text at its offset (at most 259 bytes),
// trimmed. An offset of 0 (the descriptor's mark for an absent text) or one outside the bytes
// gives an empty text; a text that runs to the end of the bytes ends there.
void ParseStorageDeviceDescriptor(const unsigned char* bytes, std::size_t size, HardDiskIdentity& identity);

class CHardDiskInfo : public CUniteBase {
 public:
  CHardDiskInfo();
  ~CHardDiskInfo() override;

  void Reset() override;

  // Opens the device (no access rights) and asks for its storage descriptor. False without an
  // error text when the device does not open; false with the text (step 125) when the query
  // fails. The identity is cleared first in every case.
  bool getHDInfo(const std::string& devicePath, HardDiskIdentity& identity);
  // "\\.\PhysicalDrive<n>".
  bool getHDInfoByIndex(int diskNumber, HardDiskIdentity& identity);
  // The disk number of the volume "\\.\<letter>:", or -1.
  int getPhysicalDriveFromPartitionLetter(char letter);
  int getPhysicalDriveFromPartitionLetter(const std::string& letter);
  // The disk that holds the system folder.
  bool getSystemHDInfo(HardDiskIdentity& identity);
  // Disks 0 to 15 in order until the first that does not answer; true when any did.
  bool EnumAllHDInfo();
  const std::vector<HardDiskIdentity>& GetDiskList() const { return disks_; }

 private:
  std::vector<HardDiskIdentity> disks_;
};
