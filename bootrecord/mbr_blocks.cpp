#include "bootrecord/mbr_blocks.h"

#include <cstring>
#include <initializer_list>
#include <string_view>

extern const std::uint8_t kProtectiveMsgBlock[];
extern const std::size_t kProtectiveMsgBlock_size;

namespace mbr_blocks {

namespace {

// sti; hlt; jmp back to the hlt: what every placeholder ends in.
constexpr std::initializer_list<std::uint8_t> kHalt = {0xFB, 0xF4, 0xEB, 0xFD};
constexpr std::string_view kInvalidTable = "Invalid partition table";
constexpr std::string_view kErrorLoading = "Error loading operating system";
constexpr std::string_view kMissingOs = "Missing operating system";

class Builder {
 public:
  explicit Builder(std::size_t size) : b_(size, 0) {}
  Builder& at(std::size_t offset, std::initializer_list<std::uint8_t> bytes) {
    std::memcpy(b_.data() + offset, bytes.begin(), bytes.size());
    return *this;
  }
  Builder& at(std::size_t offset, const std::vector<std::uint8_t>& bytes) {
    std::memcpy(b_.data() + offset, bytes.data(), bytes.size());
    return *this;
  }
  Builder& text(std::size_t offset, std::string_view t) {
    std::memcpy(b_.data() + offset, t.data(), t.size());
    return *this;
  }
  Block done() { return b_; }

