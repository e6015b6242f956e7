#pragma once
// The system's cryptographic random source, in the shape of the C runtime's rand_s.
#include "platform/core/WinTypes.h"

namespace platform {

// Stores one random value from the operating system's secure generator; 0 on success, an
// errno value (and the value left untouched) when the generator cannot be read or value is null.
int rand_s(unsigned int* value);

}  // namespace platform
