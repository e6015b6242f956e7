#pragma once
// The system's format engine (what fmifs.dll offers on Windows): FormatEx and
// EnableVolumeCompression with their callback protocol.
//
// FormatEx("\\?\Volume{GUID}" without the trailing backslash, media type, file-system name,
// label, quick, cluster size, callback) makes the file system with Debian's tools in a sparse
// scratch file as long as the partition (never on the disk itself, so no tool ever sees the
// rest of the disk) and then copies it into the partition's range: what the tool wrote is
// copied, every other byte of the range is made zero (a hole punched in an image file,
// BLKZEROOUT on a block device). The volume is held locked (FSCTL_LOCK_VOLUME's lock) for the
// whole run, so a volume another handle holds is refused.
//
//   name     tool                                   label written by
//   "FAT"    mkfs.fat -F 16 (-F 12 where FAT16      FatLabel.h (OEM code page)
//            would have too few clusters)
//   "FAT32"  mkfs.fat -F 32                         FatLabel.h
//   "NTFS"   mkntfs -Q                              mkntfs -L
//   "exFAT"  mkfs.exfat                             mkfs.exfat -L
//   "ext2/3/4" mkfs.ext2/3/4                        -L
//   "UDF", "ReFS", anything else: command 3 (incompatible file system), nothing written.
//
// FAT and NTFS volumes carry the disk's geometry (heads, sectors a track, as
// IOCTL_DISK_GET_DRIVE_GEOMETRY reports it) and the partition's start as hidden sectors.
//
// Callback commands sent: 0 (progress, DWORD percent) while copying; 14 (text output, a
// TEXTOUTPUT whose text is the tool's output in the OEM code page) only when the tool failed
// and said why (a message, as the system's engine sends; what a tool prints on success is not
// passed on); 11 (done, one BOOLEAN byte: success) at the end. Refusals before any tool runs:
// 3 (the name), 8 (volume in use: locked elsewhere), 12 (bad label), 16 (cluster size that is
// not a power of two or is smaller than a sector), 18/19 (volume too small/big for the file
// system), 24 (no such volume), 7 (disk not enabled for writing). 20 (no media) when the
// stick was pulled or cut short while the file system was copied in (a write or a discard
// found the image shorter than the range, or deleted): nothing is written past its end. A callback that answers
// false stops the engine after that call. The quick flag chooses nothing here: every format
// leaves the range zeroed outside what the tool wrote, which is what a full format leaves too.
//
// EnableVolumeCompression: this machine's file systems have none; FALSE with
// ERROR_NOT_SUPPORTED.
//
// Tests replace the engine with ScopedFormatEngine (a scripted one).
#include <functional>

#include "platform/core/WinTypes.h"

namespace platform::disk {

// Callback commands (FMIFS_PACKET_TYPE).
enum FormatCommand : DWORD {
  FMIFS_PROGRESS = 0,
  FMIFS_DONE_WITH_STRUCTURE = 1,
  FMIFS_INCOMPATIBLE_FILE_SYSTEM = 3,
  FMIFS_ACCESS_DENIED = 6,
  FMIFS_MEDIA_WRITE_PROTECTED = 7,
  FMIFS_VOLUME_IN_USE = 8,
  FMIFS_CANT_QUICK_FORMAT = 9,
  FMIFS_DONE = 11,
  FMIFS_BAD_LABEL = 12,
  FMIFS_OUTPUT = 14,
  FMIFS_STRUCTURE_PROGRESS = 15,
  FMIFS_CLUSTER_SIZE_TOO_SMALL = 16,
  FMIFS_CLUSTER_SIZE_TOO_BIG = 17,
  FMIFS_VOLUME_TOO_SMALL = 18,
  FMIFS_VOLUME_TOO_BIG = 19,
  FMIFS_NO_MEDIA_IN_DRIVE = 20,
  FMIFS_DEVICE_NOT_READY = 24,
  FMIFS_CHECKDISK_PROGRESS = 25,
  FMIFS_READ_ONLY_MODE = 32,
  FMIFS_ALIGNMENT_VIOLATION = 37,
};

// Data of FMIFS_OUTPUT.
struct TEXTOUTPUT {
  DWORD Lines;
  const char* Output;  // OEM code page, NUL-terminated
};

using FormatExCallbackFunction = BOOLEAN (*)(DWORD command, DWORD subAction, void* data);
using FormatExFunction = void (*)(const wchar_t* driveRoot, DWORD mediaType, const wchar_t* fileSystem,
                                  const wchar_t* label, BOOL quickFormat, DWORD clusterSize,
                                  FormatExCallbackFunction callback);
using EnableVolumeCompressionFunction = BOOLEAN (*)(const wchar_t* volumeRoot, WORD compressionFormat);

struct FormatEngine {
  FormatExFunction formatEx = nullptr;  // null: the engine has no FormatEx
  EnableVolumeCompressionFunction enableVolumeCompression = nullptr;
};

// The engine in use: the scoped one of a test, else this machine's (described above).
FormatEngine CurrentFormatEngine();

// The machine's engine itself.
void SystemFormatEx(const wchar_t* driveRoot, DWORD mediaType, const wchar_t* fileSystem, const wchar_t* label,
                    BOOL quickFormat, DWORD clusterSize, FormatExCallbackFunction callback);
BOOLEAN SystemEnableVolumeCompression(const wchar_t* volumeRoot, WORD compressionFormat);

class ScopedFormatEngine {
 public:
  explicit ScopedFormatEngine(FormatEngine engine);
  ~ScopedFormatEngine();
  ScopedFormatEngine(const ScopedFormatEngine&) = delete;
  ScopedFormatEngine& operator=(const ScopedFormatEngine&) = delete;

 private:
  FormatEngine previous_;
  bool hadPrevious_;
};

}  // namespace platform::disk
