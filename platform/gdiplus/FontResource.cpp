/*
 * Registers font data for this process by copying it into an anonymous in-memory file and keeping
 * that descriptor open in a process-wide table keyed by a counter handle. Each entry's
 * /proc/self/fd path lets a font library open the bytes as an ordinary file for as long as the
 * descriptor stays open. Adding and removing both run under the table mutex and then bump an
 * atomic generation. A reader can compare ProcessFontsGeneration with a value it saved and call
 * ProcessFontFiles again only when the generation has changed.
 */
#include "platform/gdiplus/FontResource.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/core/Errors.h"

namespace platform {
namespace {

struct MemoryFont {
  int fd = -1;
  std::string file;
};

struct FontTable {
  std::mutex lock;
  std::map<std::uintptr_t, MemoryFont> fonts;  // by handle, in order of registration
  // Handles start at 1 and only grow, so no handle is null and the map's key order is also
  // registration order.
  std::uintptr_t next = 1;
  // Atomic so ProcessFontsGeneration can read it without taking the lock.
  std::atomic<std::uint64_t> generation{0};
};

FontTable& Table() {
  static FontTable* table = new FontTable();  // fonts stay registered until the process ends
  return *table;
}

std::uint32_t BigEndian32(const unsigned char* p) {
  // Reads the four bytes most significant first, whatever the host byte order: bytes 12 34 56 78
  // give 0x12345678.
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// How many fonts the data holds: 1 for a single TrueType or OpenType font, the collection's
// count for a "ttcf" collection; 0 when it is neither.
DWORD CountFonts(const unsigned char* data, DWORD size) {
  if (size < 12) return 0;
  const std::uint32_t tag = BigEndian32(data);
  if (tag == 0x00010000u || tag == 0x74727565u /* true */ || tag == 0x4F54544Fu /* OTTO */) return 1;
  if (tag == 0x74746366u /* ttcf */) {
    const std::uint32_t count = BigEndian32(data + 8);
    // The collection header's count at bytes 8 to 11 is followed by one 4-byte entry per font from
    // byte 12, so the count must fit in the rest of the data: 20 bytes allow at most (20 - 12) / 4
    // = 2 fonts.
    if (count == 0 || count > (size - 12) / 4) return 0;
    return count;
  }
  return 0;
}

bool WriteAll(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    // write may take fewer bytes than asked, so the loop advances by what was written; EINTR
    // retries, while 0 or any other error gives up.
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

HANDLE AddFontMemResourceEx(const void* data, DWORD size, void* reserved, DWORD* fonts) {
  if (!data || size == 0 || !fonts || reserved) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const auto* bytes = static_cast<const unsigned char*>(data);
  const DWORD count = CountFonts(bytes, size);
  if (count == 0) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  // MFD_CLOEXEC keeps the descriptor from leaking into programs this process executes.
  const int fd = ::memfd_create("sandpiper-font", MFD_CLOEXEC);
  if (fd < 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // On a short write the descriptor is closed and the table is left untouched, so a failed add
  // leaves nothing behind.
  if (!WriteAll(fd, bytes, size)) {
    ::close(fd);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  FontTable& table = Table();
  std::lock_guard guard(table.lock);
  // The handle is taken under the lock, so two concurrent adds never get the same number.
  const std::uintptr_t handle = table.next++;
  table.fonts[handle] = MemoryFont{fd, "/proc/self/fd/" + std::to_string(fd)};
  ++table.generation;
  *fonts = count;
  return reinterpret_cast<HANDLE>(handle);
}

BOOL RemoveFontMemResourceEx(HANDLE font) {
  FontTable& table = Table();
  std::lock_guard guard(table.lock);
  auto it = table.fonts.find(reinterpret_cast<std::uintptr_t>(font));
  if (it == table.fonts.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  ::close(it->second.fd);
  table.fonts.erase(it);
  ++table.generation;
  return TRUE;
}

namespace fonts {

std::vector<std::string> ProcessFontFiles() {
  FontTable& table = Table();
  std::lock_guard guard(table.lock);
  std::vector<std::string> files;
  // The paths are copied under the lock, so the caller gets a consistent snapshot in handle order.
  for (const auto& [handle, font] : table.fonts) files.push_back(font.file);
  return files;
}

std::uint64_t ProcessFontsGeneration() { return Table().generation.load(); }

}  // namespace fonts
}  // namespace platform
