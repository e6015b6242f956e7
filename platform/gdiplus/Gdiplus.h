#pragma once
// GDI+: the part of it the program uses, over cairo, libpng, libjpeg and giflib.
//
// Images come from files, streams (core/Stream.h), bitmap handles (Gdi.h) and pixels; PNG, JPEG,
// GIF (every frame, with its delays as property 0x5100) and BMP decode; the same four encode,
// chosen by their encoder CLSID, JPEG with EncoderQuality. A bitmap's pixels are reached with
// LockBits/UnlockBits in 32bppARGB, 32bppPARGB, 32bppRGB or 24bppRGB, converted on the way
// (straight alpha inside, premultiplied on request). Graphics draws into a bitmap: clear, filled
// ellipses and rectangles with a solid or texture brush (anti-aliased on request), images
// scaled into a rectangle with the interpolation asked.
//
// Limits: a decoded image is at most 8192 x 8192 and all its frames together at most 64 MiB
// (larger ones give OutOfMemory); a new bitmap at most 256 MiB of pixels. Everything outside
// what is listed here is not done (paths, fonts, text, regions, metafiles, colour management).
//
// As in GDI+, constructors do not throw: an object that could not be made reports it with
// GetLastStatus and does nothing else.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/core/Com.h"
#include "platform/core/Stream.h"
#include "platform/core/WinTypes.h"
#include "platform/gdiplus/Gdi.h"

struct _cairo_pattern;

namespace Gdiplus {

using REAL = float;
using ARGB = std::uint32_t;
using PROPID = ULONG;
using PixelFormat = INT;

enum Status {
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  OutOfMemory = 3,
  ObjectBusy = 4,
  InsufficientBuffer = 5,
  NotImplemented = 6,
  Win32Error = 7,
  WrongState = 8,
  Aborted = 9,
  FileNotFound = 10,
  ValueOverflow = 11,
  AccessDenied = 12,
  UnknownImageFormat = 13,
  UnsupportedGdiplusVersion = 17,
  GdiplusNotInitialized = 18,
  PropertyNotFound = 19,
  PropertyNotSupported = 20,
};

// Pixel format codes: bits per pixel in bits 8..15.
constexpr PixelFormat PixelFormat8bppIndexed = 0x00030803;
constexpr PixelFormat PixelFormat24bppRGB = 0x00021808;
constexpr PixelFormat PixelFormat32bppRGB = 0x00022009;
constexpr PixelFormat PixelFormat32bppARGB = 0x0026200A;
constexpr PixelFormat PixelFormat32bppPARGB = 0x000E200B;
inline constexpr UINT GetPixelFormatSize(PixelFormat format) { return (static_cast<UINT>(format) >> 8) & 0xFF; }

enum ImageLockMode { ImageLockModeRead = 1, ImageLockModeWrite = 2, ImageLockModeUserInputBuf = 4 };

enum SmoothingMode {
  SmoothingModeInvalid = -1,
  SmoothingModeDefault = 0,
  SmoothingModeHighSpeed = 1,
  SmoothingModeHighQuality = 2,
  SmoothingModeNone = 3,
  SmoothingModeAntiAlias = 4,
};

enum InterpolationMode {
  InterpolationModeInvalid = -1,
  InterpolationModeDefault = 0,
  InterpolationModeLowQuality = 1,
  InterpolationModeHighQuality = 2,
  InterpolationModeBilinear = 3,
  InterpolationModeBicubic = 4,
  InterpolationModeNearestNeighbor = 5,
  InterpolationModeHighQualityBilinear = 6,
  InterpolationModeHighQualityBicubic = 7,
};

enum WrapMode { WrapModeTile = 0, WrapModeTileFlipX = 1, WrapModeTileFlipY = 2, WrapModeTileFlipXY = 3, WrapModeClamp = 4 };

struct Rect {
  INT X = 0, Y = 0, Width = 0, Height = 0;
  Rect() = default;
  Rect(INT x, INT y, INT width, INT height) : X(x), Y(y), Width(width), Height(height) {}
};

struct RectF {
  REAL X = 0, Y = 0, Width = 0, Height = 0;
  RectF() = default;
  RectF(REAL x, REAL y, REAL width, REAL height) : X(x), Y(y), Width(width), Height(height) {}
};

class Color {
 public:
  Color() = default;
  explicit Color(ARGB argb) : argb_(argb) {}
  Color(BYTE r, BYTE g, BYTE b) : argb_(MakeARGB(255, r, g, b)) {}
  Color(BYTE a, BYTE r, BYTE g, BYTE b) : argb_(MakeARGB(a, r, g, b)) {}
  static ARGB MakeARGB(BYTE a, BYTE r, BYTE g, BYTE b) {
    return (ARGB{a} << 24) | (ARGB{r} << 16) | (ARGB{g} << 8) | ARGB{b};
  }
  ARGB GetValue() const { return argb_; }
  void SetValue(ARGB argb) { argb_ = argb; }
  BYTE GetA() const { return static_cast<BYTE>(argb_ >> 24); }
  BYTE GetR() const { return static_cast<BYTE>(argb_ >> 16); }
  BYTE GetG() const { return static_cast<BYTE>(argb_ >> 8); }
  BYTE GetB() const { return static_cast<BYTE>(argb_); }

