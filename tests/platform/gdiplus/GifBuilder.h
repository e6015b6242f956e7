#pragma once
// Builds GIF files for the tests with giflib's encoder: a global palette, frames of solid
// colour rectangles, each with an optional graphics control block (delay, disposal,
// transparent index).
#include <gif_lib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sandpiper::test {

struct GifFrameSpec {
  int left = 0, top = 0, width = 1, height = 1;
  int colour = 0;                 // palette index of every pixel
  std::optional<int> delay;       // hundredths of a second; no control block when empty
  int disposal = DISPOSAL_UNSPECIFIED;
  int transparent = NO_TRANSPARENT_COLOR;
};

// Palette: 0 black, 1 red, 2 green, 3 blue.
inline std::string BuildGif(int width, int height, const std::vector<GifFrameSpec>& frames, int loops = -1) {
  std::string out;
  auto write = [](GifFileType* gif, const GifByteType* data, int count) {
    static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(count));
    return count;
  };
  int error = 0;
  GifFileType* gif = EGifOpen(&out, write, &error);
  GifColorType colours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  ColorMapObject* map = GifMakeMapObject(4, colours);
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, width, height, 2, 0, map);
  if (loops >= 0) {
    EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE);
    EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0");
    const GifByteType loop[3] = {1, static_cast<GifByteType>(loops & 0xFF), static_cast<GifByteType>(loops >> 8)};
    EGifPutExtensionBlock(gif, 3, loop);
    EGifPutExtensionTrailer(gif);
  }
  for (const auto& frame : frames) {
    if (frame.delay) {
      GraphicsControlBlock control{};
      control.DisposalMode = frame.disposal;
      control.DelayTime = *frame.delay;
      control.TransparentColor = frame.transparent;
      GifByteType block[4];
      const auto length = EGifGCBToExtension(&control, block);
      EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), block);
    }
    EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height, false, nullptr);
    std::vector<GifPixelType> row(static_cast<std::size_t>(frame.width), static_cast<GifPixelType>(frame.colour));
    for (int y = 0; y < frame.height; ++y) EGifPutLine(gif, row.data(), frame.width);
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

}  // namespace sandpiper::test
