/*
 * Implements a subset of GDI+ images, bitmaps, brushes and graphics on top of shared decoded
 * ImageData and cairo. Loading reads a file or stream whole within the decoding limit, and only a
 * successful decode sets data_, so an object without data_ keeps reporting its load error. Pixels
 * are held as straight-alpha 32-bit values per frame. LockBits and UnlockBits convert them to and
 * from a caller-visible buffer. Fill and DrawImage copy the target, and for DrawImage also the
 * source, into premultiplied per-thread scratch buffers, let cairo draw, then unpremultiply back.
 * Failures are recorded through SetStatus and read back with GetLastStatus.
 */
#include "platform/gdiplus/Gdiplus.h"

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "platform/core/Handles.h"
#include "platform/fs/FileApi.h"
#include "platform/gdiplus/ImageData.h"

namespace Gdiplus {
namespace {

using detail::ImageData;

// Reads a whole file (a Windows path), at most the decoding limit's worth of bytes.
Status ReadWholeFile(const wchar_t* path, std::vector<std::uint8_t>* bytes) {
  if (!path) return InvalidParameter;
  HANDLE file = platform::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FileNotFound;
  LARGE_INTEGER size{};
  Status status = Ok;
  // A negative size from the file API counts as a failure, not as an empty file.
  if (!platform::GetFileSizeEx(file, &size) || size.QuadPart < 0) {
    status = Win32Error;
  } else if (static_cast<std::uint64_t>(size.QuadPart) > detail::kMaxDecodeBytes) {
    status = OutOfMemory;
  } else {
    bytes->resize(static_cast<std::size_t>(size.QuadPart));
    DWORD read = 0;
    // An empty file skips the read and returns Ok with no bytes, which leaves the rejection to
    // Decode.
    if (!bytes->empty() && (!platform::ReadFile(file, bytes->data(), static_cast<DWORD>(bytes->size()), &read, nullptr) ||
                            read != bytes->size()))
      status = Win32Error;
  }
  // Reached on every path after a successful open, so the handle is always closed.
  platform::CloseHandle(file);
  return status;
}

Status WriteWholeFile(const wchar_t* path, const std::vector<std::uint8_t>& bytes) {
  if (!path) return InvalidParameter;
  // CREATE_ALWAYS replaces any existing file; empty bytes leave an empty file behind.
  HANDLE file = platform::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Win32Error;
  DWORD written = 0;
  const bool ok = bytes.empty() ||
                  (platform::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                   written == bytes.size());
  platform::CloseHandle(file);
  return ok ? Ok : Win32Error;
}

// Reads a stream from its position to its end, within the decoding limit.
Status ReadWholeStream(IStream* stream, std::vector<std::uint8_t>* bytes) {
  if (!stream) return InvalidParameter;
  // 64 KiB per read, taken from the stack.
  std::uint8_t chunk[65536];
  for (;;) {
    ULONG read = 0;
    const HRESULT hr = stream->Read(chunk, sizeof chunk, &read);
    if (FAILED(hr)) return Win32Error;
    // The limit is checked before appending, so the vector never grows past kMaxDecodeBytes.
    if (bytes->size() + read > detail::kMaxDecodeBytes) return OutOfMemory;
    bytes->insert(bytes->end(), chunk, chunk + read);
    // A short read is taken as the end; a stream that ends exactly on a chunk boundary needs one
    // more read that returns 0.
    if (read < sizeof chunk) return Ok;
  }
}

Status DecodeInto(const std::vector<std::uint8_t>& bytes, std::shared_ptr<ImageData>* out) {
  auto data = std::make_shared<ImageData>();
  const Status status = detail::Decode(bytes.data(), bytes.size(), data.get());
  // `out` changes only on success, so a failed decode leaves a new image's data_ null.
  if (status == Ok) *out = std::move(data);
  return status;
}

// The encoders, in the order GetImageEncoders lists them.
struct EncoderRow {
  CLSID clsid;
  GUID format;
  const wchar_t* name;
  const wchar_t* extensions;
  const wchar_t* description;
  const wchar_t* mime;
};
constexpr EncoderRow kEncoders[] = {
    {{0x557cf400, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}}, ImageFormatBMP,
     L"Built-in BMP Codec", L"*.BMP;*.DIB;*.RLE", L"BMP", L"image/bmp"},
    {{0x557cf401, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}}, ImageFormatJPEG,
     L"Built-in JPEG Codec", L"*.JPG;*.JPEG;*.JPE;*.JFIF", L"JPEG", L"image/jpeg"},
    {{0x557cf402, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}}, ImageFormatGIF,
     L"Built-in GIF Codec", L"*.GIF", L"GIF", L"image/gif"},
    {{0x557cf406, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}}, ImageFormatPNG,
     L"Built-in PNG Codec", L"*.PNG", L"PNG", L"image/png"},
};

