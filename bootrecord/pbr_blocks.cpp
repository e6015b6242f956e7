#include "bootrecord/pbr_blocks.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "bootrecord/diag.h"
#include "platform/disk/FatBootSector.h"
#include "platform/disk/FatLabel.h"

// Images of the boot areas, assembled from pbr/*.asm (see CMakeLists.txt).
#define BOOT_IMAGE(name)                 \
  extern const std::uint8_t name[];      \
  extern const std::size_t name##_size;
BOOT_IMAGE(kFat12Image)
BOOT_IMAGE(kFat16Image)
BOOT_IMAGE(kFat16FreeDosImage)
BOOT_IMAGE(kFat16FreeLdrImage)
BOOT_IMAGE(kFat16BootmgrImage)
BOOT_IMAGE(kFat32Image)
BOOT_IMAGE(kFat32NtldrImage)
BOOT_IMAGE(kFat32BootmgrImage)
BOOT_IMAGE(kFat32FreeDosImage)
BOOT_IMAGE(kFat32FreeLdrImage)
BOOT_IMAGE(kFat32KolibriImage)
BOOT_IMAGE(kNtfsImage)
#undef BOOT_IMAGE

namespace pbr_blocks {

namespace {

constexpr std::size_t kHeadLen = 11;

struct Image {
  const std::uint8_t* data;
  std::size_t size;
};

// The piece of `image` that lies at [offset, offset + size) in the boot area. The images are
// built with every piece inside them; a short one is a build fault, not a run-time condition.
Piece cut(Image image, std::uint64_t offset, std::size_t size) {
  if (offset + size > image.size) {
    LogPrintf("pbr_blocks: boot-code image of %zu bytes lacks 0x%llx-0x%llx", image.size,
              static_cast<unsigned long long>(offset), static_cast<unsigned long long>(offset + size - 1));
    std::abort();
  }
  return Piece{offset, image.data + offset, size};
}

Layout fat1x(Image image) { return {{cut(image, 0, kHeadLen), cut(image, 0x3E, 450)}, 2}; }

// The block at 0x3F0 of the standard variant: the end of the FSInfo sector and sector 2, shared
// by the standard, NTLDR and BOOTMGR variants.
Piece sharedSector2() { return cut({kFat32Image, kFat32Image_size}, 0x3F0, 528); }

}  // namespace

const std::uint8_t kNoNameLabel[11] = {'N', 'O', ' ', 'N', 'A', 'M', 'E', ' ', ' ', ' ', ' '};

const Layout& Fat12() {
  static const Layout l = fat1x({kFat12Image, kFat12Image_size});
  return l;
}

const Layout& Fat16() {
  static const Layout l = fat1x({kFat16Image, kFat16Image_size});
  return l;
}

const Layout& Fat16FreeDos() {
  static const Layout l = fat1x({kFat16FreeDosImage, kFat16FreeDosImage_size});
  return l;
}

const Layout& Fat16FreeLdr() {
  static const Layout l = fat1x({kFat16FreeLdrImage, kFat16FreeLdrImage_size});
  return l;
}

const Layout& Fat16Bootmgr() {
  static const Layout l = fat1x({kFat16BootmgrImage, kFat16BootmgrImage_size});
  return l;
}

const Layout& Fat32() {
  static const Image i{kFat32Image, kFat32Image_size};
  static const Layout l = {{cut(i, 0, kHeadLen), cut(i, 0x52, 918), sharedSector2()}, 3};
  return l;
}

const Layout& Fat32Ntldr() {
  static const Image i{kFat32NtldrImage, kFat32NtldrImage_size};
  static const Layout l = {{cut(i, 0, kHeadLen), cut(i, 0x52, 918), sharedSector2(), cut(i, 0x1800, 512)}, 4};
  return l;
}

const Layout& Fat32Bootmgr() {
  static const Image i{kFat32BootmgrImage, kFat32BootmgrImage_size};
  static const Layout l = {{cut(i, 0, kHeadLen), cut(i, 0x52, 918), sharedSector2(), cut(i, 0x1800, 512)}, 4};
  return l;
}

const Layout& Fat32FreeDos() {
  static const Image i{kFat32FreeDosImage, kFat32FreeDosImage_size};
  static const Layout l = {{cut(i, 0, kHeadLen), cut(i, 0x52, 918), cut(i, 0x3F0, 528)}, 3};
  return l;
}

const Layout& Fat32FreeLdr() {
  static const Image i{kFat32FreeLdrImage, kFat32FreeLdrImage_size};
  static const Layout l = {{cut(i, 0, kHeadLen), cut(i, 0x52, 918), cut(i, 0x3F0, 16), cut(i, 0x1C00, 512)}, 4};
  return l;
}

const Layout& Fat32Kolibri() {
  static const Image i{kFat32KolibriImage, kFat32KolibriImage_size};
  static const Layout l = {{cut(i, 0, kHeadLen), cut(i, 0x52, 430)}, 2};
  return l;
}

namespace {

// Reads bytes of the disk through the area's handle, in pieces the byte-range reader takes.
bool readDisk(HANDLE handle, std::uint64_t offset, void* buffer, std::size_t size) {
  constexpr std::size_t kPiece = 0x8000;
  auto* out = static_cast<std::uint8_t*>(buffer);
  for (std::size_t done = 0; done < size;) {
    const std::size_t n = size - done < kPiece ? size - done : kPiece;
    if (!read_data(BootRecordHandle{handle, 0}, offset + done, out + done, n)) return false;
    done += n;
  }
  return true;
}

// The 11 bytes the label field gets when the label is not kept: "NO NAME    ", unless the
// volume's root folder holds a label, which the field must then repeat (FAT checkers take two
// different labels for damage). The area is the volume's boot sector or its FAT32 backup copy;
// the root folder is found from the volume's start either way.
std::string labelFieldOf(const BootRecordHandle& fp) {
  const std::string noName(reinterpret_cast<const char*>(kNoNameLabel), sizeof kNoNameLabel);
  std::uint8_t boot[512];
  platform::disk::FatBootSector g;
  if (!readDisk(fp.handle, fp.area_offset, boot, sizeof boot) || !platform::disk::ParseFatBootSector(boot, &g))
    return noName;
  std::uint64_t volume = fp.area_offset;
  // A backup copy stands `backupBootSector` sectors after a boot sector with the same parameters.
  const std::uint64_t back = static_cast<std::uint64_t>(g.backupBootSector) * g.bytesPerSector;
  std::uint8_t primary[512];
  if (back && fp.area_offset >= back && readDisk(fp.handle, fp.area_offset - back, primary, sizeof primary) &&
      std::memcmp(primary + 0x0B, boot + 0x0B, 0x40 - 0x0B) == 0)
    volume -= back;
  std::string label;
  const platform::disk::FatReader read = [&fp](ULONGLONG at, void* buffer, std::size_t size) {
    return readDisk(fp.handle, at, buffer, size);
  };
  if (platform::disk::ReadFatRootLabel(read, volume, &label) != ERROR_SUCCESS || label.empty()) return noName;
  return label;
}

}  // namespace

int WriteLayout(const BootRecordHandle& fp, const Layout& layout, std::uint64_t labelOffset, int keepLabel) {
  const std::string label = labelOffset != 0 && keepLabel == 0 ? labelFieldOf(fp) : std::string();
  for (std::size_t i = 0; i < layout.size(); ++i) {
    if (!write_data(fp, layout[i].offset, layout[i].data, layout[i].size)) return 0;
    if (i == 0 && !label.empty() && !write_data(fp, labelOffset, label.data(), label.size())) return 0;
  }
  return 1;
}

int MatchesLayout(const BootRecordHandle& fp, const Layout& layout) {
  for (const Piece& p : layout)
    if (!matches_data(fp, p.offset, p.data, p.size)) return 0;
  return 1;
}

const Layout& Ntfs() {
  static const Image i{kNtfsImage, kNtfsImage_size};
  static const Layout l = {{cut(i, 0, kHeadLen), cut(i, 0x54, 4052)}, 2};
  return l;
}

int HasOurBootMark(const BootRecordHandle& fp) {
  static const std::uint8_t kMarker[2] = {0x55, 0xAA};
  return matches_data(fp, 0x1FE, kMarker, 2) && matches_data(fp, kOurBootMarkOffset, kOurBootMark, kOurBootMarkSize);
}

}  // namespace pbr_blocks
