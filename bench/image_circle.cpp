// Decoding a 1024 x 1024 PNG and cropping it to a circle, as the image view does with a
// downloaded avatar: our GDI+ decode (libpng) plus MakeCircularImage, beside netpbm's pngtopnm
// decoding the same file (run as a program, so its figure includes starting it), in the same
// run. The goal for ours is under 30 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Stream.h"
#include "platform/gdiplus/Gdiplus.h"
#include "platform/process/HostCommand.h"
#include "uikit/ImageConvert.h"

namespace {

constexpr int kSide = 1024;
constexpr int kRuns = 20;

// A 1024 x 1024 picture with gradients and some transparency, encoded as PNG.
std::string MakePng() {
  Gdiplus::Bitmap bitmap(kSide, kSide, Gdiplus::PixelFormat32bppARGB);
  Gdiplus::BitmapData data;
  bitmap.LockBits(nullptr, Gdiplus::ImageLockModeWrite, Gdiplus::PixelFormat32bppARGB, &data);
  for (int y = 0; y < kSide; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(data.Scan0) + y * data.Stride);
    for (int x = 0; x < kSide; ++x) {
      const std::uint32_t a = 128 + ((x ^ y) & 127);
      row[x] = (a << 24) | ((x & 255u) << 16) | ((y & 255u) << 8) | (((x * y) >> 6) & 255u);
    }
  }
  bitmap.UnlockBits(&data);
  CLSID png{};
  uikit::GetEncoderClsid(L"image/png", &png);
  IStream* stream = nullptr;
  platform::CreateStreamOnHGlobal(nullptr, TRUE, &stream);
  bitmap.Save(stream, &png);
  STATSTG stat;
  stream->Stat(&stat, STATFLAG_NONAME);
  std::string bytes(stat.cbSize.QuadPart, '\0');
  LARGE_INTEGER start{};
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  ULONG read = 0;
  stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
  stream->Release();
  return bytes;
}

template <class F>
double MedianMs(F run) {
  std::vector<double> ms;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!run()) return -1;
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

}  // namespace

int main() {
  const std::string png = MakePng();
  const auto file = std::filesystem::temp_directory_path() / "sandpiper_bench_circle.png";
  std::ofstream(file, std::ios::binary) << png;

  const double ours = MedianMs([&] {
    std::unique_ptr<Gdiplus::Bitmap> image(uikit::LoadGdiplusImageFromMemory(png.data(), png.size()));
    if (!image) return false;
    std::unique_ptr<Gdiplus::Bitmap> circle(uikit::MakeCircularImage(image.get(), 0));
    return circle != nullptr;
  });
  const double decodeOnly = MedianMs([&] {
    std::unique_ptr<Gdiplus::Bitmap> image(uikit::LoadGdiplusImageFromMemory(png.data(), png.size()));
    return image != nullptr;
  });
  const double reference = MedianMs([&] {
    platform::process::HostCommand command;
    command.argv = {"pngtopnm", "-alpha", file.string()};
    command.timeoutMs = 60000;
    return platform::process::RunHostCommand(command).exitCode == 0;
  });
  std::filesystem::remove(file);

  std::printf("1024x1024 PNG (%zu bytes), median of %d runs\n", png.size(), kRuns);
  std::printf("ours: decode + circle crop   %8.2f ms (goal < 30 ms)\n", ours);
  std::printf("ours: decode only            %8.2f ms\n", decodeOnly);
  std::printf("pngtopnm -alpha (a process)  %8.2f ms\n", reference);
  return ours < 0 || reference < 0 ? 1 : 0;
}
