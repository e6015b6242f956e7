#pragma once
// The disk layer's calls in the order the USB format worker makes them, for tests that make a
// USB disk the way the program does: the plan checked first, the old partitions deleted through
// the disk service, the layout read, the disk's edges erased and its table reset, the new
// partitions created and formatted. The boot records are written by the caller.
#include <string>

#include "disk/DeviceHandles.h"
#include "disk/DriveLayout.h"
#include "disk/PartitionTables.h"
#include "disk/VolumeFormat.h"
#include "platform/core/Handles.h"

namespace sandpiper::test {

// The worker's labels and cluster size.
constexpr const char* kUsbPeLabel = "VeltrimPE";
constexpr const char* kUsbDataLabel = "Veltrim重装";
constexpr const char* kUsbSingleLabel = "U盘";
constexpr DWORD kUsbClusterSize = 32768;

// Runs the steps on disk `drive`; "" when every step passed, else the name of the one that
// failed ("check", "erase", "partitions", "format PE", "format data"). `layout` receives the
// layout the partitions were created in.
inline std::string RunUsbFormatSteps(DWORD drive, const UsbFormatPlan& plan, DriveLayoutInfo* layout) {
  if (!CheckUsbFormatPlan(drive, plan)) return "check";
  DeletePartitionsVds(drive, 0);
  *layout = DriveLayoutInfo{};
  ReadDriveLayoutInfo(drive, layout);
  HANDLE disk = OpenPhysicalDrive(drive, FALSE, TRUE, TRUE);
  if (disk == INVALID_HANDLE_VALUE) return "open";
  UpdateDiskProperties(disk);
  std::string failed;
  if (!EraseDiskEdges(disk, layout->FirstDataSector, static_cast<std::uint64_t>(layout->DiskSize),
                      layout->SectorSize, TRUE) ||
      !ResetDriveLayout(disk))
    failed = "erase";
  else if (!(plan.espAndData ? CreateEspAndDataPartitions : CreateSingleDataPartition)(
               disk, layout, plan.alignment, plan.style, plan.dataFileSystemIndex, 0))
    failed = "partitions";
  platform::CloseHandle(disk);
  if (!failed.empty()) return failed;
  const WORD data = static_cast<WORD>(plan.dataFileSystemIndex);
  if (!plan.espAndData)
    return FormatDataPartition(drive, *layout, layout->Partition[0].Offset, plan.clusterSize, data,
                               kUsbSingleLabel, 0x10003)
               ? ""
               : "format data";
  if (!FormatDataPartition(drive, *layout, layout->Partition[0].Offset, plan.clusterSize, 0, kUsbPeLabel, 0x10002))
    return "format PE";
  if (!FormatDataPartition(drive, *layout, layout->Partition[1].Offset, plan.clusterSize, data, kUsbDataLabel,
                           0x30003))
    return "format data";
  return "";
}

}  // namespace sandpiper::test
