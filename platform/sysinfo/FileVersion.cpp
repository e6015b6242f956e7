/*
 * Answers the Windows version-resource calls from the bytes of a PE file on disk. openModule turns
 * a path or a bare module name into an open regular file. versionBlock reads the whole file and
 * walks the PE headers, the section table and the resource directory down to the first RT_VERSION
 * data. Each GetFileVersionInfo call repeats that open-and-parse: one returns the block's size and
 * the other copies the block. VerQueryValueW works only on a block already copied out, finding the
 * VS_FIXEDFILEINFO after the VS_VERSION_INFO key; no state is kept between calls.
 */
#include "platform/sysinfo/FileVersion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/codepage/CodePage.h"
#include "platform/core/Errors.h"
#include "platform/fs/KnownFolders.h"
#include "platform/fs/PathMap.h"
#include "platform/module/Module.h"

namespace platform {

namespace {

// versionBlock compares this id against the type-level directory entries; only entries whose high
// bit is clear (numeric ids) can match it.
constexpr DWORD kVersionResourceType = 16;  // RT_VERSION

// The file a module or file name stands for, opened for reading: a path is walked like every
// file path; a bare name is searched as LoadLibraryW searches it.
fs::UniqueFd openModule(const wchar_t* fileName) {
  // A null or empty name opens nothing, so callers report ERROR_FILE_NOT_FOUND.
  if (!fileName || !*fileName) return {};
  std::wstring name = fileName;
  // A name with no backslash, slash or colon is bare: "kernel32" and "x.dll" are bare, while
  // "C:x.dll" and "sub\x.dll" are not.
  bool bare = name.find(L'\\') == std::wstring::npos && name.find(L'/') == std::wstring::npos &&
              name.find(L':') == std::wstring::npos;
  fs::UniqueFd fd;
  if (!bare) {
    fd.reset(fs::OpenConfined(name, O_RDONLY));
  } else if (auto host = module::FindModuleFile(name)) {
    fd.reset(::open(host->c_str(), O_RDONLY | O_CLOEXEC));
    // A stand-in module (a shared library of ours, such as kernel32.dll's few exports) has no
    // version resource: the version of that name is the system folder's file's, as Windows
    // takes its own modules from there.
    char magic[4] = {};
    // pread at offset 0 leaves the file position untouched, which matters because versionBlock
    // reads from the current position when the file is kept.
    if (fd && ::pread(fd.get(), magic, sizeof magic, 0) == 4 && std::memcmp(magic, "\x7f" "ELF", 4) == 0) {
      fd.reset();
      wchar_t system[MAX_PATH] = {};
      if (GetSystemDirectoryW(system, MAX_PATH)) {
        std::wstring file = std::wstring(system) + L"\\" + name;
        // A name without an extension gets ".dll", so "kernel32" becomes <system>\kernel32.dll,
        // while "kernel32.drv" keeps its own extension.
        if (name.find(L'.') == std::wstring::npos) file += L".dll";
        fd.reset(fs::OpenConfined(file, O_RDONLY));
      }
    }
  }
  struct stat st {};
  // Only regular files are returned; a directory or device reached by either route yields an empty
  // descriptor.
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return fd;
}

// Little-endian read; the caller must already have checked that at+4 bytes exist. The bytes 01 02
// 03 04 give 0x04030201.
std::uint32_t u32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

// Little-endian 16-bit read, with the same precondition that at+2 bytes exist.
std::uint16_t u16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}

// The bytes of the first version resource of a PE image; nothing when there is none or the
// image is malformed. Every offset is checked against the file's size.
std::optional<std::string> versionBlock(int file) {
  // The whole file is read into memory, so every later offset is only an index that fits() checks.
  std::string b;
  char chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::read(file, chunk, sizeof chunk);
    // Interrupted reads are retried; any other read error gives nothing.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    b.append(chunk, static_cast<std::size_t>(n));
  }
  // True when the bytes [at, at+n) lie inside the file; subtracting instead of adding keeps at+n
  // from overflowing.
  auto fits = [&](std::size_t at, std::size_t n) { return at <= b.size() && n <= b.size() - at; };

  if (!fits(0, 0x40) || b[0] != 'M' || b[1] != 'Z') return std::nullopt;
  // e_lfanew at 0x3C gives the offset of the PE signature; the 0x40 check above covers this read.
  std::size_t pe = u32(b, 0x3C);
  if (!fits(pe, 24) || b.compare(pe, 4, std::string("PE\0\0", 4)) != 0) return std::nullopt;
  // From the COFF header: the section count is at +6 and the optional-header size at +20, and the
  // optional header starts at +24.
  std::size_t sections = u16(b, pe + 6);
  std::size_t optionalSize = u16(b, pe + 20);
  std::size_t opt = pe + 24;
  if (!fits(opt, optionalSize) || optionalSize < 2) return std::nullopt;
  std::uint16_t magic = u16(b, opt);
  // The data-directory count sits at 92 in a PE32 optional header (magic 0x10B) and at 108 in
  // PE32+ (0x20B); any other magic is refused.
  std::size_t countAt = magic == 0x20B ? 108 : magic == 0x10B ? 92 : 0;
  if (!countAt || optionalSize < countAt + 4) return std::nullopt;
  std::uint32_t dirCount = u32(b, opt + countAt);
  // Directories follow the count, 8 bytes each, and the resource directory is entry 2: for PE32+
  // it starts at opt+108+4+16 = opt+128.
  std::size_t resourceDir = opt + countAt + 4 + 2 * 8;
  if (dirCount < 3 || optionalSize < resourceDir - opt + 8) return std::nullopt;
  std::uint32_t resourceRva = u32(b, resourceDir);
  if (!resourceRva) return std::nullopt;

