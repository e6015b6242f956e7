#pragma once
// A FAT16 file system reached through a disk handle and a byte offset rather than a mounted
// volume (the UD boot area lies outside every partition): create an empty one, copy a host folder
// tree into it, list its files; and the positioned, retrying writer the boot-area code shares.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/WinTypes.h"

// Writes `length` bytes at byte `offset`; `attempts` tries (0 means 1), 5 s apart. True when
// every byte was written; `written` (optional) receives the last attempt's count.
bool WriteFileAtOffset(HANDLE handle, std::uint64_t offset, const void* data, DWORD length, DWORD* written,
                       int attempts);

// Writes an empty FAT16 file system of `size` bytes at `offset` (4096-byte clusters, 512 root
// entries, two FATs). `sectorSize` 0 means 512 and must otherwise divide 4096. `label` in the
// ANSI code page, or null.
bool CreateFAT16InRawDisk(HANDLE disk, std::uint64_t offset, std::uint64_t size, std::uint32_t sectorSize,
                          const char* label);

// The percentage of files copied (0-100); false stops the copy.
using Fat16CopyProgress = std::function<bool(int percent)>;

// Copies the folder tree `sourceFolder` into the file system at `offset`. False when the copy
// stopped, or when any item could not be stored (a short-name collision within one folder, a full
// folder, no free clusters, a file of 4 GiB or more); what could be stored is then still written.
bool CopyDirectoryToFAT16(HANDLE disk, std::uint64_t offset, std::uint32_t sectorSize,
                          const std::wstring& sourceFolder, const Fat16CopyProgress& progress = {});

// Every file of the file system at `offset`: path relative to the root with '\' separators, and
// its size. The list is emptied first.
bool ListFAT16Files(HANDLE disk, std::uint64_t offset, std::uint32_t sectorSize,
                    std::vector<std::pair<std::wstring, std::uint32_t>>& files);

// The 11-byte directory-entry name of a long name (8 + 3, blank-padded, OEM code page).
std::string MakeFAT16ShortName(const std::wstring& longName);