// Counts the terminator: L"BMP" takes 4 wchar_t.
std::size_t TextBytes(const wchar_t* text) { return (std::wcslen(text) + 1) * sizeof(wchar_t); }

std::size_t EncoderBytes() {
  // The info array comes first, then every row's five strings, in the same order GetImageEncoders
  // places them.
  std::size_t size = sizeof(ImageCodecInfo) * std::size(kEncoders);
  for (const auto& row : kEncoders)
    size += TextBytes(row.name) + TextBytes(L"") + TextBytes(row.description) + TextBytes(row.extensions) +
            TextBytes(row.mime);
  return size;
}

const EncoderRow* FindEncoder(const CLSID* clsid) {
  if (!clsid) return nullptr;
  for (const auto& row : kEncoders)
    if (row.clsid == *clsid) return &row;
  return nullptr;
}

// The quality an encoder's parameters ask for (75 when none).
int QualityOf(const EncoderParameters* params) {
  if (!params) return 75;
  for (UINT i = 0; i < params->Count; ++i) {
    const EncoderParameter& p = params->Parameter[i];
    // The first LONG-typed quality parameter that has a value wins; every other parameter is
    // ignored.
    if (p.Guid == EncoderQuality && p.Type == EncoderParameterValueTypeLong && p.NumberOfValues >= 1 && p.Value)
      return static_cast<int>(*static_cast<const ULONG*>(p.Value));
  }
  return 75;
}

// Counts live start-ups; each token is the count just after its increment, and shutdown ignores
// the token.
std::atomic<int> g_starts{0};

// Drawing works on premultiplied copies of the pictures. Fresh buffers of several MiB for every
// call cost a page fault per 4 KiB each time, which dominated a circle crop of a large avatar, so
// each thread keeps one working buffer per role and reuses it; one that grew beyond 16 MiB is let
// go after the call.
enum ScratchRole { kScratchTarget = 0, kScratchSource = 1 };
// 4 Mi pixels of 4 bytes each is 16 MiB: a 2048 x 2048 target's buffer is kept, a 2049 x 2048 one
// is released.
constexpr std::size_t kScratchKeepPixels = 4u << 20;

std::vector<std::uint32_t>& ScratchBuffer(ScratchRole role) {
  // One vector per role and per thread, so concurrent drawing on different threads never shares a
  // buffer.
  thread_local std::vector<std::uint32_t> buffers[2];
  return buffers[role];
}

void TrimScratch() {
  for (ScratchRole role : {kScratchTarget, kScratchSource}) {
    std::vector<std::uint32_t>& b = ScratchBuffer(role);
    // Swapping with an empty vector gives the capacity back; clear would keep it.
    if (b.size() > kScratchKeepPixels) std::vector<std::uint32_t>().swap(b);
  }
}

// A cairo surface over the role's working buffer, holding a premultiplied copy of straight-alpha
// pixels; null when the buffer cannot grow. A picture with nothing in it yet (a new bitmap) needs
// no conversion: its copy is cleared, so a fill into it converts only on the way back.
cairo_surface_t* SurfaceFrom(ScratchRole role, const std::vector<std::uint32_t>& pixels, int width, int height) {
  std::vector<std::uint32_t>& buffer = ScratchBuffer(role);
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  try {
    // The buffer only grows, and a smaller picture uses its first `count` entries. Growing
    // reallocates, so no surface over this role's buffer may still exist.
    if (buffer.size() < count) buffer.resize(count);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  const std::uint32_t* from = pixels.data();
  // A zero pixel stays zero when premultiplied, so an empty picture is filled directly instead of
  // converted pixel by pixel.
  if (std::all_of(from, from + count, [](std::uint32_t p) { return p == 0; }))
    std::fill(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count), 0u);
  else
    png::PremultiplyPixels(from, buffer.data(), count);
  // The surface borrows the buffer without owning it; width x 4 is the packed row size of ARGB32.
  cairo_surface_t* surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(buffer.data()),
                                                                 CAIRO_FORMAT_ARGB32, width, height, width * 4);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  return surface;
}

void CopyBack(cairo_surface_t* surface, std::vector<std::uint32_t>& pixels, int width, int height) {
  // Flushing makes sure cairo's drawing has reached memory before the bytes are read.
  cairo_surface_flush(surface);
  const auto* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  // Rows are read by the surface's own stride and written packed, width values per row.
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    png::UnpremultiplyPixels(row, pixels.data() + static_cast<std::size_t>(y) * width, static_cast<std::size_t>(width));
  }
}

