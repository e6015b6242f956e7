// The four image codecs: PNG (the shared decoder of PngDecode.h, libpng's simplified interface
// to encode), JPEG (libjpeg), GIF (giflib, frames composed onto the logical screen) and BMP (our
// own reader and writer).
#include <gif_lib.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>

#include "platform/gdiplus/ImageData.h"

// libjpeg's header needs the standard types declared first.
#include <jpeglib.h>

namespace Gdiplus::detail {
namespace {

// True when the data starts with the given signature; data shorter than the signature never
// matches.
bool Starts(const std::uint8_t* bytes, std::size_t size, const char* magic, std::size_t length) {
  return size >= length && std::memcmp(bytes, magic, length) == 0;
}

// ---- PNG ----

Status DecodePng(const std::uint8_t* bytes, std::size_t size, ImageData* out) {
  png::StraightImage image;
  // A PNG holds a single frame, so the size limit is checked for one frame.
  const auto allowed = [](std::uint32_t width, std::uint32_t height) { return DecodeAllowed(width, height, 1); };
  // Each decoder result maps to one status; a size over the limit becomes OutOfMemory, as it does
  // in the other codecs.
  switch (png::Decode(bytes, size, allowed, &image)) {
    case png::DecodeResult::Ok:
      break;
    case png::DecodeResult::NotPng:
      return UnknownImageFormat;
    case png::DecodeResult::SizeRefused:
      return OutOfMemory;
    case png::DecodeResult::Broken:
      return GenericError;
  }
  out->width = image.width;
  out->height = image.height;
  // A PNG is always reported as 32bppARGB, whatever colour type it stores.
  out->format = PixelFormat32bppARGB;
  out->rawFormat = ImageFormatPNG;
  out->frames.push_back(std::move(image.pixels));
  return Ok;
}

Status EncodePng(const ImageData& image, const std::vector<std::uint32_t>& pixels, std::vector<std::uint8_t>* out) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  // With PNG_FORMAT_BGRA each pixel's bytes are read as B, G, R, A, the memory order of a
  // 0xAARRGGBB value on a little-endian host.
  png.format = PNG_FORMAT_BGRA;
  png_alloc_size_t length = 0;
  // libpng's simplified writer runs twice: with a null buffer it only reports the needed length,
  // and the second call fills the resized buffer and stores the real length, which the final
  // resize keeps.
  if (!png_image_write_to_memory(&png, nullptr, &length, 0, pixels.data(), 0, nullptr)) return GenericError;
  out->resize(length);
  if (!png_image_write_to_memory(&png, out->data(), &length, 0, pixels.data(), 0, nullptr)) return GenericError;
  out->resize(length);
  return Ok;
}

// ---- JPEG ----

struct JpegError {
  // manager must be the first member, because OnJpegError casts libjpeg's error pointer back to
  // JpegError to reach jump.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// libjpeg's error_exit must not return, so control jumps back to the setjmp of whichever decoder
// or encoder filled in jump.
[[noreturn]] void OnJpegError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}
// Warnings and trace messages are dropped instead of printed.
void OnJpegMessage(j_common_ptr) {}

// No object with a destructor lives between setjmp and a longjmp here: the pixels belong to the
// caller.
Status DecodeJpegInto(const std::uint8_t* bytes, std::size_t size, int* width, int* height,
                      std::vector<std::uint32_t>* pixels) {
  jpeg_decompress_struct info{};
  JpegError error{};
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = OnJpegError;
  error.manager.output_message = OnJpegMessage;
  // This point is reached again through longjmp on any libjpeg error, including a corrupt or
  // truncated header read by jpeg_read_header.
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    return GenericError;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes, static_cast<unsigned long>(size));
  jpeg_read_header(&info, TRUE);
  // The size is checked after the header and before any pixel memory is allocated.
  if (!DecodeAllowed(info.image_width, info.image_height, 1)) {
    jpeg_destroy_decompress(&info);
    return OutOfMemory;
  }
  info.out_color_space = JCS_EXT_BGRA;
  jpeg_start_decompress(&info);
  *width = static_cast<int>(info.output_width);
  *height = static_cast<int>(info.output_height);
  // One uint32_t per pixel; scanlines are decoded in place one at a time, so row y starts at y *
  // width.
  pixels->assign(static_cast<std::size_t>(*width) * *height, 0);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = reinterpret_cast<JSAMPROW>(pixels->data() + static_cast<std::size_t>(info.output_scanline) * *width);
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return Ok;
}

