#pragma once
// What both PE preparations (the online download step's, OnlineRenewPreparePe.h, and the USB make
// task's, UDiskRenewStartRenewHandler::PrepareUDiskPe) put into a WinPE image, and how they reach
// 7-Zip:
// - the 7-Zip marker: "7z.exe" in the program folder chooses the 7-Zip way of changing the image
//   over DISM; that file is also the program the 7-Zip commands start (through the tool map);
// - the identifier record for an image (ProductSellID from the product's config.ini);
// - the PE-side program "KitewingAppPE.exe" from the program folder's "x64" (ArchType 2) or "x86"
//   subfolder;
// - the two wallpapers: the program resources RESDATA 201 and 202 written unchanged.
// The image's tree (a mounted image, or files taken out of it) came from outside: every file and
// folder the preparations make or write in it goes through the in-tree calls of platform/fs,
// which follow no symbolic link below the tree's root and refuse one with
// ERROR_STOPPED_ON_SYMLINK, so nothing lands outside the tree.
#include <string>

#include "RUV/SystemImageCatalog.h"
#include "RUV/SystemImageIdentifier.h"

namespace pe_image {

// <program folder>\7z.exe, and whether it is a file.
std::wstring SevenZipBesideProgram();
bool HasSevenZipBesideProgram();

// "sid" of section "App" in ProgramData\Sandpiper\config.ini; "001" when missing or empty.
std::wstring ProductSellId();

// Every field but Guid from the image; WinPERunType and ChargePosition as given.
SystemImageIdentifier MakeIdentifier(const SelectedSystemImageInfo& image, std::int32_t winPeRunType,
                                     std::int32_t chargePosition);

// <program folder>\x64\KitewingAppPE.exe for ArchType 2, else the x86 one.
std::wstring PeProgramSource(std::int32_t archType);

// The staged folders, as names below the tree's root.
inline constexpr wchar_t kVazaFolder[] = L"Program Files\\VAZA";
inline constexpr wchar_t kWallpaperFolder[] = L"Windows\\Web\\Wallpaper\\Windows";

// Copies the file `source` (one of the program's own) to `relative` below `tree`, replacing what
// is there; false with the last error (ERROR_STOPPED_ON_SYMLINK: a link on the way).
bool CopyIntoTree(const std::wstring& source, const std::wstring& tree, const std::wstring& relative);

// RESDATA 201 as img0.jpg and 202 as img1.jpg in kWallpaperFolder below `tree` (created anew,
// GENERIC_ALL, FILE_SHARE_WRITE); a missing resource is skipped, a failed write logged and passed
// over. False only when a link on the way stopped a write (logged too): the caller's step fails.
bool WriteWallpapers(const std::wstring& tree);

}  // namespace pe_image