// Default and every mode not listed here map to bilinear filtering.
cairo_filter_t FilterOf(InterpolationMode mode) {
  switch (mode) {
    case InterpolationModeNearestNeighbor:
      return CAIRO_FILTER_NEAREST;
    case InterpolationModeHighQualityBilinear:
      return CAIRO_FILTER_GOOD;
    case InterpolationModeHighQuality:
    case InterpolationModeBicubic:
    case InterpolationModeHighQualityBicubic:
      return CAIRO_FILTER_BEST;
    default:
      return CAIRO_FILTER_BILINEAR;
  }
}

// The formats a bitmap can be created with and locked as.
bool SupportedLockFormat(PixelFormat format) {
  return format == PixelFormat32bppARGB || format == PixelFormat32bppPARGB || format == PixelFormat32bppRGB ||
         format == PixelFormat24bppRGB;
}

}  // namespace

// ---- start-up and encoders ----

Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput*) {
  if (!token || !input) return InvalidParameter;
  // Only version 1 of the start-up input is accepted.
  if (input->GdiplusVersion != 1) return UnsupportedGdiplusVersion;
  *token = static_cast<ULONG_PTR>(++g_starts);
  return Ok;
}

void GdiplusShutdown(ULONG_PTR) { --g_starts; }

Status GetImageEncodersSize(UINT* count, UINT* size) {
  if (!count || !size) return InvalidParameter;
  *count = static_cast<UINT>(std::size(kEncoders));
  *size = static_cast<UINT>(EncoderBytes());
  return Ok;
}

Status GetImageEncoders(UINT count, UINT size, ImageCodecInfo* encoders) {
  if (!encoders) return InvalidParameter;
  // Both values must equal what GetImageEncodersSize gave; otherwise nothing is written.
  if (count != std::size(kEncoders) || size != EncoderBytes()) return GenericError;
  // The strings start right after the info array, inside the same caller block whose size
  // EncoderBytes set.
  auto* text = reinterpret_cast<std::uint8_t*>(encoders + count);
  // Copies a string with its terminator, returns where it now lives in the caller's block, and
  // moves the write point past it.
  auto place = [&text](const wchar_t* value) {
    const std::size_t bytes = TextBytes(value);
    std::memcpy(text, value, bytes);
    const auto* placed = reinterpret_cast<const wchar_t*>(text);
    text += bytes;
    return placed;
  };
  // The order of the place calls must match the sum in EncoderBytes, or the strings would run past
  // the block.
  for (UINT i = 0; i < count; ++i) {
    const EncoderRow& row = kEncoders[i];
    ImageCodecInfo info{};
    info.Clsid = row.clsid;
    info.FormatID = row.format;
    info.CodecName = place(row.name);
    info.DllName = place(L"");
    info.FormatDescription = place(row.description);
    info.FilenameExtension = place(row.extensions);
    info.MimeType = place(row.mime);
    info.Flags = 0x10007;  // encoder, decoder, supports bitmaps, built in
    info.Version = 1;
    encoders[i] = info;
  }
  return Ok;
}

// ---- Image ----

Image::Image() = default;

Image::Image(const wchar_t* file, BOOL) {
  std::vector<std::uint8_t> bytes;
  Status status = ReadWholeFile(file, &bytes);
  // Decoding runs only when the read succeeded, so the first failure is the status kept.
  if (status == Ok) status = DecodeInto(bytes, &data_);
  lastStatus_ = status;
}

Image::Image(IStream* stream, BOOL) {
  std::vector<std::uint8_t> bytes;
  Status status = ReadWholeStream(stream, &bytes);
  if (status == Ok) status = DecodeInto(bytes, &data_);
  lastStatus_ = status;
}

Image* Image::FromFile(const wchar_t* file, BOOL icm) { return new (std::nothrow) Image(file, icm); }
Image* Image::FromStream(IStream* stream, BOOL icm) { return new (std::nothrow) Image(stream, icm); }

Image::~Image() = default;

Status Image::SetStatus(Status status) const { return lastStatus_ = status; }

Status Image::GetLastStatus() const {
  const Status status = lastStatus_;
  // As in GDI+, reading the status of a working object resets it; a broken one stays broken.
  if (data_) lastStatus_ = Ok;
  return status;
}

UINT Image::GetWidth() const { return data_ ? static_cast<UINT>(data_->width) : 0; }
UINT Image::GetHeight() const { return data_ ? static_cast<UINT>(data_->height) : 0; }
// A broken image reports 0 for size and format.
PixelFormat Image::GetPixelFormat() const { return data_ ? data_->format : 0; }