Status DecodeJpeg(const std::uint8_t* bytes, std::size_t size, ImageData* out) {
  std::vector<std::uint32_t> pixels;
  int width = 0, height = 0;
  const Status status = DecodeJpegInto(bytes, size, &width, &height, &pixels);
  if (status != Ok) return status;
  out->width = width;
  out->height = height;
  // Stored as 24bppRGB because JPEG keeps no alpha.
  out->format = PixelFormat24bppRGB;
  out->rawFormat = ImageFormatJPEG;
  out->frames.push_back(std::move(pixels));
  return Ok;
}

// Uses the same setjmp pattern as decoding; jpeg_mem_dest allocates *buffer, which the caller
// frees on success and on failure.
Status EncodeJpegInto(const ImageData& image, const std::uint32_t* pixels, int quality, unsigned char** buffer,
                      unsigned long* length) {
  jpeg_compress_struct info{};
  JpegError error{};
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = OnJpegError;
  error.manager.output_message = OnJpegMessage;
  if (setjmp(error.jump)) {
    jpeg_destroy_compress(&info);
    return GenericError;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, buffer, length);
  info.image_width = static_cast<JDIMENSION>(image.width);
  info.image_height = static_cast<JDIMENSION>(image.height);
  // Four input bytes per pixel, with the X byte ignored, so the caller's ARGB rows are fed in
  // directly and their alpha is dropped.
  info.input_components = 4;
  info.in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(&info);
  // Quality is clamped to 0..100, so 150 becomes 100 and -5 becomes 0.
  jpeg_set_quality(&info, std::clamp(quality, 0, 100), TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = reinterpret_cast<JSAMPROW>(const_cast<std::uint32_t*>(pixels) +
                                              static_cast<std::size_t>(info.next_scanline) * image.width);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return Ok;
}

Status EncodeJpeg(const ImageData& image, const std::vector<std::uint32_t>& pixels, int quality,
                  std::vector<std::uint8_t>* out) {
  unsigned char* buffer = nullptr;
  unsigned long length = 0;
  const Status status = EncodeJpegInto(image, pixels.data(), quality, &buffer, &length);
  if (status == Ok) out->assign(buffer, buffer + length);
  // Freed on both paths, since libjpeg may have allocated the buffer before an error.
  std::free(buffer);
  return status;
}

// ---- GIF ----

struct GifSource {
  const std::uint8_t* bytes;
  std::size_t size;
  // The read position in bytes, from 0 up to size.
  std::size_t at;
};

// giflib's input callback copies at most what is left, so reading past the end returns fewer bytes
// than were wanted, down to 0; a negative request copies nothing.
int ReadGif(GifFileType* gif, GifByteType* buffer, int wanted) {
  auto* source = static_cast<GifSource*>(gif->UserData);
  const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(std::max(wanted, 0)), source->size - source->at);
  std::memcpy(buffer, source->bytes + source->at, count);
  source->at += count;
  return static_cast<int>(count);
}

// Deleter that lets every early return close the decoder.
struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

