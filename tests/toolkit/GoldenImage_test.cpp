// The test support's golden comparison: what a failure says and leaves behind.
#include "tests/fixtures/GoldenImage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using sandpiper::test::MatchesGoldenPixels;

class GoldenImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps concurrent test processes from sharing a directory.
    dir_ = fs::temp_directory_path() / ("golden-test-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    // A 4x3 image of one ARGB colour; rows are 4 * 4 = 16 bytes apart, as Compare passes.
    pixels_.assign(4 * 3, 0xFF204080u);
  }
  void TearDown() override { fs::remove_all(dir_); }
  ::testing::AssertionResult Compare(const fs::path& golden, int tolerance = 2) {
    return MatchesGoldenPixels(pixels_.data(), 4, 3, 4 * 4, golden, tolerance);
  }
  fs::path dir_;
  std::vector<std::uint32_t> pixels_;
};

TEST_F(GoldenImageTest, AFailureNamesTheFileTheFirstPixelAndWritesTheActualPicture) {
  const fs::path golden = dir_ / "four.png", actual = dir_ / "four.actual.png";
  ::setenv("SANDPIPER_UPDATE_GOLDEN", "1", 1);
  // With the update variable set, the comparison writes the golden and passes. Once it is unset,
  // the same pixels must match what was written.
  ASSERT_TRUE(Compare(golden));
  ::unsetenv("SANDPIPER_UPDATE_GOLDEN");
  EXPECT_TRUE(Compare(golden));

  // Index row * 4 + column: (2,1) is pixel 6, its blue 0x80 to 0x90, past the tolerance of 2.
  // Pixel 11, (3,2), turns black, so two pixels differ.
  pixels_[1 * 4 + 2] = 0xFF204090u;  // (2,1) off by 16 in blue
  pixels_[2 * 4 + 3] = 0xFF000000u;
  ::testing::AssertionResult result = Compare(golden);
  EXPECT_FALSE(result);
  const std::string why = result.message();
  EXPECT_NE(why.find(golden.string()), std::string::npos) << why;
  EXPECT_NE(why.find("first differing pixel at (2,1): #FF204090, golden #FF204080"), std::string::npos) << why;
  EXPECT_NE(why.find("2 pixels differ"), std::string::npos) << why;
  EXPECT_NE(why.find(actual.string()), std::string::npos) << why;
  EXPECT_TRUE(fs::exists(actual));
  // A tolerance of 255 accepts any channel difference.
  EXPECT_TRUE(Compare(golden, 255)) << "within the tolerance";
  EXPECT_FALSE(fs::exists(actual)) << "a match takes the old actual picture away";

  const ::testing::AssertionResult missing = Compare(dir_ / "none.png");
  EXPECT_FALSE(missing);
  EXPECT_NE(std::string(missing.message()).find("no golden image"), std::string::npos);
  // A missing golden still leaves the actual picture beside its path.
  EXPECT_TRUE(fs::exists(dir_ / "none.actual.png"));
}

}  // namespace