 private:
  ARGB argb_ = 0xFF000000u;
};

// A locked rectangle: Stride bytes a row (a multiple of 4), rows top-down from Scan0.
struct BitmapData {
  UINT Width = 0;
  UINT Height = 0;
  INT Stride = 0;
  Gdiplus::PixelFormat PixelFormat = 0;
  void* Scan0 = nullptr;
  UINT_PTR Reserved = 0;
};

// One property of an image: `value` points into the same buffer, `length` bytes.
struct PropertyItem {
  PROPID id = 0;
  ULONG length = 0;
  WORD type = 0;
  void* value = nullptr;
};
constexpr PROPID PropertyTagFrameDelay = 0x5100;  // LONG per frame, hundredths of a second
constexpr PROPID PropertyTagLoopCount = 0x5101;   // SHORT, 0 = for ever
constexpr WORD PropertyTagTypeShort = 3;
constexpr WORD PropertyTagTypeLong = 4;

// Frame dimensions: GIF frames run in time; every other image has one page.
inline constexpr GUID FrameDimensionTime = {0x6aedbd6d, 0x3fb5, 0x418a, {0x83, 0xa6, 0x7f, 0x45, 0x22, 0x9d, 0xc8, 0x72}};
inline constexpr GUID FrameDimensionPage = {0x7462dc86, 0x6180, 0x4c7e, {0x8e, 0x3f, 0xee, 0x73, 0x33, 0xa7, 0xa4, 0x83}};

// Image file formats (Image::GetRawFormat).
inline constexpr GUID ImageFormatBMP = {0xb96b3cab, 0x0728, 0x11d3, {0x9d, 0x7b, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
inline constexpr GUID ImageFormatJPEG = {0xb96b3cae, 0x0728, 0x11d3, {0x9d, 0x7b, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
inline constexpr GUID ImageFormatPNG = {0xb96b3caf, 0x0728, 0x11d3, {0x9d, 0x7b, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
inline constexpr GUID ImageFormatGIF = {0xb96b3cb0, 0x0728, 0x11d3, {0x9d, 0x7b, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
inline constexpr GUID ImageFormatMemoryBMP = {0xb96b3caa, 0x0728, 0x11d3, {0x9d, 0x7b, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};

// Encoder parameters: EncoderQuality takes one LONG, 0..100 (JPEG; the others ignore it).
inline constexpr GUID EncoderQuality = {0x1d5be4b5, 0xfa4a, 0x452d, {0x9c, 0xdd, 0x5d, 0xb3, 0x51, 0x05, 0xe7, 0xeb}};
constexpr ULONG EncoderParameterValueTypeLong = 4;
struct EncoderParameter {
  GUID Guid{};
  ULONG NumberOfValues = 0;
  ULONG Type = 0;
  void* Value = nullptr;
};
struct EncoderParameters {
  UINT Count = 0;
  EncoderParameter Parameter[1];
};

// One installed codec. The texts point into the buffer GetImageEncoders filled.
struct ImageCodecInfo {
  CLSID Clsid{};
  GUID FormatID{};
  const wchar_t* CodecName = nullptr;
  const wchar_t* DllName = nullptr;
  const wchar_t* FormatDescription = nullptr;
  const wchar_t* FilenameExtension = nullptr;
  const wchar_t* MimeType = nullptr;
  DWORD Flags = 0;
  DWORD Version = 0;
  DWORD SigCount = 0;
  DWORD SigSize = 0;
  const BYTE* SigPattern = nullptr;
  const BYTE* SigMask = nullptr;
};
// The encoders: count and the bytes GetImageEncoders needs for them and their texts.
Status GetImageEncodersSize(UINT* count, UINT* size);
// Fills `encoders` (`size` bytes, as GetImageEncodersSize said); a count or size that differs
// from what GetImageEncodersSize said is GenericError.
Status GetImageEncoders(UINT count, UINT size, ImageCodecInfo* encoders);

struct GdiplusStartupInput {
  UINT GdiplusVersion = 1;
  void* DebugEventCallback = nullptr;
  BOOL SuppressBackgroundThread = FALSE;
  BOOL SuppressExternalCodecs = FALSE;
};
struct GdiplusStartupOutput {
  void* NotificationHook = nullptr;
  void* NotificationUnhook = nullptr;
};
// Counts starts and shutdowns; the library needs neither to work.
Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output);
void GdiplusShutdown(ULONG_PTR token);

namespace detail {
struct ImageData;
}

class Graphics;

class Image {
 public:
  // Decodes a file (a Windows path) or the rest of a stream; the result may carry a failure.
  Image(const wchar_t* file, BOOL useEmbeddedColorManagement = FALSE);
  Image(IStream* stream, BOOL useEmbeddedColorManagement = FALSE);
  static Image* FromFile(const wchar_t* file, BOOL useEmbeddedColorManagement = FALSE);
  static Image* FromStream(IStream* stream, BOOL useEmbeddedColorManagement = FALSE);
  virtual ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  Status GetLastStatus() const;
  UINT GetWidth() const;
  UINT GetHeight() const;
  Gdiplus::PixelFormat GetPixelFormat() const;
  Status GetRawFormat(GUID* format) const;

  UINT GetFrameDimensionsCount() const;
  Status GetFrameDimensionsList(GUID* dimensions, UINT count) const;
  // Frames in that dimension (0 for a dimension the image does not have).
  UINT GetFrameCount(const GUID* dimension) const;
  // Makes frame `index` the one read, drawn, locked and saved.
  Status SelectActiveFrame(const GUID* dimension, UINT index);

  // Bytes of the property with its value (0 when absent), and the property itself.
  UINT GetPropertyItemSize(PROPID id) const;
  Status GetPropertyItem(PROPID id, UINT size, PropertyItem* item) const;

  // Encodes the active frame with the encoder of that CLSID (GetImageEncoders).
  Status Save(const wchar_t* file, const CLSID* encoder, const EncoderParameters* params = nullptr);
  Status Save(IStream* stream, const CLSID* encoder, const EncoderParameters* params = nullptr);

 protected:
  Image();
  Status SetStatus(Status status) const;
  std::shared_ptr<detail::ImageData> data_;
  UINT frame_ = 0;
  mutable Status lastStatus_ = Ok;
  friend class Graphics;
  friend class TextureBrush;
  friend class Bitmap;
};

class Bitmap : public Image {
 public:
  Bitmap(const wchar_t* file, BOOL useEmbeddedColorManagement = FALSE);
  Bitmap(IStream* stream, BOOL useEmbeddedColorManagement = FALSE);
  // A new transparent bitmap.
  Bitmap(INT width, INT height, Gdiplus::PixelFormat format = PixelFormat32bppARGB);
  static Bitmap* FromFile(const wchar_t* file, BOOL useEmbeddedColorManagement = FALSE);
  static Bitmap* FromStream(IStream* stream, BOOL useEmbeddedColorManagement = FALSE);
  // A copy of a bitmap handle's pixels (the palette is not used: handles are 24 or 32 bits).
  static Bitmap* FromHBITMAP(HBITMAP bitmap, HPALETTE palette);

  // Locks a rectangle of the active frame in a format. With ImageLockModeUserInputBuf the
  // caller's Scan0 and Stride are used. One lock at a time (WrongState otherwise).
  Status LockBits(const Rect* rect, UINT flags, Gdiplus::PixelFormat format, BitmapData* data);
  // Writes a write lock back (converted to the bitmap's pixels) and ends the lock.
  Status UnlockBits(BitmapData* data);
  Status GetPixel(INT x, INT y, Color* color) const;
  Status SetPixel(INT x, INT y, const Color& color);

 private:
  struct Lock;
  std::unique_ptr<Lock> lock_;

 public:
  ~Bitmap() override;
};

class Brush {
 public:
  virtual ~Brush() = default;
  Status GetLastStatus() const { return lastStatus_; }

 protected:
  friend class Graphics;
  // A new cairo pattern (the caller destroys it), null when the brush cannot paint. It may read
  // the brush's own pixels: destroy it before the brush.
  virtual _cairo_pattern* CreatePattern() const = 0;
  mutable Status lastStatus_ = Ok;
};

class SolidBrush : public Brush {
 public:
  explicit SolidBrush(const Color& color) : color_(color) {}
  Status SetColor(const Color& color) {
    color_ = color;
    return Ok;
  }

 protected:
  _cairo_pattern* CreatePattern() const override;

 private:
  Color color_;
};

// The image's active frame as it is when the brush is made, placed by the brush transform.
class TextureBrush : public Brush {
 public:
  TextureBrush(Image* image, WrapMode wrapMode = WrapModeTile);
  ~TextureBrush() override;
  Status SetWrapMode(WrapMode mode);
  WrapMode GetWrapMode() const { return wrap_; }
  Status ResetTransform();
  // Appends a scale / translation to the transform (texture space to the page).
  Status ScaleTransform(REAL sx, REAL sy);
  Status TranslateTransform(REAL dx, REAL dy);

 protected:
  _cairo_pattern* CreatePattern() const override;

 private:
  std::vector<std::uint32_t> premultiplied_;
  int width_ = 0, height_ = 0;
  WrapMode wrap_;
  double matrix_[6] = {1, 0, 0, 1, 0, 0};  // xx, yx, xy, yy, x0, y0
};

// Draws into a bitmap (an image that is not a bitmap cannot be drawn on: the Graphics reports
// InvalidParameter). Each call changes the bitmap's active frame at once.
class Graphics {
 public:
  explicit Graphics(Image* image);
  static Graphics* FromImage(Image* image);
  ~Graphics();
  Graphics(const Graphics&) = delete;
  Graphics& operator=(const Graphics&) = delete;

  Status GetLastStatus() const { return lastStatus_; }
  Status SetSmoothingMode(SmoothingMode mode);
  SmoothingMode GetSmoothingMode() const { return smoothing_; }
  Status SetInterpolationMode(InterpolationMode mode);
  InterpolationMode GetInterpolationMode() const { return interpolation_; }

  // Replaces every pixel with the colour.
  Status Clear(const Color& color);
  Status FillEllipse(const Brush* brush, INT x, INT y, INT width, INT height);
  Status FillEllipse(const Brush* brush, REAL x, REAL y, REAL width, REAL height);
  Status FillRectangle(const Brush* brush, INT x, INT y, INT width, INT height);
  // The image's active frame at its own size, or scaled to width x height, blended over.
  Status DrawImage(Image* image, INT x, INT y);
  Status DrawImage(Image* image, INT x, INT y, INT width, INT height);
  Status DrawImage(Image* image, const Rect& rect);

 private:
  Status Fill(const Brush* brush, bool ellipse, double x, double y, double w, double h);
  Status SetStatus(Status status) const { return lastStatus_ = status; }
  Image* target_;
  SmoothingMode smoothing_ = SmoothingModeDefault;
  InterpolationMode interpolation_ = InterpolationModeBilinear;
  mutable Status lastStatus_ = Ok;
};

}  // namespace Gdiplus