Status Image::GetRawFormat(GUID* format) const {
  if (!data_ || !format) return SetStatus(InvalidParameter);
  *format = data_->rawFormat;
  return Ok;
}

UINT Image::GetFrameDimensionsCount() const { return data_ ? 1 : 0; }

Status Image::GetFrameDimensionsList(GUID* dimensions, UINT count) const {
  if (!data_ || !dimensions || count != 1) return SetStatus(InvalidParameter);
  // There is one dimension: Time for an animated image, Page otherwise.
  dimensions[0] = data_->animated ? FrameDimensionTime : FrameDimensionPage;
  return Ok;
}

UINT Image::GetFrameCount(const GUID* dimension) const {
  if (!data_ || !dimension) return 0;
  const GUID own = data_->animated ? FrameDimensionTime : FrameDimensionPage;
  // An animated three-frame image answers 3 for FrameDimensionTime and 0 for FrameDimensionPage.
  return *dimension == own ? static_cast<UINT>(data_->frames.size()) : 0;
}

Status Image::SelectActiveFrame(const GUID* dimension, UINT index) {
  if (!data_ || !dimension) return SetStatus(InvalidParameter);
  if (GetFrameCount(dimension) == 0 || index >= data_->frames.size()) return SetStatus(InvalidParameter);
  // frame_ picks the frame that GetPixel, SetPixel, LockBits, Save, drawing and TextureBrush use.
  frame_ = index;
  return Ok;
}

UINT Image::GetPropertyItemSize(PROPID id) const {
  if (!data_) return 0;
  // One 4-byte delay per frame follows the header: 3 frames need sizeof(PropertyItem) + 12.
  if (id == PropertyTagFrameDelay && data_->animated)
    return static_cast<UINT>(sizeof(PropertyItem) + data_->delays.size() * sizeof(LONG));
  // The loop count is offered only when the decoder knew it (non-negative).
  if (id == PropertyTagLoopCount && data_->animated && data_->loopCount >= 0)
    return static_cast<UINT>(sizeof(PropertyItem) + sizeof(SHORT));
  return 0;
}

Status Image::GetPropertyItem(PROPID id, UINT size, PropertyItem* item) const {
  if (!data_ || !item) return SetStatus(InvalidParameter);
  const UINT needed = GetPropertyItemSize(id);
  if (needed == 0) return SetStatus(PropertyNotFound);
  // The size must match exactly, not just be large enough.
  if (size != needed) return SetStatus(InvalidParameter);
  item->id = id;
  // The value lives just past the header, inside the block whose size was checked above.
  item->value = item + 1;
  if (id == PropertyTagFrameDelay) {
    item->type = PropertyTagTypeLong;
    item->length = static_cast<ULONG>(data_->delays.size() * sizeof(LONG));
    std::memcpy(item->value, data_->delays.data(), item->length);
  } else {
    item->type = PropertyTagTypeShort;
    item->length = sizeof(SHORT);
    // Narrowed to SHORT, the type the item declares.
    const auto loops = static_cast<SHORT>(data_->loopCount);
    std::memcpy(item->value, &loops, sizeof loops);
  }
  return Ok;
}

Status Image::Save(const wchar_t* file, const CLSID* encoder, const EncoderParameters* params) {
  if (!data_ || !file) return SetStatus(InvalidParameter);
  const EncoderRow* row = FindEncoder(encoder);
  // Only the CLSIDs in kEncoders are accepted.
  if (!row) return SetStatus(InvalidParameter);
  std::vector<std::uint8_t> bytes;
  // Only the active frame is encoded.
  Status status = detail::Encode(*data_, frame_, row->format, QualityOf(params), &bytes);
  if (status == Ok) status = WriteWholeFile(file, bytes);
  return SetStatus(status);
}

Status Image::Save(IStream* stream, const CLSID* encoder, const EncoderParameters* params) {
  if (!data_ || !stream) return SetStatus(InvalidParameter);
  const EncoderRow* row = FindEncoder(encoder);
  if (!row) return SetStatus(InvalidParameter);
  std::vector<std::uint8_t> bytes;
  Status status = detail::Encode(*data_, frame_, row->format, QualityOf(params), &bytes);
  if (status == Ok) {
    ULONG written = 0;
    // The whole encoded buffer goes in one Write; a partial write counts as failure.
    if (FAILED(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written)) || written != bytes.size())
      status = Win32Error;
  }
  return SetStatus(status);
}

// ---- Bitmap ----

struct Bitmap::Lock {
  Rect rect;
  UINT flags = 0;
  PixelFormat format = 0;
  std::vector<std::uint8_t> buffer;  // ours, unless the caller gave its own
};

