/*
 * Tests the PNG decoder that yields straight (not premultiplied) pixels with alpha in the top
 * byte. Decode hands width and height to a callback that may refuse them before any pixel is made.
 * It returns a DecodeResult naming the failure, and on failure leaves the image empty and fills
 * the message only for some failures. The Premultiply and Unpremultiply pair is checked
 * exhaustively against its whole-array forms, for rounding, and for how much a round trip may
 * lose.
 */
#include "platform/gdiplus/PngDecode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/fixtures/StraightPng.h"

using namespace Gdiplus::png;
using sandpiper::test::StraightPng;

namespace {

// A size callback that accepts every width and height.
const auto kAny = [](std::uint32_t, std::uint32_t) { return true; };

}  // namespace

TEST(PngDecode, PixelsComeBackStraightRowsTopDown) {
  // Opaque, half, fully transparent and quarter alpha; any premultiplying inside the decoder would
  // change the translucent ones.
  const std::vector<std::uint32_t> pixels = {0xFFFF0000u, 0x80C86433u, 0x00000000u,
                                             0xFF00FF00u, 0x400000FFu, 0xFF123456u};
  const auto bytes = StraightPng(3, 2, pixels);
  ASSERT_FALSE(bytes.empty());
  std::uint32_t askedWidth = 0, askedHeight = 0;
  StraightImage image;
  // The callback sees the size before any pixel is decoded and records it for the checks below.
  const auto result = Decode(bytes.data(), bytes.size(),
                             [&](std::uint32_t w, std::uint32_t h) {
                               askedWidth = w;
                               askedHeight = h;
                               return true;
                             },
                             &image);
  ASSERT_EQ(result, DecodeResult::Ok);
  EXPECT_EQ(askedWidth, 3u);
  EXPECT_EQ(askedHeight, 2u);
  EXPECT_EQ(image.width, 3);
  EXPECT_EQ(image.height, 2);
  // Rows come back top-down in the order written, with channel values unchanged.
  EXPECT_EQ(image.pixels, pixels);
}

TEST(PngDecode, FailuresSayWhichAndLeaveNothing) {
  const auto good = StraightPng(2, 2, std::vector<std::uint32_t>(4, 0xFF808080u));
  // The signature and header are still whole, so the failure is expected as Broken rather than
  // NotPng.
  std::vector<std::uint8_t> truncated(good.begin(), good.end() - 20);  // IDAT cut short, IEND gone
  // A valid PNG signature followed by junk gives NotPng, but with a message.
  const std::string junk = "\x89PNG\r\n\x1a\n garbage";
  struct Case {
    const char* name;
    const void* data;
    std::size_t size;
    bool allow;
    DecodeResult expected;
    bool hasMessage;
  } cases[] = {
      {"null", nullptr, 0, true, DecodeResult::NotPng, false},
      {"empty", good.data(), 0, true, DecodeResult::NotPng, false},
      {"junk", junk.data(), junk.size(), true, DecodeResult::NotPng, true},
      {"refused", good.data(), good.size(), false, DecodeResult::SizeRefused, false},
      {"truncated", truncated.data(), truncated.size(), true, DecodeResult::Broken, true},
  };
  for (const Case& c : cases) {
    // Seeded with content so the checks show that every failure resets it to empty.
    StraightImage image{5, 5, {1, 2, 3}};
    // Must be cleared when a failure produces no message.
    std::string message = "stale";
    EXPECT_EQ(Decode(c.data, c.size, [&](std::uint32_t, std::uint32_t) { return c.allow; }, &image, &message),
              c.expected)
        << c.name;
    EXPECT_EQ(image.width, 0) << c.name;
    EXPECT_TRUE(image.pixels.empty()) << c.name;
    // The null, empty and refused cases leave the message empty; junk and truncated input fill it.
    EXPECT_EQ(!message.empty(), c.hasMessage) << c.name << ": " << message;
  }
  StraightImage image;
  // The message pointer is left out, and Decode still succeeds.
  EXPECT_EQ(Decode(good.data(), good.size(), kAny, &image), DecodeResult::Ok);  // no message wanted
}

// The whole-picture conversions give exactly what the single-pixel ones give, for every alpha and
// channel value in every channel position, also in place.
TEST(PngDecode, PixelRunsConvertExactlyAsSinglePixels) {
  // 65536 pixels: every alpha with every c in red, 255 − c in green and 7c mod 256 in blue. 7 is
  // odd, so 7c mod 256 also runs through all 256 values, giving every value in every channel
  // position.
  std::vector<std::uint32_t> in;
  for (std::uint32_t a = 0; a < 256; ++a)
    for (std::uint32_t c = 0; c < 256; ++c) in.push_back((a << 24) | (c << 16) | ((255 - c) << 8) | ((c * 7) & 255));
  std::vector<std::uint32_t> mul(in.size()), div(in.size());
  PremultiplyPixels(in.data(), mul.data(), in.size());
  UnpremultiplyPixels(in.data(), div.data(), in.size());
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    wrong += mul[i] != Premultiply(in[i]);
    wrong += div[i] != Unpremultiply(in[i]);
  }
  EXPECT_EQ(wrong, 0u);
  std::vector<std::uint32_t> inPlace = in;
  // The same buffer serves as source and destination.
  PremultiplyPixels(inPlace.data(), inPlace.data(), inPlace.size());
  EXPECT_EQ(inPlace, mul);
}

TEST(PngDecode, PremultiplyRoundsAndUnpremultiplyUndoesIt) {
  // 0xC8 = 200 × 128 / 255 = 100.4 → 0x64; 0x64 = 100 → 50.2 → 0x32; 0x33 = 51 → 25.6 → 26 = 0x1A.
  EXPECT_EQ(Premultiply(0x80C86433u), 0x8064321Au);  // 100.4, 50.2 and 25.6 rounded
  EXPECT_EQ(Premultiply(0xFF123456u), 0xFF123456u);
  // Alpha 0 zeroes every channel, and unpremultiplying alpha 0 gives 0 rather than dividing by
  // zero.
  EXPECT_EQ(Premultiply(0x00FFFFFFu), 0u);
  EXPECT_EQ(Unpremultiply(0x00123456u), 0u);
  EXPECT_EQ(Unpremultiply(0x10FFFFFFu), 0x10FFFFFFu);  // channels above alpha are clamped to 255
  for (std::uint32_t a : {1u, 2u, 64u, 128u, 254u})
    for (std::uint32_t c : {0u, 1u, 100u, 200u, 255u}) {
      const std::uint32_t straight = (a << 24) | (c << 16) | (c << 8) | c;
      const std::uint32_t back = Unpremultiply(Premultiply(straight));
      // Alpha always survives the round trip exactly.
      EXPECT_EQ(back >> 24, a);
      // With little alpha the premultiplied value holds less than 8 bits of the channel.
      EXPECT_NEAR(static_cast<int>(back & 0xFF), static_cast<int>(c), a >= 128 ? 1 : 255 / static_cast<int>(a) + 1)
          << a << " " << c;
    }
}
