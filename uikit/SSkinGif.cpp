/*
 * Decodes pictures through GDI+ into the animated skin's frame list. The src attribute and
 * LoadFromMemory copy bytes into an HGLOBAL stream, while LoadFromFile reads a path. Both hand the
 * GDI+ image to DecodeFrames, which copies each frame into a toolkit bitmap together with its
 * delay. StartGdiplus must succeed before any load, and StopGdiplus shuts down with the token it
 * stored.
 */
#include "uikit/SSkinGif.h"

#include <cstring>
#include <memory>
#include <vector>

#include "platform/core/Stream.h"
#include "toolkit/SApplication.h"
#include "toolkit/res/SResProvider.h"

using namespace SOUI;

namespace uikit {
namespace {
ULONG_PTR g_gdiplusToken = 0;
}  // namespace

HRESULT SSkinGif::SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) {
  if (!EqualsNoCase(name, L"src")) return SSkinAni::SetAttribute(name, value, loading);
  std::wstring type = L"gif", resName = value;
  if (auto split = SplitResId(value)) {
    type = split->first;
    resName = split->second;
  }
  SApplication* app = SApplication::getSingletonPtr();
  if (app) {
    if (auto bytes = app->LoadRawBuffer(type, resName)) LoadFromMemory(bytes->data(), bytes->size());
  }
  // Answers S_OK even when no resource was found or decoded.
  return S_OK;
}

int SSkinGif::LoadFromFile(const std::wstring& path) {
  std::unique_ptr<Gdiplus::Bitmap> image(Gdiplus::Bitmap::FromFile(path.c_str(), FALSE));
  if (!image || image->GetLastStatus() != Gdiplus::Ok) {
    SetFrames({});
    return 0;
  }
  return DecodeFrames(image.get());
}

int SSkinGif::LoadFromMemory(const void* data, std::size_t size) {
  SetFrames({});
  if (!data || size == 0) return 0;
  HGLOBAL block = platform::GlobalAlloc(GMEM_FIXED, size);
  if (!block) return 0;
  std::memcpy(platform::GlobalLock(block), data, size);
  platform::GlobalUnlock(block);
  IStream* stream = nullptr;
  // With TRUE the stream frees the block on Release, so the block is freed here only when the
  // stream could not be made.
  if (platform::CreateStreamOnHGlobal(block, TRUE, &stream) != S_OK) {
    platform::GlobalFree(block);
    return 0;
  }
  int frames = 0;
  {
    std::unique_ptr<Gdiplus::Bitmap> image(Gdiplus::Bitmap::FromStream(stream, FALSE));
    if (image && image->GetLastStatus() == Gdiplus::Ok) frames = DecodeFrames(image.get());
  }
  stream->Release();
  return frames;
}

int SSkinGif::DecodeFrames(Gdiplus::Image* image) {
  SApplication* app = SApplication::getSingletonPtr();
  const UINT dimensions = image->GetFrameDimensionsCount();
  if (!app || dimensions == 0) {
    SetFrames({});
    return 0;
  }
  std::vector<GUID> ids(dimensions);
  image->GetFrameDimensionsList(ids.data(), dimensions);
  // The frame count comes from the first listed dimension; a still picture reports one frame.
  const UINT count = image->GetFrameCount(&ids[0]);
  std::vector<SAniFrame> frames(count);

  // Frames without a delay keep 0.
  if (const UINT size = image->GetPropertyItemSize(Gdiplus::PropertyTagFrameDelay)) {
    std::vector<std::uint8_t> buffer(size);
    auto* item = reinterpret_cast<Gdiplus::PropertyItem*>(buffer.data());
    if (image->GetPropertyItem(Gdiplus::PropertyTagFrameDelay, size, item) == Gdiplus::Ok) {
      // The property holds one LONG per frame. Delays are copied as stored, and a shorter list
      // leaves the later frames at 0.
      const std::size_t delays = item->length / sizeof(LONG);
      for (std::size_t i = 0; i < frames.size() && i < delays; ++i)
        frames[i].delay = static_cast<const LONG*>(item->value)[i];
    }
  }

  const INT width = static_cast<INT>(image->GetWidth()), height = static_cast<INT>(image->GetHeight());
  for (UINT j = 0; j < count; ++j) {
    image->SelectActiveFrame(&Gdiplus::FrameDimensionTime, j);
    // Each frame is drawn onto a fresh 32-bit premultiplied bitmap, so every frame has the image's
    // full size and the pixel layout that Init receives.
    Gdiplus::Bitmap frame(width, height, Gdiplus::PixelFormat32bppPARGB);
    Gdiplus::Graphics graphics(&frame);
    graphics.DrawImage(image, 0, 0);
    Gdiplus::BitmapData data;
    const Gdiplus::Rect all(0, 0, width, height);
    // A frame whose pixels cannot be locked keeps a null bitmap but stays in the list with its
    // delay.
    if (frame.LockBits(&all, Gdiplus::ImageLockModeRead, Gdiplus::PixelFormat32bppPARGB, &data) != Gdiplus::Ok) continue;
    SAutoRefPtr<IBitmap> bitmap = app->GetRenderFactory()->CreateBitmap();
    if (bitmap && bitmap->Init(width, height, static_cast<const std::uint32_t*>(data.Scan0))) frames[j].bitmap = bitmap;
    frame.UnlockBits(&data);
  }
  SetFrames(std::move(frames));
  return GetFrameCount();
}

SSkinObjBase* SSkinGif::Clone() const {
  auto* copy = new SSkinGif();
  copy->CopyAni(*this);
  return copy;
}

SSkinObjBase* SSkinApng::Clone() const {
  auto* copy = new SSkinApng();
  copy->CopyAni(*this);
  return copy;
}

bool SSkinGif::StartGdiplus() {
  Gdiplus::GdiplusStartupInput input;
  return Gdiplus::GdiplusStartup(&g_gdiplusToken, &input, nullptr) == Gdiplus::Ok;
}

void SSkinGif::StopGdiplus() { Gdiplus::GdiplusShutdown(g_gdiplusToken); }

}  // namespace uikit