Bitmap::Bitmap(const wchar_t* file, BOOL icm) : Image(file, icm) {}
Bitmap::Bitmap(IStream* stream, BOOL icm) : Image(stream, icm) {}

Bitmap::Bitmap(INT width, INT height, PixelFormat format) {
  if (width <= 0 || height <= 0 || !SupportedLockFormat(format)) {
    lastStatus_ = InvalidParameter;
    return;
  }
  // Computed in 64 bits so the product cannot overflow: 100 x 50 x 4 = 20000 bytes.
  const std::uint64_t bytes = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4;
  if (bytes > detail::kMaxBitmapBytes) {
    lastStatus_ = OutOfMemory;
    return;
  }
  try {
    auto data = std::make_shared<ImageData>();
    data->width = width;
    data->height = height;
    data->format = format;
    // Formats without alpha start opaque black; the ARGB formats start fully transparent.
    const std::uint32_t blank = (format == PixelFormat32bppRGB || format == PixelFormat24bppRGB) ? 0xFF000000u : 0;
    data->frames.emplace_back(static_cast<std::size_t>(width) * height, blank);
    data_ = std::move(data);
  } catch (const std::bad_alloc&) {
    lastStatus_ = OutOfMemory;
  }
}

Bitmap::~Bitmap() = default;

Bitmap* Bitmap::FromFile(const wchar_t* file, BOOL icm) { return new (std::nothrow) Bitmap(file, icm); }
Bitmap* Bitmap::FromStream(IStream* stream, BOOL icm) { return new (std::nothrow) Bitmap(stream, icm); }

Bitmap* Bitmap::FromHBITMAP(HBITMAP handle, HPALETTE) {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
  if (!platform::gdi::ReadBitmapPixels(handle, &width, &height, &pixels)) {
    auto* broken = new (std::nothrow) Bitmap(0, 0);
    return broken;  // reports InvalidParameter
  }
  auto* bitmap = new (std::nothrow) Bitmap(width, height, PixelFormat32bppRGB);
  // The new bitmap has width x height pixels, the count ReadBitmapPixels returns, so its frame is
  // replaced whole.
  if (bitmap && bitmap->data_) bitmap->data_->frames[0] = std::move(pixels);
  return bitmap;
}

Status Bitmap::LockBits(const Rect* rect, UINT flags, PixelFormat format, BitmapData* data) {
  if (!data_ || !data) return SetStatus(InvalidParameter);
  // Only one lock per bitmap at a time.
  if (lock_) return SetStatus(WrongState);
  if (!SupportedLockFormat(format) || (flags & (ImageLockModeRead | ImageLockModeWrite)) == 0)
    return SetStatus(InvalidParameter);
  const Rect area = rect ? *rect : Rect(0, 0, data_->width, data_->height);
  // Width and height are compared with the room left, not X + Width, so large values cannot
  // overflow: 100 wide, X 90, Width 20 fails because 20 > 10.
  if (area.X < 0 || area.Y < 0 || area.Width <= 0 || area.Height <= 0 || area.Width > data_->width - area.X ||
      area.Height > data_->height - area.Y)
    return SetStatus(InvalidParameter);
  const UINT bpp = GetPixelFormatSize(format);
  auto lock = std::make_unique<Lock>();
  lock->rect = area;
  lock->flags = flags;
  lock->format = format;
  std::uint8_t* scan0 = nullptr;
  INT stride = 0;
  if (flags & ImageLockModeUserInputBuf) {
    const std::int64_t rowBytes = static_cast<std::int64_t>(area.Width) * bpp / 8;
    // Comparing the absolute stride lets a negative stride, with rows going upward, pass.
    if (!data->Scan0 || std::abs(static_cast<std::int64_t>(data->Stride)) < rowBytes) return SetStatus(InvalidParameter);
    scan0 = static_cast<std::uint8_t*>(data->Scan0);
    stride = data->Stride;
  } else {
    // Rows are rounded up to multiples of 4 bytes: 5 pixels at 24 bits are 120 bits, (120 + 31) /
    // 32 = 4 words, so 16 bytes.
    stride = static_cast<INT>(((static_cast<std::int64_t>(area.Width) * bpp + 31) / 32) * 4);
    try {
      // Zero-filled, so a write-only lock shows the caller zeros.
      lock->buffer.assign(static_cast<std::size_t>(stride) * area.Height, 0);
    } catch (const std::bad_alloc&) {
      return SetStatus(OutOfMemory);
    }
    scan0 = lock->buffer.data();
  }
  // Without the read flag nothing is copied in, and a caller's own buffer keeps its contents.
  if (flags & ImageLockModeRead) {
    const auto& pixels = data_->frames[frame_];
    for (INT y = 0; y < area.Height; ++y) {
      std::uint8_t* row = scan0 + static_cast<std::ptrdiff_t>(y) * stride;
      for (INT x = 0; x < area.Width; ++x) {
        const std::uint32_t p = pixels[static_cast<std::size_t>(area.Y + y) * data_->width + area.X + x];
        // 24-bit output takes the three low bytes in blue, green, red order and drops alpha.
        if (format == PixelFormat24bppRGB) {
          row[x * 3] = static_cast<std::uint8_t>(p);
          row[x * 3 + 1] = static_cast<std::uint8_t>(p >> 8);
          row[x * 3 + 2] = static_cast<std::uint8_t>(p >> 16);
        } else {
          const std::uint32_t value = format == PixelFormat32bppPARGB ? detail::Premultiply(p)
                                      : format == PixelFormat32bppRGB ? (p | 0xFF000000u)
                                                                      : p;
          std::memcpy(row + x * 4, &value, 4);
        }
      }
    }
  }
  data->Width = static_cast<UINT>(area.Width);
  data->Height = static_cast<UINT>(area.Height);
  data->Stride = stride;
  data->PixelFormat = format;
  data->Scan0 = scan0;
  data->Reserved = 0;
  // The lock is stored only after every check passed, so an earlier failure leaves the bitmap
  // unlocked.
  lock_ = std::move(lock);
  return Ok;
}

