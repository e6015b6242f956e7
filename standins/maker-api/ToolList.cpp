#include "standins/maker-api/ToolList.h"

#include <mutex>
#include <optional>
#include <utility>

#include "standins/maker-api/Catalogue.h"

namespace makerapi {

struct CToolListEndpoint::SState {
  mutable std::mutex mutex;
  std::string list;
  std::optional<std::pair<int, std::string>> fixed;
  std::vector<ParamMap> accepted;
};

std::filesystem::path ToolListFixturePath() {
  return std::filesystem::path(SANDPIPER_MAKER_API_FIXTURES) / "toolList.json";
}

std::string LoadToolListFixture(const std::filesystem::path& path) { return ReadFixtureText(path); }

CToolListEndpoint::CToolListEndpoint(std::string listJson) : state_(std::make_shared<SState>()) {
  state_->list = std::move(listJson);
}

void CToolListEndpoint::Install(CMakerApiServer& server, const SSigningKeys& keys) {
  auto handler = [state = state_, base = server.BaseUrl()](const SApiRequest& request, SApiReply& reply) {
    std::lock_guard lock(state->mutex);
    state->accepted.push_back(SignedParamsOf(request));
    if (state->fixed) {
      reply.SetJson(state->fixed->second);
      reply.status = state->fixed->first;
      return;
    }
    reply.SetJson(WithBaseUrl(state->list, base));
  };
  server.Route("GET", kToolListPath, SignatureChecked(SignRecipe::kJson, keys, std::move(handler)));
}

void CToolListEndpoint::SetList(std::string listJson) {
  std::lock_guard lock(state_->mutex);
  state_->list = std::move(listJson);
  state_->fixed.reset();
}

void CToolListEndpoint::SetReply(int status, std::string body) {
  std::lock_guard lock(state_->mutex);
  state_->fixed = std::make_pair(status, std::move(body));
}

std::vector<ParamMap> CToolListEndpoint::AcceptedRequests() const {
  std::lock_guard lock(state_->mutex);
  return state_->accepted;
}

}  // namespace makerapi
