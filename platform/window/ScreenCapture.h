#pragma once
// The screen's pixels: a copy of a rectangle of the display the program's windows appear on (the
// X display $DISPLAY names, the one the presenter shows windows on), read from its root window,
// so it holds what the screen shows there, the program's own windows and everyone else's.
// Each capture opens its own short connection; nothing is kept between captures.
#include <cstdint>
#include <vector>

#include "platform/window/WindowTypes.h"

namespace platform {

// The pixels of the screen rectangle [left, right) x [top, bottom) (screen coordinates, the
// root window's), row by row from the top, each 0xFFRRGGBB (opaque). False when no display
// answers or the rectangle is empty, inverted or not wholly on the screen; pixels is then empty.
bool CaptureScreenPixels(const RECT& rect, std::vector<std::uint32_t>* pixels);

}  // namespace platform