Status Bitmap::UnlockBits(BitmapData* data) {
  if (!data_ || !data || !lock_) return SetStatus(WrongState);
  const Lock& lock = *lock_;
  // A read-only lock writes nothing back.
  if (lock.flags & ImageLockModeWrite) {
    auto& pixels = data_->frames[frame_];
    // Scan0 and Stride come from the BitmapData passed now, not the stored lock, so the caller
    // must hand back the structure LockBits filled.
    const auto* scan0 = static_cast<const std::uint8_t*>(data->Scan0);
    // This return leaves the lock held.
    if (!scan0) return SetStatus(InvalidParameter);
    for (INT y = 0; y < lock.rect.Height; ++y) {
      const std::uint8_t* row = scan0 + static_cast<std::ptrdiff_t>(y) * data->Stride;
      for (INT x = 0; x < lock.rect.Width; ++x) {
        std::uint32_t value = 0;
        if (lock.format == PixelFormat24bppRGB) {
          // 24-bit pixels come back opaque.
          value = 0xFF000000u | (std::uint32_t{row[x * 3 + 2]} << 16) | (std::uint32_t{row[x * 3 + 1]} << 8) | row[x * 3];
        } else {
          std::memcpy(&value, row + x * 4, 4);
          if (lock.format == PixelFormat32bppPARGB) value = detail::Unpremultiply(value);
          if (lock.format == PixelFormat32bppRGB) value |= 0xFF000000u;
        }
        pixels[static_cast<std::size_t>(lock.rect.Y + y) * data_->width + lock.rect.X + x] = value;
      }
    }
  }
  // Released after the copy-back, for every lock mode.
  lock_.reset();
  return Ok;
}

Status Bitmap::GetPixel(INT x, INT y, Color* color) const {
  if (!data_ || !color || x < 0 || y < 0 || x >= data_->width || y >= data_->height) return SetStatus(InvalidParameter);
  // The stored straight-alpha value goes out unchanged.
  color->SetValue(data_->frames[frame_][static_cast<std::size_t>(y) * data_->width + x]);
  return Ok;
}

Status Bitmap::SetPixel(INT x, INT y, const Color& color) {
  if (!data_ || x < 0 || y < 0 || x >= data_->width || y >= data_->height) return SetStatus(InvalidParameter);
  // Refused while the bitmap is locked, so it cannot interfere with UnlockBits writing back;
  // GetPixel has no such check.
  if (lock_) return SetStatus(WrongState);
  data_->frames[frame_][static_cast<std::size_t>(y) * data_->width + x] = color.GetValue();
  return Ok;
}

// ---- brushes ----

_cairo_pattern* SolidBrush::CreatePattern() const {
  // Straight-alpha components; cairo premultiplies a colour source itself.
  return cairo_pattern_create_rgba(color_.GetR() / 255.0, color_.GetG() / 255.0, color_.GetB() / 255.0,
                                   color_.GetA() / 255.0);
}

TextureBrush::TextureBrush(Image* image, WrapMode wrapMode) : wrap_(wrapMode) {
  if (!image || !image->data_) {
    lastStatus_ = InvalidParameter;
    return;
  }
  width_ = image->data_->width;
  height_ = image->data_->height;
  const auto& pixels = image->data_->frames[image->frame_];
  premultiplied_.resize(pixels.size());
  // The brush takes a premultiplied copy of the active frame now, so later changes to the image do
  // not reach it.
  png::PremultiplyPixels(pixels.data(), premultiplied_.data(), pixels.size());
}

