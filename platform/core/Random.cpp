/*
 * Fills buffers from getrandom, looping over partial reads and retrying interrupted calls; rand_s
 * draws one unsigned int through it and reports failure as an errno value.
 */
#include "platform/core/Random.h"

#include <sys/random.h>

#include <cerrno>

namespace platform {

bool SystemRandomBytes(void* buffer, std::size_t size) {
  auto* p = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    // getrandom may return fewer bytes than asked, so the loop continues from where it stopped.
    ssize_t n = ::getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

int rand_s(unsigned int* value) {
  if (!value) return EINVAL;
  unsigned int drawn = 0;
  // Falls back to EIO when errno is 0.
  if (!SystemRandomBytes(&drawn, sizeof(drawn))) return errno ? errno : EIO;
  *value = drawn;
  return 0;
}

}  // namespace platform
