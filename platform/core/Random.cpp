#include "platform/core/Random.h"

#include <sys/random.h>

#include <cerrno>

namespace platform {

int rand_s(unsigned int* value) {
  if (!value) return EINVAL;
  unsigned int drawn = 0;
  for (;;) {
    ssize_t got = ::getrandom(&drawn, sizeof(drawn), 0);
    if (got == static_cast<ssize_t>(sizeof(drawn))) break;
    if (got < 0 && errno == EINTR) continue;
    return got < 0 ? errno : EIO;
  }
  *value = drawn;
  return 0;
}

}  // namespace platform