Status DecodeGif(const std::uint8_t* bytes, std::size_t size, ImageData* out) {
  GifSource source{bytes, size, 0};
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&source, ReadGif, &error));
  // giflib refused the file header.
  if (!gif) return UnknownImageFormat;
  const int width = gif->SWidth, height = gif->SHeight;
  if (width <= 0 || height <= 0) return GenericError;
  if (!DecodeAllowed(width, height, 1)) return OutOfMemory;
  const std::size_t area = static_cast<std::size_t>(width) * height;
  // The logical screen starts fully transparent (0); each frame is drawn onto it, and a full copy
  // is stored as that frame.
  std::vector<std::uint32_t> canvas(area, 0);
  std::vector<std::uint32_t> saved;
  std::vector<GifPixelType> line;
  GraphicsControlBlock control{};
  bool haveControl = false;
  bool loopNext = false;
  // Records are read until the trailer; a read error ends the loop early.
  GifRecordType record = UNDEFINED_RECORD_TYPE;
  do {
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) break;  // a truncated file keeps its frames
    if (record == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(gif.get()) == GIF_ERROR) break;
      const GifImageDesc& desc = gif->Image;
      // The frame's own size and the running frame total are both checked before any pixels are
      // read; the total uses frames.size() + 1 to count the frame about to be added.
      if (desc.Width <= 0 || desc.Height <= 0 || !DecodeAllowed(desc.Width, desc.Height, 1)) return OutOfMemory;
      if (!DecodeAllowed(width, height, out->frames.size() + 1)) return OutOfMemory;
      // A frame without a local palette uses the global one; when map is null, every drawn pixel
      // is opaque black.
      const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
      // A graphics control block applies only to the next image, which is why haveControl is
      // cleared after each image.
      const int transparent = haveControl ? control.TransparentColor : NO_TRANSPARENT_COLOR;
      const int disposal = haveControl ? control.DisposalMode : DISPOSAL_UNSPECIFIED;
      // Kept before drawing, so the canvas can return to this state after the frame.
      if (disposal == DISPOSE_PREVIOUS) saved = canvas;
      line.assign(static_cast<std::size_t>(desc.Width), 0);
      // Interlaced rows arrive in four passes (0, 8, 16...; 4, 12...; 2, 6...; 1, 3...). For a
      // height of 10 the order is 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
      static constexpr int kStart[4] = {0, 4, 2, 1};
      static constexpr int kStep[4] = {8, 8, 4, 2};
      const int passes = desc.Interlace ? 4 : 1;
      bool complete = true;
      for (int pass = 0; pass < passes && complete; ++pass) {
        const int first = desc.Interlace ? kStart[pass] : 0;
        const int step = desc.Interlace ? kStep[pass] : 1;
        for (int row = first; row < desc.Height; row += step) {
          // A read error stops both loops; the partly drawn frame is still stored below, and then
          // decoding ends.
          if (DGifGetLine(gif.get(), line.data(), desc.Width) == GIF_ERROR) {
            complete = false;
            break;
          }
          const int y = desc.Top + row;
          // Rows and columns that fall outside the logical screen are read but not drawn.
          if (y < 0 || y >= height) continue;
          for (int col = 0; col < desc.Width; ++col) {
            const int x = desc.Left + col;
            const int index = line[static_cast<std::size_t>(col)];
            // The transparent index leaves in place the canvas pixel from earlier frames.
            if (x < 0 || x >= width || index == transparent) continue;
            std::uint32_t colour = 0xFF000000u;
            // An index past the palette stays opaque black; otherwise RGB fills the low 24 bits
            // under alpha 0xFF, so palette red 255 gives 0xFFFF0000.
            if (map && index < map->ColorCount) {
              const GifColorType& c = map->Colors[index];
              colour |= (std::uint32_t{c.Red} << 16) | (std::uint32_t{c.Green} << 8) | c.Blue;
            }
            canvas[static_cast<std::size_t>(y) * width + x] = colour;
          }
        }
      }
      // Each stored frame is a full canvas copy of width * height * 4 bytes, which is why
      // DecodeAllowed counts frames.
      out->frames.push_back(canvas);
      // The delay comes from the frame's control block (in hundredths of a second in GIF), or 0
      // when there is none.
      out->delays.push_back(haveControl ? control.DelayTime : 0);
      if (!complete) break;
      // Disposal runs after the frame is stored, so it changes only the next frame's starting
      // canvas; the area it clears is clipped to the screen.
      if (disposal == DISPOSE_BACKGROUND) {
        for (int row = std::max(0, desc.Top); row < std::min(height, desc.Top + desc.Height); ++row)
          for (int col = std::max(0, desc.Left); col < std::min(width, desc.Left + desc.Width); ++col)
            canvas[static_cast<std::size_t>(row) * width + col] = 0;
      } else if (disposal == DISPOSE_PREVIOUS) {
        canvas = saved;
      }
      haveControl = false;
    } else if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) break;
      // A graphics control block needs at least 4 data bytes; a failed conversion clears
      // haveControl.
      if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
        haveControl = DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK;
      }
      // The loop count sits in a sub-block after this application identifier; loopNext marks that
      // it is expected.
      loopNext = code == APPLICATION_EXT_FUNC_CODE && block && block[0] >= 11 &&
                 std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0;
      bool failed = false;
      // Every remaining sub-block must be consumed before the next record can be read.
      while (block) {
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) {
          failed = true;
          break;
        }
        // Sub-block 1 holds the loop count as a little-endian 16-bit value: the bytes 0x05 0x00
        // give 5.
        if (loopNext && block && block[0] >= 3 && block[1] == 1) {
          out->loopCount = block[2] | (block[3] << 8);
          loopNext = false;
        }
      }
      if (failed) break;
    }
  } while (record != TERMINATE_RECORD_TYPE);
  // A file that yields no frame fails, even when its header was valid.
  if (out->frames.empty()) return GenericError;
  out->width = width;
  out->height = height;
  // The format records the indexed source, while the frames themselves hold 32-bit values.
  out->format = PixelFormat8bppIndexed;
  out->rawFormat = ImageFormatGIF;
  // Set for every GIF, including one with a single frame.
  out->animated = true;
  return Ok;
}