 private:
  Block b_;
};

// The NT-family layout: the three texts at t1, t2, t3 and, in bytes 437-439, their offsets less
// 256 (where the code finds them).
Block ntFamily(const std::vector<std::uint8_t>& code, std::size_t t1, std::size_t t2, std::size_t t3) {
  Builder b(440);
  b.at(0, code);
  b.text(t1, kInvalidTable).text(t2, kErrorLoading).text(t3, kMissingOs);
  b.at(437, {static_cast<std::uint8_t>(t1 - 256), static_cast<std::uint8_t>(t2 - 256),
             static_cast<std::uint8_t>(t3 - 256)});
  return b.done();
}

// The Vista and Windows 7 code: segments set up, the TPM probe ("TCPA"), the kind's own byte
// and the halt.
std::vector<std::uint8_t> tcpaCode(std::uint8_t kind) {
  return {0x33, 0xC0, 0x8E, 0xD0, 0xBC, 0x00, 0x7C, 0x8E, 0xC0, 0x8E, 0xD8, 0xFB,
          0x66, 0xBB, 'T', 'C', 'P', 'A',  // mov ebx, "TCPA"
          0xB0, kind, 0xF4, 0xEB, 0xFD};
}

// The Syslinux-family code: ss:sp = 0:7C00, the kind's own byte and the halt.
Builder syslinuxFamily(std::uint8_t kind) {
  Builder b(440);
  b.at(0, {0x33, 0xC0, 0xFA, 0x8E, 0xD8, 0x8E, 0xD0, 0xBC, 0x00, 0x7C, 0xB0, kind}).at(12, kHalt);
  return b;
}

}  // namespace

const Block& Dos() {
  static const Block b = Builder(440)
                             .at(0, {0xFA, 0x33, 0xC0, 0x8E, 0xD0, 0xBC, 0x00, 0x7C,  // cli; ss:sp = 0:7C00
                                     0x8E, 0xD8, 0x8E, 0xC0, 0xFB,                    // ds = es = 0; sti
                                     0xBE, 0x00, 0x7C, 0xBF, 0x00, 0x06,              // si = 7C00, di = 0600
                                     0xB9, 0x00, 0x01, 0xF3, 0xA5,                    // rep movsw (F3 at 22)
                                     0xF4, 0xEB, 0xFD})
                             .text(139, kInvalidTable)
                             .text(163, kErrorLoading)
                             .text(194, kMissingOs)
                             .done();
  return b;
}

const Block& DosF2() {
  static const Block b = [] {
    Block d = Dos();
    d[22] = 0xF2;
    return d;
  }();
  return b;
}

const Block& Win95bFirst() {
  static const Block b = Builder(218)
                             .at(0, {0x33, 0xC0, 0x8E, 0xD0, 0xBC, 0x00, 0x7C, 0xFB,  // ss:sp = 0:7C00; sti
                                     0x50, 0x07, 0x50, 0x1F, 0xFC,                    // es = ds = 0; cld
                                     0xB0, 0x95, 0xF4, 0xEB, 0xFD})
                             .done();
  return b;
}

const Block& Win95bSecond() {
  static const Block b = Builder(216)
                             .at(0, {0x56, 0x33, 0xF6, 0x56, 0x56, 0x52, 0x50, 0x06,  // saves the registers
                                     0xB0, 0x96, 0xF4, 0xEB, 0xFD})
                             .text(100, kInvalidTable)
                             .text(124, kErrorLoading)
                             .text(155, kMissingOs)
                             .done();
  return b;
}

const Block& Win2000() {
  static const Block b = ntFamily({0x33, 0xC0, 0x8E, 0xD0, 0xBC, 0x00, 0x7C, 0xFB, 0x50, 0x07, 0x50, 0x1F, 0xFC,
                                   0xB0, 0x20, 0xF4, 0xEB, 0xFD},
                                  300, 324, 355);
  return b;
}

const Block& KolibriOS() {
  // The Windows 2000 code with a loader of its own in the middle.
  static const Block b = [] {
    Block k = Win2000();
    const std::uint8_t own[] = {0xB0, 0x4B, 0xB4, 0x0E, 0xCD, 0x10, 0xF4, 0xEB, 0xFD};
    std::memcpy(k.data() + 160, own, sizeof own);
    return k;
  }();
  return b;
}

const Block& Vista() {
  static const Block b = ntFamily(tcpaCode(0x60), 354, 378, 409);
  return b;
}

const Block& Win7() {
  static const Block b = ntFamily(tcpaCode(0x70), 355, 379, 410);
  return b;
}

const Block& Rufus() {
  static const Block b = Builder(440)
                             .text(0, "SNDR")
                             .at(4, {0xFC, 0x31, 0xC0, 0xFA, 0x8E, 0xD0, 0xBC, 0x00, 0x7C, 0xB0, 0x52})
                             .at(15, kHalt)
                             .text(404, "\r\nPress any key to boot from USB.")
                             .done();
  return b;
}

const Block& Syslinux() {
  static const Block b = syslinuxFamily(0x53)
                             .text(94, "Missing operating system.\r\n")
                             .text(285, "Multiple active partitions.\r\n")
                             .text(373, "Operating system load error.\r\n")
                             .done();
  return b;
}

const Block& SyslinuxGpt() {
  static const Block b = syslinuxFamily(0x47)
                             .text(182, "Missing OS\r\n")
                             .text(197, "Multiple active partitions\r\n")
                             .text(309, "!GPT")
                             .text(395, "Disk error\r\n")
                             .done();
  return b;
}

const Block& ReactOS() {
  static const Block b = Builder(267)
                             .at(0, {0xFA, 0xFC, 0x31, 0xC0, 0x8E, 0xD0, 0x8E, 0xD8, 0xBC, 0x00, 0x7C, 0xB0, 0x0E})
                             .at(13, kHalt)
                             .text(63, "no active partition found")
                             .text(94, "read error while reading drive")
                             .text(130, "partition signature != 55AA")
                             .done();
  return b;
}

const Block& Grub4Dos() {
  static const Block b = Builder(423)
                             .at(0, {0xEB, 0x5E, 0x90})  // jump over the data area to 0x60
                             .at(0x60, {0xFA, 0x33, 0xC0, 0x8E, 0xD0, 0xBC, 0x00, 0x7C, 0xB0, 0x34})
                             .at(0x60 + 10, kHalt)
                             .text(402, "\r\nMissing helper.")
                             .done();
  return b;
}

const Block& Grub2() {
  static const Block b = Builder(432)
                             .at(0, {0xEB, 0x63, 0x90})  // jump over the data area to 0x65
                             .at(0x65, {0xFA, 0x31, 0xC0, 0x8E, 0xD0, 0xBC, 0x00, 0x7C, 0xB0, 0x32})
                             .at(0x65 + 10, kHalt)
                             .text(384, "GRUB ")
                             .text(390, "Geom")
                             .text(395, "Hard Disk")
                             .text(405, "Read")
                             .text(410, " Error\r\n")
                             .done();
  return b;
}

const Block& Zero() {
  static const Block b(446, 0);
  return b;
}

const Block& ProtectiveMsg() {
  static const Block b(kProtectiveMsgBlock, kProtectiveMsgBlock + kProtectiveMsgBlock_size);
  return b;
}

}  // namespace mbr_blocks
