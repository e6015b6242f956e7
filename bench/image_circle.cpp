// Decoding a PNG and cropping it to a circle, as the image view does with a downloaded avatar:
// our GDI+ decode (libpng) and MakeCircularImage, timed apart, beside netpbm's pngtopnm decoding
// the same file (run as a program, so its figure includes starting it), alternated in the same
// run, at 512 and 1024 pixels a side. The goal for decode + crop of 1024 x 1024 is under 30 ms.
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

constexpr int kRuns = 20;

// A side x side picture with gradients and some transparency, encoded as PNG.
std::string MakePng(int side) {
  Gdiplus::Bitmap bitmap(side, side, Gdiplus::PixelFormat32bppARGB);
  Gdiplus::BitmapData data;
  bitmap.LockBits(nullptr, Gdiplus::ImageLockModeWrite, Gdiplus::PixelFormat32bppARGB, &data);
  for (int y = 0; y < side; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(data.Scan0) + y * data.Stride);
    for (int x = 0; x < side; ++x) {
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
double Ms(F run) {
  const auto start = std::chrono::steady_clock::now();
  if (!run()) return -1;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  int status = 0;
  for (int side : {512, 1024}) {
    const std::string png = MakePng(side);
    const auto file = std::filesystem::temp_directory_path() / "sandpiper_bench_circle.png";
    std::ofstream(file, std::ios::binary) << png;
    std::vector<double> decode, crop, total, reference, ratio;
    for (int i = 0; i < kRuns; ++i) {
      // Ours, then the reference: A B A B.
      std::unique_ptr<Gdiplus::Bitmap> image;
      const double d = Ms([&] {
        image.reset(uikit::LoadGdiplusImageFromMemory(png.data(), png.size()));
        return image != nullptr;
      });
      const double c = Ms([&] { return std::unique_ptr<Gdiplus::Bitmap>(uikit::MakeCircularImage(image.get(), 0)) != nullptr; });
      const double r = Ms([&] {
        platform::process::HostCommand command;
        command.argv = {"pngtopnm", "-alpha", file.string()};
        command.timeoutMs = 60000;
        return platform::process::RunHostCommand(command).exitCode == 0;
      });
      if (d < 0 || c < 0 || r < 0) status = 1;
      decode.push_back(d);
      crop.push_back(c);
      total.push_back(d + c);
      reference.push_back(r);
      ratio.push_back((d + c) / r);
    }
    std::filesystem::remove(file);
    std::printf("%dx%d PNG (%zu bytes), median of %d alternated runs\n", side, side, png.size(), kRuns);
    std::printf("  ours: decode                 %8.2f ms\n", Median(decode));
    std::printf("  ours: circle crop            %8.2f ms\n", Median(crop));
    std::printf("  ours: decode + crop          %8.2f ms%s\n", Median(total), side == 1024 ? " (goal < 30 ms)" : "");
    std::printf("  pngtopnm -alpha (a process)  %8.2f ms\n", Median(reference));
    std::printf("  median ratio ours / pngtopnm %8.2f\n", Median(ratio));
  }
  return status;
}