struct GifSink {
  std::vector<std::uint8_t>* bytes;
};

// giflib's output callback appends every byte and reports all of them written.
int WriteGif(GifFileType* gif, const GifByteType* buffer, int count) {
  auto* sink = static_cast<GifSink*>(gif->UserData);
  sink->bytes->insert(sink->bytes->end(), buffer, buffer + count);
  return count;
}

Status EncodeGif(const ImageData& image, const std::vector<std::uint32_t>& pixels, std::vector<std::uint8_t>* out) {
  // The palette: the image's own colours when they fit, else a 6 x 6 x 6 colour cube; pixels
  // less than half opaque take the transparent entry.
  std::map<std::uint32_t, int> exact;
  // Set when any pixel is less than half opaque, which decides whether a control block is written.
  bool transparent = false;
  bool fits = true;
  for (const std::uint32_t p : pixels) {
    if ((p >> 24) < 128) {
      transparent = true;
      continue;
    }
    // At most 255 distinct colours are kept so that index 255 stays free for transparency; the
    // 256th distinct colour switches to the cube.
    if (fits && !exact.contains(p & 0xFFFFFFu)) {
      if (exact.size() >= 255) {
        fits = false;
      } else {
        exact.emplace(p & 0xFFFFFFu, 0);
      }
    }
  }
  std::vector<GifColorType> colours(256, GifColorType{0, 0, 0});
  int next = 0;
  if (fits) {
    // std::map iterates in ascending RGB order, so indices are assigned by colour value, starting
    // from 0.
    for (auto& [rgb, index] : exact) {
      index = next++;
      colours[static_cast<std::size_t>(index)] = GifColorType{static_cast<GifByteType>(rgb >> 16),
                                                              static_cast<GifByteType>(rgb >> 8),
                                                              static_cast<GifByteType>(rgb)};
    }
  } else {
    // The cube fills indices 0..215 with channel levels 0, 51, ..., 255; indices 216..254 stay
    // black and 255 is transparent.
    for (int r = 0; r < 6; ++r)
      for (int g = 0; g < 6; ++g)
        for (int b = 0; b < 6; ++b)
          colours[static_cast<std::size_t>(next++)] = GifColorType{static_cast<GifByteType>(r * 51),
                                                                   static_cast<GifByteType>(g * 51),
                                                                   static_cast<GifByteType>(b * 51)};
  }
  const int transparentIndex = 255;
  auto indexOf = [&](std::uint32_t p) -> GifPixelType {
    if ((p >> 24) < 128) return static_cast<GifPixelType>(transparentIndex);
    // at() finds every colour here: while fits stays true, each opaque pixel's colour was added in
    // the first pass.
    if (fits) return static_cast<GifPixelType>(exact.at(p & 0xFFFFFFu));
    // Rounds a channel to the nearest of six levels: 200 gives (1000 + 127) / 255 = 4, which is
    // level 204. The index is r*36 + g*6 + b, so white is 215.
    auto level = [](std::uint32_t c) { return (c * 5 + 127) / 255; };
    return static_cast<GifPixelType>(level((p >> 16) & 0xFF) * 36 + level((p >> 8) & 0xFF) * 6 + level(p & 0xFF));
  };

  GifSink sink{out};
  int error = 0;
  GifFileType* gif = EGifOpen(&sink, WriteGif, &error);
  if (!gif) return GenericError;
  ColorMapObject* map = GifMakeMapObject(256, colours.data());
  bool ok = map != nullptr;
  // Sets GIF89a, the version that carries the graphics control extension used for transparency.
  EGifSetGifVersion(gif, true);
  ok = ok && EGifPutScreenDesc(gif, image.width, image.height, 8, 0, map) == GIF_OK;
  // The control block is written only when some pixel is transparent.
  if (ok && transparent) {
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSAL_UNSPECIFIED;
    control.TransparentColor = transparentIndex;
    GifByteType extension[4];
    const std::size_t length = EGifGCBToExtension(&control, extension);
    ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) == GIF_OK;
  }
  // One frame covers the whole screen; it is not interlaced, and with a null local map it uses the
  // global palette.
  ok = ok && EGifPutImageDesc(gif, 0, 0, image.width, image.height, false, nullptr) == GIF_OK;
  std::vector<GifPixelType> row(static_cast<std::size_t>(image.width));
  for (int y = 0; ok && y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) row[static_cast<std::size_t>(x)] = indexOf(pixels[static_cast<std::size_t>(y) * image.width + x]);
    ok = EGifPutLine(gif, row.data(), image.width) == GIF_OK;
  }
  // The file is closed even after a failure, and a close error fails the whole encode.
  if (EGifCloseFile(gif, &error) == GIF_ERROR) ok = false;
  GifFreeMapObject(map);
  return ok ? Ok : GenericError;
}

