#pragma once
// What the USB format dialog answers to the select page: its end code, the format's error code
// and the drive letters it gave the disk. The format dialog fills it; RunFormatDialog
// (UI/UDiskRenewDialogs.h) hands it back.
#include <cstdint>

#include "platform/core/WinTypes.h"

struct UDiskFormatResult {
  static constexpr std::uint8_t kNoLetter = 255;

  // 1 formatted, 2 failed, 8 closed with its close button, 100 closed by the dialog stack.
  INT_PTR result = 100;
  // The format's error code (a Win32 code or the dialog's own), shown in hexadecimal on failure.
  DWORD errorCode = 0;
  // The letters of a make-mode format: the PE partition's and the data partition's (the same on a
  // single-partition disk); kNoLetter when the format gave none.
  std::uint8_t peDriveLetter = kNoLetter;
  std::uint8_t dataDriveLetter = kNoLetter;
  // The disk's sector size when a boot disk was refused for it (boot code needs 512-byte
  // sectors); 0 otherwise.
  std::uint32_t unbootableSectorSize = 0;
};