  // The section table follows the optional header, 40 bytes per section.
  std::size_t table = opt + optionalSize;
  if (!fits(table, sections * 40)) return std::nullopt;
  // Maps an RVA through the first section whose span (the larger of virtual and raw size) covers
  // it. With va 0x2000 and raw 0x600, RVA 0x2010 gives offset 0x610. An RVA inside the span but
  // past the raw data gives nothing.
  auto toOffset = [&](std::uint32_t rva) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < sections; ++i) {
      std::size_t s = table + i * 40;
      std::uint32_t vsize = u32(b, s + 8), va = u32(b, s + 12), rawSize = u32(b, s + 16), raw = u32(b, s + 20);
      std::uint32_t span = std::max(vsize, rawSize);
      if (rva >= va && rva - va < span) {
        std::size_t off = static_cast<std::size_t>(raw) + (rva - va);
        if (rva - va < rawSize && off < b.size()) return off;
        return std::nullopt;
      }
    }
    return std::nullopt;
  };
  auto root = toOffset(resourceRva);
  if (!root) return std::nullopt;

  // Three directory levels: type, name, language. Take RT_VERSION, then the first entries.
  auto entryOf = [&](std::size_t dir, bool wantType) -> std::optional<std::uint32_t> {
    if (!fits(dir, 16)) return std::nullopt;
    std::size_t count = static_cast<std::size_t>(u16(b, dir + 12)) + u16(b, dir + 14);
    if (!fits(dir + 16, count * 8)) return std::nullopt;
    for (std::size_t i = 0; i < count; ++i) {
      std::size_t e = dir + 16 + i * 8;
      std::uint32_t name = u32(b, e);
      if (!wantType || (!(name & 0x80000000u) && name == kVersionResourceType)) return u32(b, e + 4);
    }
    return std::nullopt;
  };
  std::size_t dir = *root;
  for (int level = 0; level < 2; ++level) {
    auto next = entryOf(dir, level == 0);
    // A high bit in an entry's offset marks a subdirectory, which the type and name levels
    // require; the offset is relative to the resource root, not to the current directory.
    if (!next || !(*next & 0x80000000u)) return std::nullopt;
    dir = *root + (*next & 0x7FFFFFFFu);
  }
  auto leaf = entryOf(dir, false);
  // At the language level the entry must point to a data entry (high bit clear), whose first two
  // words are the data's RVA and size.
  if (!leaf || (*leaf & 0x80000000u)) return std::nullopt;
  std::size_t dataEntry = *root + *leaf;
  if (!fits(dataEntry, 16)) return std::nullopt;
  auto data = toOffset(u32(b, dataEntry));
  std::uint32_t size = u32(b, dataEntry + 4);
  // Fewer than 6 bytes cannot hold the length, value-length and type words that VerQueryValueW
  // reads.
  if (!data || !fits(*data, size) || size < 6) return std::nullopt;
  return b.substr(*data, size);
}

}  // namespace

// Opens and parses the file anew; the size returned is the length GetFileVersionInfoW copies, as
// long as the file is unchanged in between.
DWORD GetFileVersionInfoSizeW(const wchar_t* fileName, DWORD* handle) {
  if (handle) *handle = 0;
  fs::UniqueFd file = openModule(fileName);
  if (!file) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  auto block = versionBlock(file.get());
  if (!block) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return 0;
  }
  return static_cast<DWORD>(block->size());
}

BOOL GetFileVersionInfoW(const wchar_t* fileName, DWORD, DWORD length, void* data) {
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  fs::UniqueFd file = openModule(fileName);
  if (!file) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  auto block = versionBlock(file.get());
  if (!block) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  // At most length bytes are copied; a shorter buffer gets a truncated block and the call still
  // returns TRUE.
  std::memcpy(data, block->data(), std::min<std::size_t>(length, block->size()));
  return TRUE;
}

BOOL VerQueryValueW(const void* block, const wchar_t* subBlock, void** buffer, UINT* length) {
  if (!block || !subBlock || !buffer || !length) return FALSE;
  // Only the root query "\" is answered; every other sub-block gives FALSE.
  if (std::wcscmp(subBlock, L"\\") != 0) return FALSE;
  auto* bytes = static_cast<const unsigned char*>(block);
  std::uint16_t total = static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
  std::uint16_t valueLength = static_cast<std::uint16_t>(bytes[2] | (bytes[3] << 8));
  // The key "VS_VERSION_INFO" in UTF-16 with its NUL, then padding to a 4-byte boundary.
  const std::string key = codepage::ToUtf16LEBytes(std::wstring(L"VS_VERSION_INFO") + L'\0');
  // The key is 16 UTF-16 units (32 bytes), so 6 + 32 = 38 rounds up to 40, where the fixed info
  // starts.
  std::size_t valueAt = (6 + key.size() + 3) & ~std::size_t{3};
  if (total < valueAt || std::memcmp(bytes + 6, key.data(), key.size()) != 0) return FALSE;
  // A value too short for VS_FIXEDFILEINFO, or one running past wLength, still succeeds, with a
  // null buffer and zero length.
  if (valueLength < sizeof(VS_FIXEDFILEINFO) || valueAt + valueLength > total) {
    *buffer = nullptr;
    *length = 0;
    return TRUE;
  }
  *buffer = const_cast<unsigned char*>(bytes + valueAt);
  *length = valueLength;
  return TRUE;
}

}  // namespace platform