// ---- BMP ----

std::uint32_t Le32(const std::uint8_t* p) {
  // Little-endian reads and writes that do not depend on host byte order.
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

Status DecodeBmp(const std::uint8_t* bytes, std::size_t size, ImageData* out) {
  // 54 bytes is the 14-byte file header plus a 40-byte info header.
  if (size < 54) return GenericError;
  // The pixel data offset is at byte 10 and the info header's size at byte 14.
  const std::uint32_t offset = Le32(bytes + 10);
  const std::uint32_t header = Le32(bytes + 14);
  // Info headers shorter than 40 bytes are refused; longer ones are accepted as long as they fit
  // in the data.
  if (header < 40 || 14 + static_cast<std::size_t>(header) > size) return GenericError;
  const std::int64_t width = static_cast<std::int32_t>(Le32(bytes + 18));
  // Widened to 64 bits, so negating the smallest 32-bit height cannot overflow.
  const std::int64_t rawHeight = static_cast<std::int32_t>(Le32(bytes + 22));
  const std::uint16_t planes = Le16(bytes + 26);
  const std::uint16_t bits = Le16(bytes + 28);
  const std::uint32_t compression = Le32(bytes + 30);
  // A negative height marks rows stored top to bottom; otherwise the first stored row is the
  // bottom one.
  const bool topDown = rawHeight < 0;
  const std::int64_t height = topDown ? -rawHeight : rawHeight;
  if (planes != 1 || (bits != 24 && bits != 32) || width <= 0 || height <= 0) return GenericError;
  if (compression == 3) {  // bit fields: only the usual order of a 32-bit bitmap
    // The three masks follow the 40-byte info header at offset 54 and need 12 more bytes.
    if (bits != 32 || 14 + 40 + 12 > size || Le32(bytes + 54) != 0xFF0000u || Le32(bytes + 58) != 0xFF00u ||
        Le32(bytes + 62) != 0xFFu)
      return GenericError;
  } else if (compression != 0) {
    return GenericError;
  }
  if (!DecodeAllowed(width, height, 1)) return OutOfMemory;
  // Rows are padded to 4 bytes: a width of 3 at 24 bits is 9 bytes, rounded up to 12.
  const std::size_t stride = ((static_cast<std::size_t>(width) * bits + 31) / 32) * 4;
  // Dividing instead of multiplying stride by height keeps the test from overflowing; every row
  // must lie inside the data.
  if (offset > size || (size - offset) / stride < static_cast<std::size_t>(height)) return GenericError;
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width * height));
  bool anyAlpha = false;
  for (std::int64_t y = 0; y < height; ++y) {
    // A bottom-up file stores the last image row first, so output row y reads stored row height -
    // 1 - y.
    const std::uint8_t* row = bytes + offset + stride * static_cast<std::size_t>(topDown ? y : height - 1 - y);
    for (std::int64_t x = 0; x < width; ++x) {
      const std::uint8_t* p = row + x * (bits / 8);
      // 24-bit pixels are opaque; the stored bytes are B, G, R (then A at 32 bits).
      const std::uint32_t alpha = bits == 32 ? p[3] : 0xFFu;
      anyAlpha = anyAlpha || (bits == 32 && alpha != 0);
      pixels[static_cast<std::size_t>(y * width + x)] =
          (alpha << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
    }
  }
  if (bits == 32 && !anyAlpha)  // a 32-bit bitmap that keeps no alpha is opaque
    for (auto& p : pixels) p |= 0xFF000000u;
  out->width = static_cast<int>(width);
  out->height = static_cast<int>(height);
  // 24-bit stays 24bppRGB; 32-bit becomes ARGB only when some alpha byte was non-zero.
  out->format = bits == 24 ? PixelFormat24bppRGB : (anyAlpha ? PixelFormat32bppARGB : PixelFormat32bppRGB);
  out->rawFormat = ImageFormatBMP;
  out->frames.push_back(std::move(pixels));
  return Ok;
}

