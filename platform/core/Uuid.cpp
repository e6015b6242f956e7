/*
 * Makes version-4 UUIDs from a replaceable random source and formats them as text. The source is a
 * std::function behind one mutex; an empty function means SystemRandomBytes is used.
 */
#include "platform/core/Uuid.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/core/Random.h"

namespace platform {

namespace {

// Both the lock and the source are allocated once and never freed, so they stay usable from
// destructors of other static objects that run at exit.
std::mutex& sourceLock() {
  static auto* m = new std::mutex;
  return *m;
}

uuid::RandomSource& source() {
  static auto* s = new uuid::RandomSource;
  return *s;
}

}  // namespace

namespace uuid {
RandomSource SetRandomSource(RandomSource next) {
  std::lock_guard lock(sourceLock());
  RandomSource previous = std::move(source());
  source() = std::move(next);
  return previous;
}
}  // namespace uuid

RPC_STATUS UuidCreate(UUID* uuid) {
  if (!uuid) return RPC_S_INVALID_ARG;
  unsigned char bytes[16];
  bool ok;
  {
    std::lock_guard lock(sourceLock());
    // The lock is held across the random call, so SetRandomSource waits until a running call is
    // done and cannot swap the source out from under it.
    ok = source() ? source()(bytes, sizeof bytes) : SystemRandomBytes(bytes, sizeof bytes);
  }
  if (!ok) return RPC_S_UUID_NO_ADDRESS;
  // Bytes go in big-endian order, so the text form shows them in the order they were drawn, apart
  // from the version and variant bits.
  uuid->Data1 = static_cast<DWORD>(bytes[0]) << 24 | static_cast<DWORD>(bytes[1]) << 16 |
                static_cast<DWORD>(bytes[2]) << 8 | bytes[3];
  uuid->Data2 = static_cast<WORD>(bytes[4] << 8 | bytes[5]);
  // Version 4 (random) in the top nibble of the third group, variant 10xx in the fourth.
  uuid->Data3 = static_cast<WORD>(((bytes[6] & 0x0F) | 0x40) << 8 | bytes[7]);
  for (int i = 0; i < 8; ++i) uuid->Data4[i] = bytes[8 + i];
  uuid->Data4[0] = static_cast<BYTE>((uuid->Data4[0] & 0x3F) | 0x80);
  return RPC_S_OK;
}

RPC_STATUS UuidToStringA(const UUID* uuid, RPC_CSTR* text) {
  if (!uuid || !text) return RPC_S_INVALID_ARG;
  // 36 characters and the terminating NUL.
  constexpr std::size_t kSize = 37;
  auto* buffer = static_cast<char*>(std::malloc(kSize));
  if (!buffer) return RPC_S_OUT_OF_MEMORY;
  const BYTE* d = uuid->Data4;
  std::snprintf(buffer, kSize, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                static_cast<unsigned>(uuid->Data1), static_cast<unsigned>(uuid->Data2),
                static_cast<unsigned>(uuid->Data3), d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]);
  *text = reinterpret_cast<RPC_CSTR>(buffer);
  return RPC_S_OK;
}

RPC_STATUS RpcStringFreeA(RPC_CSTR* text) {
  if (!text) return RPC_S_INVALID_ARG;
  // The caller's pointer is set to null after the free, so a second RpcStringFreeA on it frees
  // nothing.
  std::free(*text);
  *text = nullptr;
  return RPC_S_OK;
}

}  // namespace platform
