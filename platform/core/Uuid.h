#pragma once
// The RPC runtime's UUID calls: random (version 4) UUIDs from the system's secure random source
// and their text form as Windows writes it.
#include <cstddef>
#include <functional>
#include <utility>

#include "platform/core/WinTypes.h"

// A UUID is a GUID, as on Windows.
using UUID = GUID;
static_assert(sizeof(UUID) == 16);

using RPC_STATUS = LONG;
using RPC_CSTR = unsigned char*;

constexpr RPC_STATUS RPC_S_OK = 0;
constexpr RPC_STATUS RPC_S_OUT_OF_MEMORY = 14;
constexpr RPC_STATUS RPC_S_INVALID_ARG = 87;
constexpr RPC_STATUS RPC_S_UUID_NO_ADDRESS = 1739;

namespace platform {

// Fills the UUID with a new random one; RPC_S_UUID_NO_ADDRESS when no random bytes can be had.
RPC_STATUS UuidCreate(UUID* uuid);

// The 36-character lower-case text "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in a new buffer that
// the caller frees with RpcStringFreeA.
RPC_STATUS UuidToStringA(const UUID* uuid, RPC_CSTR* text);
RPC_STATUS RpcStringFreeA(RPC_CSTR* text);

namespace uuid {
// Where UuidCreate takes its random bytes: fills the buffer and returns true, or false when it
// cannot. The default reads the kernel's secure random source. Returns the previous source;
// an empty source restores the default.
using RandomSource = std::function<bool(void* buffer, std::size_t size)>;
RandomSource SetRandomSource(RandomSource source);

// Replaces the random source while in scope.
class ScopedRandomSource {
 public:
  explicit ScopedRandomSource(RandomSource source) : previous_(SetRandomSource(std::move(source))) {}
  ~ScopedRandomSource() { SetRandomSource(std::move(previous_)); }
  ScopedRandomSource(const ScopedRandomSource&) = delete;
  ScopedRandomSource& operator=(const ScopedRandomSource&) = delete;

 private:
  RandomSource previous_;
};
}  // namespace uuid

}  // namespace platform
