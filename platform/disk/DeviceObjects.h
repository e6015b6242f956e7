#pragma once
// The disk and volume devices that CreateFileW opens (platform/fs/Devices.h):
//   "\\.\PhysicalDriveN"                    the disk with number N
//   "\\.\X:"                                the volume a drive letter stands for (Volumes.h)
//   "\\?\Volume{GUID}"                      a volume by its GUID name
//   "\\?\GLOBALROOT\Device\HarddiskVolumeN" a volume by its device path
//   "\\?\GLOBALROOT\Device\HarddiskD\PartitionP"  a partition (P = 0: the whole disk)
// They are registered when the program starts (the library's link forces it in).
//
// Handles: reads and writes must start and end on sector boundaries (ERROR_INVALID_PARAMETER
// otherwise), as on Windows; a volume handle reaches only its partition's bytes. Sharing modes
// are enforced between the handles of this process that name the same disk or volume. Writing
// needs GENERIC_WRITE on the handle (ERROR_ACCESS_DENIED) and a disk enabled for writing
// (ERROR_WRITE_PROTECT). Control codes: see platform/disk/README.md.
namespace platform::disk {

// Registers the namespaces (idempotent; called at start-up).
void RegisterDiskDevices();

}  // namespace platform::disk
