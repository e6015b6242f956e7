#pragma once
// The label of a FAT12/16/32 volume, written where Windows's FAT driver keeps it: the 11-byte
// field of the boot sector's extended BPB and the volume-label entry of the root directory, both
// in the OEM code page, upper-case, padded with blanks. SetVolumeLabelW (VolumeApi.h) uses it.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/core/Errors.h"
#include "platform/core/WinTypes.h"
#include "platform/disk/Backend.h"

namespace platform::disk {

// The label as its 11 OEM bytes (blank-padded; an empty label gives "NO NAME    "). ASCII
// letters become upper-case. ERROR_LABEL_TOO_LONG when it takes more than 11 bytes,
// ERROR_INVALID_NAME for a character FAT forbids in a label (control characters and
// * ? . , ; : / \ | + = < > [ ] ") or one the code page cannot hold.
DWORD EncodeFatLabel(std::wstring_view label, std::string* oemBytes);

// Writes the label into the FAT volume that starts at byte `offset` of the disk: the BPB field
// (when the extended boot signature is there) and the root directory's label entry (replaced
// where one exists, else put in the first free entry; an empty label removes the entry).
// ERROR_NOT_SUPPORTED when the boot sector is not FAT's, ERROR_DISK_FULL when the root
// directory has no free entry, ERROR_WRITE_FAULT / ERROR_READ_FAULT for failed I/O.
DWORD WriteFatLabel(IDiskBackend& disk, ULONGLONG offset, std::wstring_view label);

// Reads bytes of the disk (byte offsets from its start); false when they cannot be read.
using FatReader = std::function<bool(ULONGLONG offset, void* buffer, std::size_t size)>;

// The label in the root folder of the FAT volume that starts at byte `offset`: its 11 OEM bytes
// as the boot sector's field holds them, or empty when the root folder has no label entry.
// ERROR_NOT_SUPPORTED when the boot sector is not FAT's, ERROR_READ_FAULT for failed reads.
DWORD ReadFatRootLabel(const FatReader& read, ULONGLONG offset, std::string* oemBytes);

}  // namespace platform::disk