TextureBrush::~TextureBrush() = default;

Status TextureBrush::SetWrapMode(WrapMode mode) {
  // The accepted range runs from WrapModeTile to WrapModeClamp.
  if (mode < WrapModeTile || mode > WrapModeClamp) return lastStatus_ = InvalidParameter;
  wrap_ = mode;
  return Ok;
}

Status TextureBrush::ResetTransform() {
  // cairo's matrix order: xx, yx, xy, yy, x0, y0.
  const double identity[6] = {1, 0, 0, 1, 0, 0};
  std::copy(std::begin(identity), std::end(identity), matrix_);
  return Ok;
}

Status TextureBrush::ScaleTransform(REAL sx, REAL sy) {
  // Prepended, as GDI+ does by default: the scale acts in texture space.
  matrix_[0] *= sx;
  // Scaling the linear part's columns leaves the offset alone: from identity, ScaleTransform(2, 3)
  // gives xx 2 and yy 3.
  matrix_[1] *= sx;
  matrix_[2] *= sy;
  matrix_[3] *= sy;
  return Ok;
}

Status TextureBrush::TranslateTransform(REAL dx, REAL dy) {
  // The offset passes through the current linear part, so after a scale of 2 a
  // TranslateTransform(5, 0) moves x0 by 10.
  matrix_[4] += matrix_[0] * dx + matrix_[2] * dy;
  matrix_[5] += matrix_[1] * dx + matrix_[3] * dy;
  return Ok;
}

_cairo_pattern* TextureBrush::CreatePattern() const {
  if (premultiplied_.empty()) return nullptr;
  // cairo only reads a source surface; the pattern is destroyed before the brush.
  auto* pixels = reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(premultiplied_.data()));
  // The surface borrows the brush's buffer; nothing here copies it.
  cairo_surface_t* surface = cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, width_, height_, width_ * 4);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  cairo_pattern_t* pattern = cairo_pattern_create_for_surface(surface);
  // The pattern holds its own reference to the surface, so dropping this one leaves it alive for
  // the pattern.
  cairo_surface_destroy(surface);
  // Clamp: nothing beyond the texture; the tiling modes repeat or mirror it.
  cairo_pattern_set_extend(pattern, wrap_ == WrapModeClamp  ? CAIRO_EXTEND_NONE
                                    : wrap_ == WrapModeTile ? CAIRO_EXTEND_REPEAT
                                                            : CAIRO_EXTEND_REFLECT);
  cairo_matrix_t toPage;
  cairo_matrix_init(&toPage, matrix_[0], matrix_[1], matrix_[2], matrix_[3], matrix_[4], matrix_[5]);
  // A matrix that cannot be inverted, such as a scale of 0, gives no pattern, and Fill reports
  // InvalidParameter.
  if (cairo_matrix_invert(&toPage) != CAIRO_STATUS_SUCCESS) {
    cairo_pattern_destroy(pattern);
    return nullptr;
  }
  cairo_pattern_set_matrix(pattern, &toPage);  // cairo maps the page into the pattern
  return pattern;
}

// ---- Graphics ----

Graphics::Graphics(Image* image) : target_(image) {
  // Only a Bitmap with data can be a target; a null target_ makes every drawing call fail.
  if (!image || !image->data_ || !dynamic_cast<Bitmap*>(image)) {
    target_ = nullptr;
    lastStatus_ = InvalidParameter;
  }
}

Graphics* Graphics::FromImage(Image* image) { return new (std::nothrow) Graphics(image); }
Graphics::~Graphics() = default;

Status Graphics::SetSmoothingMode(SmoothingMode mode) {
  if (mode < SmoothingModeDefault || mode > SmoothingModeAntiAlias) return SetStatus(InvalidParameter);
  smoothing_ = mode;
  return Ok;
}

Status Graphics::SetInterpolationMode(InterpolationMode mode) {
  if (mode < InterpolationModeDefault || mode > InterpolationModeHighQualityBicubic) return SetStatus(InvalidParameter);
  interpolation_ = mode;
  return Ok;
}

Status Graphics::Clear(const Color& color) {
  if (!target_) return SetStatus(InvalidParameter);
  auto& pixels = target_->data_->frames[target_->frame_];
  // Writes the raw value over every pixel of the active frame, with no blending.
  std::fill(pixels.begin(), pixels.end(), color.GetValue());
  return Ok;
}