Status EncodeBmp(const ImageData& image, const std::vector<std::uint32_t>& pixels, std::vector<std::uint8_t>* out) {
  // Always 32 bits per pixel, so rows need no padding: a 10 x 2 image is 80 bytes after the
  // 54-byte header.
  const std::uint32_t imageBytes = static_cast<std::uint32_t>(image.width) * image.height * 4;
  out->clear();
  out->reserve(54 + imageBytes);
  out->push_back('B');
  out->push_back('M');
  // Total file size, then a zero reserved field, then offset 54 where the pixels begin.
  Put32(*out, 54 + imageBytes);
  Put32(*out, 0);
  Put32(*out, 54);
  Put32(*out, 40);
  Put32(*out, static_cast<std::uint32_t>(image.width));
  Put32(*out, static_cast<std::uint32_t>(image.height));  // bottom-up
  Put16(*out, 1);
  Put16(*out, 32);
  Put32(*out, 0);  // BI_RGB
  Put32(*out, imageBytes);
  Put32(*out, 3780);  // 96 dots per inch
  Put32(*out, 3780);
  // No palette, so the used and important colour counts are 0.
  Put32(*out, 0);
  Put32(*out, 0);
  // Rows are written last first to match the positive height; each little-endian 0xAARRGGBB value
  // becomes the B, G, R, A bytes of a 32-bit bitmap.
  for (int y = image.height - 1; y >= 0; --y)
    for (int x = 0; x < image.width; ++x) Put32(*out, pixels[static_cast<std::size_t>(y) * image.width + x]);
  return Ok;
}

}  // namespace

// Each side must be 1..kMaxDecodeSide, and frames full frames of width * height * 4 bytes must fit
// within kMaxDecodeBytes.
bool DecodeAllowed(std::int64_t width, std::int64_t height, std::size_t frames) {
  if (width <= 0 || height <= 0 || width > kMaxDecodeSide || height > kMaxDecodeSide) return false;
  const std::uint64_t frameBytes = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4;
  // Dividing avoids overflowing frames * frameBytes; frameBytes cannot be 0 after the checks
  // above. A 1000 x 1000 frame is 4000000 bytes.
  return frames <= kMaxDecodeBytes / frameBytes;
}

Status Decode(const std::uint8_t* bytes, std::size_t size, ImageData* out) {
  if (!bytes || size == 0) return InvalidParameter;
  try {
    // The codec is chosen by signature alone, in this order, and the first match decides.
    if (Starts(bytes, size, "\x89PNG\r\n\x1a\n", 8)) return DecodePng(bytes, size, out);
    if (Starts(bytes, size, "\xFF\xD8\xFF", 3)) return DecodeJpeg(bytes, size, out);
    if (Starts(bytes, size, "GIF87a", 6) || Starts(bytes, size, "GIF89a", 6)) return DecodeGif(bytes, size, out);
    if (Starts(bytes, size, "BM", 2)) return DecodeBmp(bytes, size, out);
  } catch (const std::bad_alloc&) {
    return OutOfMemory;
  }
  return UnknownImageFormat;
}

Status Encode(const ImageData& image, std::size_t frame, const GUID& format, int quality,
              std::vector<std::uint8_t>* out) {
  // Only the chosen frame is encoded, so an animated image is written as that single frame.
  if (frame >= image.frames.size() || image.width <= 0 || image.height <= 0) return InvalidParameter;
  const auto& pixels = image.frames[frame];
  try {
    if (format == ImageFormatPNG) return EncodePng(image, pixels, out);
    // quality is used only by the JPEG encoder.
    if (format == ImageFormatJPEG) return EncodeJpeg(image, pixels, quality, out);
    if (format == ImageFormatGIF) return EncodeGif(image, pixels, out);
    if (format == ImageFormatBMP) return EncodeBmp(image, pixels, out);
  } catch (const std::bad_alloc&) {
    return OutOfMemory;
  }
  // Any format GUID other than the four gives InvalidParameter.
  return InvalidParameter;
}

}  // namespace Gdiplus::detail
