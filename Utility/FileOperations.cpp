/*
 * Wraps platform file APIs. shellOperation hands one path, and optionally a target, to the shell's
 * tree operation for delete, copy and move. The other functions open a handle, read or write in
 * bounded pieces, and decode GBK or UTF-16 little-endian text. Handles sit in UniqueHandle, except
 * in WriteBytesToFile, which closes its raw handle on each way out.
 */
#include "Utility/FileOperations.h"

#include <algorithm>
#include <cstring>

#include "Utility/PathText.h"
#include "platform/codepage/CodePage.h"
#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/fs/FileApi.h"
#include "platform/fs/ShellFileOp.h"

namespace {

// A path as the one-entry, double-NUL-terminated list the shell operation takes.
std::wstring shellList(std::wstring path) {
  NormalizeSlashes(path);
  // c_str supplies one more NUL after this one, giving the double terminator that ends the shell's
  // list.
  path += L'\0';
  return path;
}

int shellOperation(UINT func, const std::wstring& from, const std::wstring* to, WORD flags) {
  std::wstring f = shellList(from);
  // t lives until the call returns, so pTo stays valid; with no target pTo is null rather than an
  // empty list.
  std::wstring t = to ? shellList(*to) : std::wstring();
  SHFILEOPSTRUCTW op{};
  op.wFunc = func;
  op.pFrom = f.c_str();
  op.pTo = to ? t.c_str() : nullptr;
  op.fFlags = flags;
  return platform::SHFileOperationW(&op);
}

// No progress window, no prompts for replacing files or creating folders, and no error dialogs.
constexpr WORD kTreeFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR | FOF_NOERRORUI;

bool readWhole(const std::wstring& path, std::string& bytes) {
  // Read and write sharing lets a file that another handle is writing still be read.
  platform::UniqueHandle h(platform::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return false;
  LARGE_INTEGER size{};
  if (!platform::GetFileSizeEx(h.get(), &size)) return false;
  bytes.assign(static_cast<std::size_t>(size.QuadPart), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD got = 0;
    if (!platform::ReadFile(h.get(), bytes.data() + done, want, &got, nullptr)) return false;
    // A zero-byte read means the file shrank; the resize below keeps only what arrived.
    if (got == 0) break;
    done += got;
  }
  bytes.resize(done);
  return true;
}

}  // namespace

int WriteBytesToFile(const std::wstring& path, const void* bytes, std::uint64_t length) {
  if (path.empty() || !bytes || length == 0) return 0;
  HANDLE h = platform::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // Once the open succeeds, the file exists and is empty, even if a later write fails.
  if (h == INVALID_HANDLE_VALUE) return 0;
  const auto* p = static_cast<const unsigned char*>(bytes);
  std::uint64_t done = 0;
  while (done < length) {
    // Pieces below 4 GiB, so a large buffer is never cut by the 32-bit count.
    DWORD piece = static_cast<DWORD>(std::min<std::uint64_t>(length - done, 0x40000000u));
    DWORD written = 0;
    if (!platform::WriteFile(h, p + done, piece, &written, nullptr)) {
      platform::CloseHandle(h);
      return 0;
    }
    done += written;
  }
  platform::CloseHandle(h);
  return 1;
}

bool DeletePath(const std::wstring& path) { return shellOperation(FO_DELETE, path, nullptr, FOF_NO_UI) == 0; }

bool CopyPath(const std::wstring& from, const std::wstring& to, bool renameOnCollision) {
  return shellOperation(FO_COPY, from, &to, kTreeFlags | (renameOnCollision ? FOF_RENAMEONCOLLISION : 0)) == 0;
}

bool MovePath(const std::wstring& from, const std::wstring& to, bool renameOnCollision) {
  return shellOperation(FO_MOVE, from, &to, kTreeFlags | (renameOnCollision ? FOF_RENAMEONCOLLISION : 0)) == 0;
}

std::int64_t GetFileSizeByPath(const wchar_t* path) {
  if (!path) return -1;
  std::wstring full;
  // Resolves a relative path before the existence check and the open.
  GetFullPath(path, full);
  if (!IsPathExist(full)) return -1;
  platform::UniqueHandle h(
      platform::CreateFileW(full.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!h) return -1;
  DWORD high = 0;
  DWORD low = platform::GetFileSize(h.get(), &high);
  // INVALID_FILE_SIZE is also a possible low half, so only a non-success last error marks a
  // failure.
  if (low == INVALID_FILE_SIZE && platform::GetLastError() != ERROR_SUCCESS) return -1;
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
}

bool IsFileReadable(const std::wstring& path) {
  platform::UniqueHandle h(platform::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  return static_cast<bool>(h);
}

bool IsFileWritable(const std::wstring& path) {
  platform::UniqueHandle h(
      platform::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  return static_cast<bool>(h);
}

bool ReadWideTextFile(const std::wstring& path, std::wstring& out) {
  out.clear();
  platform::UniqueHandle h(
      platform::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!h) return false;
  DWORD high = 0;
  DWORD low = platform::GetFileSize(h.get(), &high);
  if (low == INVALID_FILE_SIZE && platform::GetLastError() != ERROR_SUCCESS) return false;
  const std::uint64_t size = (static_cast<std::uint64_t>(high) << 32) | low;
  std::uint64_t total = 0;
  std::u16string pending;  // a high surrogate that ended the previous piece
  while (total < size) {
    // 518 bytes are 259 UTF-16 units, each assembled little-endian from a byte pair.
    unsigned char bytes[518];
    DWORD got = 0;
    if (!platform::ReadFile(h.get(), bytes, sizeof bytes, &got, nullptr)) {
      out.clear();
      return false;
    }
    if (got == 0) break;  // the file shrank: what was there has been read
    total += got;
    std::u16string units = pending;
    pending.clear();
    bool cut = false;
    for (DWORD i = 0; i + 1 < got; i += 2) {
      char16_t u = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
      // A NUL ends only this piece; reading goes on with the next.
      if (u == 0) {
        cut = true;
        break;
      }
      units += u;
    }
    // A high surrogate that ends a piece is held back so it converts with its low half at the
    // start of the next piece: 0xD83D followed by 0xDE00 becomes one character.
    if (!cut && !units.empty() && units.back() >= 0xD800 && units.back() <= 0xDBFF) {
      pending = units.substr(units.size() - 1);
      units.pop_back();
    }
    out += platform::codepage::FromUtf16(units);
  }
  // Flushes a high surrogate that no later piece completed.
  out += platform::codepage::FromUtf16(pending);
  return true;
}

bool ReadGbkFileToString(const std::wstring& path, std::wstring& out) {
  if (path.empty()) return false;
  std::string bytes;
  if (!readWhole(path, bytes)) return false;
  out = platform::codepage::Decode(936, bytes);
  return true;
}

bool ReadGbkFileToBuffer(const std::wstring& path, void* buffer, std::size_t bufferBytes) {
  if (path.empty() || !buffer) return false;
  std::string bytes;
  if (!readWhole(path, bytes)) return false;
  // Refused before decoding when the raw GBK bytes alone reach the buffer size.
  if (bytes.size() >= bufferBytes) return false;
  std::string utf16 = platform::codepage::ToUtf16LEBytes(platform::codepage::Decode(936, bytes));
  // The UTF-16 form can be larger than the GBK bytes, since one ASCII byte becomes two, hence a
  // second check.
  if (utf16.size() > bufferBytes) return false;
  std::memcpy(buffer, utf16.data(), utf16.size());
  return true;
}
