// libcurl's global initialisation belongs to the program's start-up; the test program does it
// once around all tests, as start-up would.
#include <curl/curl.h>
#include <gtest/gtest.h>

namespace {

class CurlGlobalEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(curl_global_init(CURL_GLOBAL_ALL), CURLE_OK); }
  void TearDown() override { curl_global_cleanup(); }
};

[[maybe_unused]] ::testing::Environment* const kCurlEnvironment =
    ::testing::AddGlobalTestEnvironment(new CurlGlobalEnvironment);

}  // namespace