Status Graphics::Fill(const Brush* brush, bool ellipse, double x, double y, double w, double h) {
  if (!target_ || !brush) return SetStatus(InvalidParameter);
  // An empty or negative size draws nothing and still answers Ok.
  if (w <= 0 || h <= 0) return Ok;
  _cairo_pattern* pattern = brush->CreatePattern();
  if (!pattern) return SetStatus(InvalidParameter);
  ImageData& data = *target_->data_;
  cairo_surface_t* surface = SurfaceFrom(kScratchTarget, data.frames[target_->frame_], data.width, data.height);
  if (!surface) {
    cairo_pattern_destroy(pattern);
    TrimScratch();
    return SetStatus(OutOfMemory);
  }
  cairo_t* cr = cairo_create(surface);
  // Default and the other modes draw without antialiasing.
  const bool smooth = smoothing_ == SmoothingModeAntiAlias || smoothing_ == SmoothingModeHighQuality;
  cairo_set_antialias(cr, smooth ? CAIRO_ANTIALIAS_GOOD : CAIRO_ANTIALIAS_NONE);
  if (ellipse) {
    // The arc is built in a scaled unit-circle space, and cairo keeps a path in device space, so
    // restoring the matrix keeps the ellipse while the brush's pattern, set afterwards, is placed
    // in page units.
    cairo_save(cr);
    cairo_translate(cr, x + w / 2, y + h / 2);
    cairo_scale(cr, w / 2, h / 2);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_restore(cr);
  } else {
    cairo_rectangle(cr, x, y, w, h);
  }
  cairo_set_source(cr, pattern);
  // Filling uses cairo's default OVER operator on the premultiplied copy, so translucent brushes
  // blend with what is there.
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_pattern_destroy(pattern);
  // The whole target is unpremultiplied back into the frame, not only the filled area.
  CopyBack(surface, data.frames[target_->frame_], data.width, data.height);
  cairo_surface_destroy(surface);
  // Trims after every call so oversized scratch buffers do not outlive it.
  TrimScratch();
  return Ok;
}

Status Graphics::FillEllipse(const Brush* brush, INT x, INT y, INT width, INT height) {
  return Fill(brush, true, x, y, width, height);
}
Status Graphics::FillEllipse(const Brush* brush, REAL x, REAL y, REAL width, REAL height) {
  return Fill(brush, true, x, y, width, height);
}
Status Graphics::FillRectangle(const Brush* brush, INT x, INT y, INT width, INT height) {
  return Fill(brush, false, x, y, width, height);
}

Status Graphics::DrawImage(Image* image, INT x, INT y) {
  if (!image || !image->data_) return SetStatus(InvalidParameter);
  // Draws at the image's own size.
  return DrawImage(image, x, y, image->data_->width, image->data_->height);
}

Status Graphics::DrawImage(Image* image, const Rect& rect) { return DrawImage(image, rect.X, rect.Y, rect.Width, rect.Height); }

Status Graphics::DrawImage(Image* image, INT x, INT y, INT width, INT height) {
  if (!target_ || !image || !image->data_) return SetStatus(InvalidParameter);
  if (width <= 0 || height <= 0) return Ok;
  const ImageData& source = *image->data_;
  // The source uses its own role, so creating the target's surface cannot reallocate the buffer
  // under it.
  cairo_surface_t* from = SurfaceFrom(kScratchSource, source.frames[image->frame_], source.width, source.height);
  ImageData& data = *target_->data_;
  cairo_surface_t* surface =
      from ? SurfaceFrom(kScratchTarget, data.frames[target_->frame_], data.width, data.height) : nullptr;
  if (!surface) {
    if (from) cairo_surface_destroy(from);
    TrimScratch();
    return SetStatus(OutOfMemory);
  }
  cairo_t* cr = cairo_create(surface);
  cairo_rectangle(cr, x, y, width, height);
  // The clip keeps the paint inside the destination rectangle, since PAD extends the source
  // without end.
  cairo_clip(cr);
  cairo_translate(cr, x, y);
  // Maps source pixels onto the rectangle: a 200 x 100 source drawn at 50 x 50 is scaled by 0.25
  // and 0.5.
  cairo_scale(cr, static_cast<double>(width) / source.width, static_cast<double>(height) / source.height);
  cairo_set_source_surface(cr, from, 0, 0);
  // The edge pixels reach the rectangle's edges instead of fading out.
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(cairo_get_source(cr), FilterOf(interpolation_));
  cairo_paint(cr);
  cairo_destroy(cr);
  CopyBack(surface, data.frames[target_->frame_], data.width, data.height);
  cairo_surface_destroy(surface);
  // The source surface is destroyed last, after the target has been copied back.
  cairo_surface_destroy(from);
  TrimScratch();
  return Ok;
}

}  // namespace Gdiplus
