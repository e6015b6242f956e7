/*
 * Reads a rectangle of the X screen named by DISPLAY through a short-lived xcb connection: it
 * picks the screen xcb_connect reports, finds the root visual's channel masks and the pixmap
 * format of the root depth, then fetches the rectangle from the root window in strips of GetImage
 * requests. Only 32-bit pixels in LSB-first byte order are decoded; each pixel becomes 0xFFRRGGBB
 * by scaling every channel to 8 bits. The connection is closed on each return by its unique_ptr.
 */
#include "platform/window/ScreenCapture.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace platform {

namespace {

// Bytes asked of the server at most per request (a strip of whole rows), far below any
// server's request limit.
constexpr std::uint64_t kStripBytes = 4u << 20;

// Lets the unique_ptr disconnect on each early return as well as on success.
struct ConnectionCloser {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

// The shift that brings a channel mask's lowest bit to bit 0, and the channel's width.
void MaskShape(std::uint32_t mask, int* shift, int* bits) {
  *shift = 0;
  *bits = 0;
  // A zero mask leaves shift and width at 0, and Channel then gives 0 for that channel.
  if (mask == 0) return;
  // The shift counts the mask's low zero bits, the width its run of ones: 0x00FF0000 gives shift
  // 16 and 8 bits, 0xF800 gives shift 11 and 5 bits.
  while (!(mask & 1u)) {
    mask >>= 1;
    ++*shift;
  }
  while (mask & 1u) {
    mask >>= 1;
    ++*bits;
  }
}

// A channel value scaled to 8 bits.
std::uint32_t Channel(std::uint32_t pixel, int shift, int bits) {
  if (bits == 0) return 0;
  const std::uint32_t value = (pixel >> shift) & ((1u << bits) - 1u);
  // Wider channels keep their top 8 bits and narrower ones are stretched: 10 bits of 1023 give
  // 1023 >> 2 = 255; 5 bits of 16 give 16 * 255 / 31 = 131.
  return bits >= 8 ? value >> (bits - 8) : (value * 255u) / ((1u << bits) - 1u);
}

}  // namespace

bool CaptureScreenPixels(const RECT& rect, std::vector<std::uint32_t>* pixels) {
  if (!pixels) return false;
  pixels->clear();
  // Negative left or top is refused here; right and bottom are checked against the screen's size
  // once it is known.
  if (rect.right <= rect.left || rect.bottom <= rect.top || rect.left < 0 || rect.top < 0) return false;
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return false;
  int screenNumber = 0;
  std::unique_ptr<xcb_connection_t, ConnectionCloser> connection(xcb_connect(display, &screenNumber));
  xcb_connection_t* c = connection.get();
  if (!c || xcb_connection_has_error(c)) return false;
  const xcb_setup_t* setup = xcb_get_setup(c);
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
  // Steps to the screen that xcb_connect read from the display name.
  for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
  if (!screens.rem) return false;
  const xcb_screen_t* screen = screens.data;
  if (rect.right > screen->width_in_pixels || rect.bottom > screen->height_in_pixels) return false;

  // The root visual's channel masks and the bits a pixel of its depth takes in an image.
  const xcb_visualtype_t* visual = nullptr;
  for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem && !visual; xcb_depth_next(&depths)) {
    if (depths.data->depth != screen->root_depth) continue;
    for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem; xcb_visualtype_next(&visuals))
      if (visuals.data->visual_id == screen->root_visual) {
        visual = visuals.data;
        break;
      }
  }
  int bitsPerPixel = 0;
  for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem; xcb_format_next(&formats))
    if (formats.data->depth == screen->root_depth) bitsPerPixel = formats.data->bits_per_pixel;
  // Only 32-bit pixels stored least significant byte first are decoded below; any other layout
  // fails the capture.
  if (!visual || bitsPerPixel != 32 || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
  int redShift, redBits, greenShift, greenBits, blueShift, blueBits;
  MaskShape(visual->red_mask, &redShift, &redBits);
  MaskShape(visual->green_mask, &greenShift, &greenBits);
  MaskShape(visual->blue_mask, &blueShift, &blueBits);

  const auto width = static_cast<std::uint32_t>(rect.right - rect.left);
  const auto height = static_cast<std::uint32_t>(rect.bottom - rect.top);
  const std::uint32_t stripRows =
      static_cast<std::uint32_t>(std::max<std::uint64_t>(1, kStripBytes / (std::uint64_t{width} * 4)));
  std::vector<std::uint32_t> out(static_cast<std::size_t>(width) * height);
  for (std::uint32_t row = 0; row < height; row += stripRows) {
    const std::uint32_t rows = std::min(stripRows, height - row);
    xcb_generic_error_t* error = nullptr;
    std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> reply(
        xcb_get_image_reply(c,
                            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root,
                                          static_cast<std::int16_t>(rect.left),
                                          static_cast<std::int16_t>(rect.top + static_cast<LONG>(row)),
                                          static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(rows),
                                          ~0u),
                            &error),
        &std::free);
    // The error is freed whether or not one was set; a missing reply alone decides failure.
    std::free(error);
    if (!reply) return false;
    const std::uint8_t* data = xcb_get_image_data(reply.get());
    const int length = xcb_get_image_data_length(reply.get());
    // The reply must hold at least width * rows * 4 bytes, the most the loop below reads.
    if (!data || length < 0 || static_cast<std::uint64_t>(length) < std::uint64_t{width} * rows * 4) return false;
    for (std::uint32_t y = 0; y < rows; ++y)
      for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint8_t* at = data + (std::size_t{y} * width + x) * 4;
        // The bytes are put together least significant first, matching the LSB-first byte order
        // checked above.
        const std::uint32_t pixel = at[0] | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 |
                                    std::uint32_t{at[3]} << 24;
        out[std::size_t{row + y} * width + x] = 0xFF000000u | Channel(pixel, redShift, redBits) << 16 |
                                                Channel(pixel, greenShift, greenBits) << 8 |
                                                Channel(pixel, blueShift, blueBits);
      }
  }
  *pixels = std::move(out);
  return true;
}

}  // namespace platform
