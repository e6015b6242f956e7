#pragma once
// The boot-code blocks written and recognised by the master-boot-record functions: our own
// 16-bit code for each kind, assembled from mbr/*.asm at build time (README.md says what each
// does when a PC starts it), with the lengths, first bytes, texts and fixed bytes of its kind.
#include <cstdint>
#include <vector>

namespace mbr_blocks {

using Block = std::vector<std::uint8_t>;

const Block& Dos();          // 440 bytes
const Block& DosF2();        // 440 bytes: Dos() with F2 at byte 22
const Block& Win95bFirst();  // 218 bytes, at 0
const Block& Win95bSecond(); // 216 bytes, at 224
const Block& Win2000();      // 440 bytes
const Block& Vista();        // 440 bytes
const Block& Win7();         // 440 bytes
const Block& Rufus();        // 440 bytes
const Block& Syslinux();     // 440 bytes
const Block& SyslinuxGpt();  // 440 bytes
const Block& ReactOS();      // 267 bytes
const Block& KolibriOS();    // 440 bytes
const Block& Grub4Dos();     // 423 bytes
const Block& Grub2();        // 432 bytes
const Block& Zero();         // 446 bytes of zero
const Block& ProtectiveMsg();// 432 bytes

}  // namespace mbr_blocks
