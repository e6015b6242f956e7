#include <gtest/gtest.h>

#include "net/HttpClient.h"
#include "Utility/TextConvert.h"
#include "net/InternetReachable.h"
#include "net/MakerSettings.h"
#include "platform/core/Machine.h"
#include "tests/net/NetFixture.h"

using makerapi::Fault;
using nettest::NetTest;

namespace {

class ReachabilityTest : public NetTest {
 protected:
  void PointProbeAt(const std::string& url) {
    platform::Machine::Set(L"net", L"ReachabilityUrl", std::wstring(url.begin(), url.end()));
  }
};

TEST_F(ReachabilityTest, ProbeUrlIsASetting) {
  // Unset or empty, the probe asks the maker's own server, nothing else.
  platform::Machine::Erase(L"net", L"ReachabilityUrl");
  EXPECT_EQ(InternetProbeUrl(), WideToUtf8(maker_settings::AppServerUrl()));
  platform::Machine::Set(L"maker", L"AppServerUrl", L"https://app.maker.test/");
  EXPECT_EQ(InternetProbeUrl(), "https://app.maker.test/");
  PointProbeAt("");
  EXPECT_EQ(InternetProbeUrl(), "https://app.maker.test/");
  PointProbeAt(Url("/"));
  EXPECT_EQ(InternetProbeUrl(), Url("/"));
}

TEST_F(ReachabilityTest, AnyReplyCountsAsReachable) {
  PointProbeAt(Url("/"));  // no route: the stand-in answers 404
  EXPECT_TRUE(IsInternetReachable());
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/");

  server_.SetFault(Fault::kServerError, "/", 1);
  EXPECT_TRUE(IsInternetReachable());
}

TEST_F(ReachabilityTest, FailedTransferIsUnreachable) {
  server_.SetFault(Fault::kCloseBeforeStatus, "/", 1);
  PointProbeAt(Url("/"));
  EXPECT_FALSE(IsInternetReachable());

  server_.Stop();  // the setting still names its port, where nothing listens now
  EXPECT_FALSE(IsInternetReachable());
}

TEST_F(ReachabilityTest, UnusableUrlRaises) {
  PointProbeAt("http://127.0.0.1/?");
  EXPECT_THROW(IsInternetReachable(), async_http_client::RuntimeError);
}

}  // namespace
