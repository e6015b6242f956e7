/*
 * Parses a boot sector's BIOS parameter block into a FatBootSector. It writes *out only after
 * every check passes and returns false otherwise.
 */
#include "platform/disk/FatBootSector.h"

#include "platform/core/LittleEndian.h"

namespace platform::disk {

bool ParseFatBootSector(const unsigned char* b, FatBootSector* out) {
  FatBootSector g;
  // The 55 AA signature at 510 to 511 means the caller must supply at least 512 bytes.
  if (b[510] != 0x55 || b[511] != 0xAA) return false;
  g.bytesPerSector = GetLe16(b + 11);
  g.sectorsPerCluster = b[13];
  g.reservedSectors = GetLe16(b + 14);
  g.fatCount = b[16];
  g.rootEntries = GetLe16(b + 17);
  // The 16-bit count is used when it is nonzero. Otherwise the 32-bit count at offset 32 holds the
  // total.
  g.totalSectors = GetLe16(b + 19) ? GetLe16(b + 19) : GetLe32(b + 32);
  const std::uint32_t bps = g.bytesPerSector;
  // The test x & (x - 1) is nonzero for any value that is not a power of two, so 512 passes and
  // 1536 fails.
  if (bps < 512 || bps > 4096 || (bps & (bps - 1)) || g.sectorsPerCluster == 0 ||
      (g.sectorsPerCluster & (g.sectorsPerCluster - 1)) || g.reservedSectors == 0 || g.fatCount == 0)
    return false;
  // Only the shape is decided here. FatBits still chooses 12, 16 or 32 by cluster count.
  g.fat32Layout = GetLe16(b + 22) == 0;
  if (g.fat32Layout) {
    g.fatSectors = GetLe32(b + 36);
    g.rootCluster = GetLe32(b + 44);
    if (g.rootEntries != 0 || g.fatSectors == 0 || g.rootCluster < 2) return false;
    const std::uint32_t fsInfo = GetLe16(b + 48), backup = GetLe16(b + 50);
    // A sector number outside the reserved area, or 0xFFFF, becomes 0, which means none.
    g.fsInfoSector = fsInfo > 0 && fsInfo < g.reservedSectors && fsInfo != 0xFFFF ? fsInfo : 0;
    g.backupBootSector = backup > 0 && backup < g.reservedSectors && backup != 0xFFFF ? backup : 0;
    // The extended boot signature 0x29 decides whether a label field exists. It sits at 66 on
    // FAT32 and at 38 on FAT12/16, putting the label at 71 and 43 respectively.
    if (b[66] == 0x29) g.labelField = 71;
  } else {
    g.fatSectors = GetLe16(b + 22);
    if (g.rootEntries == 0) return false;
    if (b[38] == 0x29) g.labelField = 43;
  }
  *out = g;
  return true;
}

}  // namespace platform::disk
