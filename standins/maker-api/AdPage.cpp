#include "standins/maker-api/AdPage.h"

#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>

namespace makerapi {

struct CAdPageEndpoint::SState {
  mutable std::mutex mutex;
  std::string page;
  std::vector<ParamMap> accepted;
};

std::filesystem::path AdPageFixturePath() { return std::filesystem::path(SANDPIPER_MAKER_API_FIXTURES) / "videoAd.xhtml"; }

std::string LoadAdPageFixture(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // An unreadable file gives an empty page, and that empty page is then served as it is.
  if (!in) return {};
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

CAdPageEndpoint::CAdPageEndpoint(std::string page) : state_(std::make_shared<SState>()) { state_->page = std::move(page); }

void CAdPageEndpoint::Install(CMakerApiServer& server, const SSigningKeys& keys) {
  auto state = state_;
  Handler handler = [state](const SApiRequest& request, SApiReply& reply) {
    std::lock_guard lock(state->mutex);
    // The parameters are recorded before the reply is built, under the same lock that SetPage
    // takes, so each request gets one whole page.
    state->accepted.push_back(SignedParamsOf(request));
    reply.body = state->page;
    reply.AddHeader("Content-Type", "text/html; charset=utf-8");
  };
  server.Route("GET", kAdPagePath, SignatureChecked(SignRecipe::kJson, keys, std::move(handler)));
}

std::filesystem::path ClientAdPageFixturePath() {
  return std::filesystem::path(SANDPIPER_MAKER_API_FIXTURES) / "newClientAd.xhtml";
}

void InstallClientAdPage(CMakerApiServer& server, std::string page) {
  // The page is moved into the handler once and every request gets a copy of it. It cannot be
  // changed after the route is installed.
  server.Route("GET", kClientAdPagePath, [page = std::move(page)](const SApiRequest&, SApiReply& reply) {
    reply.body = page;
    reply.AddHeader("Content-Type", "text/html; charset=utf-8");
  });
}

void CAdPageEndpoint::SetPage(std::string page) {
  std::lock_guard lock(state_->mutex);
  state_->page = std::move(page);
}

std::vector<ParamMap> CAdPageEndpoint::AcceptedRequests() const {
  std::lock_guard lock(state_->mutex);
  return state_->accepted;
}

}  // namespace makerapi
