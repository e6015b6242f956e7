#pragma once
// The operating system's secure random source, and the C runtime's rand_s over it.
#include <cstddef>

#include "platform/core/WinTypes.h"

namespace platform {

// Fills the buffer from the secure source; false when it cannot be read.
bool SystemRandomBytes(void* buffer, std::size_t size);

// Stores one random value from the secure source; 0 on success, an errno value (and the value
// left untouched) when the source cannot be read or value is null.
int rand_s(unsigned int* value);

}  // namespace platform
