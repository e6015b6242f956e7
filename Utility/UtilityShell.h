#pragma once
// Shell, volume and archive helpers of the Utility unit: the shortcut writer, three volume
// probes, writing a resource of the program to a file, zip extraction and folder creation.
// Nothing here logs. A rectangle of the screen is copied from the display the program's windows
// appear on.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/gdiplus/Gdi.h"

namespace Utility {

// Writes "<folder>\<name>.lnk" (a name ending in ".lnk" in any case is used lower-cased) that
// points at the target, with the description. False for an empty argument, a folder that is
// not an existing folder, or a failed save. An existing shortcut is replaced.
bool CreateShortcut(const std::wstring& target, const std::wstring& folder, const std::wstring& name,
                    const std::wstring& description);

// 1 when the volume (its root with the final backslash) is BitLocker-protected or cannot be
// written, 0 otherwise. The protection comes from the volume's property
// (machine.ini [drive.<L>] BitLockerProtection=, the shell's values 1 to 6); without it a
// probe folder is created and removed at once.
int IsVolumeBitLockerProtected(const std::wstring& volumeRoot);

// Volume device paths such as "\\.\X:" (a final "\" is cut): whether the storage descriptor
// reports a virtual disk, or removable media or the USB bus.
bool IsVirtualDiskVolume(const std::wstring& volumePath);
bool IsRemovableOrUsbVolume(const std::wstring& volumePath);

// Writes the program's resource of that type and numeric id to the file.
bool ExtractResourceToFile(const std::wstring& type, int id, const std::wstring& targetPath);

// (entry name, bytes written so far, total uncompressed bytes) -> go on.
using UnzipProgress = std::function<bool(const std::string& entry, std::uint64_t written, std::uint64_t total)>;

// Extracts every entry of the zip archive below the destination folder (paths are UTF-8).
// The archive is refused whole, before anything is written, when an entry's name climbs out of
// the folder (a ".." component), is absolute (a leading separator or a drive letter) or is
// longer than 255 bytes. The callback runs after each 4096-byte block and once after each
// entry; false from it stops the extraction with false.
bool UnzipToFolder(const std::string& zipPath, const std::string& destination, const UnzipProgress& progress);

// Creates the folder and its missing parents when it does not exist; errors are ignored.
void CreateDirectoriesIfMissing(const std::wstring& folder);

// A new 32-bit bitmap of (right - left) x (bottom - top) pixels holding a copy of that part of
// the screen (screen coordinates); the caller deletes it (DeleteObject). Null when no display
// answers or the rectangle is empty or not wholly on the screen.
HBITMAP CaptureScreenRect(int left, int top, int right, int bottom);

}  // namespace Utility
