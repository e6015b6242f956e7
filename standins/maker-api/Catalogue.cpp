/*
 * Serves the image catalogue route and reads fixture text. CCatalogueEndpoint's state sits behind
 * one mutex and is shared with the route's handler. It holds the catalogue, a chosen bad-reply
 * kind, an optional fixed reply and the accepted requests' parameters. Each request is answered by
 * the fixed reply when one is set, or else by the bad-reply kind, whose bodies are built around
 * the catalogue's "result" text. SetCatalogue clears both overrides, SetBadReply clears only the
 * fixed reply, and SetReply puts a fixed reply over both.
 */
#include "standins/maker-api/Catalogue.h"

#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <utility>

namespace makerapi {

struct CCatalogueEndpoint::SState {
  mutable std::mutex mutex;
  std::string catalogue;
  BadCatalogueReply bad = BadCatalogueReply::kNone;
  std::optional<std::pair<int, std::string>> fixed;
  std::vector<ParamMap> accepted;
};

namespace {

// The text of the catalogue's "result" member, for the bad replies that keep it: everything
// after its colon up to the object's closing brace (the fixtures keep "result" last).
std::string ResultText(const std::string& catalogue) {
  const auto at = catalogue.find("\"result\"");
  // Without a "result" member, the bad replies that keep it carry an empty array.
  if (at == std::string::npos) return "[]";
  const auto colon = catalogue.find(':', at);
  // The last brace in the whole text is taken. For {"code":200,"result":[1]} the text between the
  // colon after "result" and that brace is [1].
  const auto end = catalogue.rfind('}');
  if (colon == std::string::npos || end == std::string::npos || end <= colon) return "[]";
  return catalogue.substr(colon + 1, end - colon - 1);
}

}  // namespace

std::filesystem::path CatalogueFixturePath() {
  return std::filesystem::path(SANDPIPER_MAKER_API_FIXTURES) / "getMirrorList.json";
}

std::string LoadCatalogueFixture(const std::filesystem::path& path) { return ReadFixtureText(path); }

std::string ReadFixtureText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string WithBaseUrl(std::string text, const std::string& baseUrl) {
  const std::string mark = "{base}";
  for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + baseUrl.size()))
    text.replace(at, mark.size(), baseUrl);
  return text;
}

CCatalogueEndpoint::CCatalogueEndpoint(std::string catalogueJson) : state_(std::make_shared<SState>()) {
  state_->catalogue = std::move(catalogueJson);
}

void CCatalogueEndpoint::Install(CMakerApiServer& server, const SSigningKeys& keys) {
  auto handler = [state = state_](const SApiRequest& request, SApiReply& reply) {
    std::lock_guard lock(state->mutex);
    state->accepted.push_back(SignedParamsOf(request));
    // The fixed reply wins over any bad-reply kind. The request has already been recorded as
    // accepted above.
    if (state->fixed) {
      reply.SetJson(state->fixed->second);
      // The status is assigned after SetJson, so this status is the one sent, whatever SetJson
      // itself sets.
      reply.status = state->fixed->first;
      return;
    }
    const std::string& catalogue = state->catalogue;
    switch (state->bad) {
      case BadCatalogueReply::kNone: reply.SetJson(catalogue); break;
      // This reply is a 200 whose body is HTML, so only a parser that checks the body finds the
      // fault.
      case BadCatalogueReply::kNotJson: reply.SetText(200, "<html><body>502 Bad Gateway</body></html>"); break;
      // The body is just the "result" text, for example [ ... ], with no enclosing object.
      case BadCatalogueReply::kTopLevelArray: reply.SetJson(ResultText(catalogue)); break;
      case BadCatalogueReply::kCodeNot200:
        reply.SetJson("{\"code\":0,\"msg\":\"系统繁忙\",\"result\":" + ResultText(catalogue) + "}");
        break;
      case BadCatalogueReply::kCodeAsText: reply.SetJson("{\"code\":\"200\",\"result\":" + ResultText(catalogue) + "}"); break;
      case BadCatalogueReply::kNoCode: reply.SetJson("{\"result\":" + ResultText(catalogue) + "}"); break;
      case BadCatalogueReply::kNoResult: reply.SetJson("{\"code\":200,\"msg\":\"ok\"}"); break;
      case BadCatalogueReply::kResultObject: reply.SetJson("{\"code\":200,\"result\":{\"list\":" + ResultText(catalogue) + "}}"); break;
      case BadCatalogueReply::kEmptyResult: reply.SetJson("{\"code\":200,\"msg\":\"ok\",\"result\":[]}"); break;
      case BadCatalogueReply::kServerError:
        reply.SetJson(catalogue);
        // As with the fixed reply, 500 overrides whatever status SetJson set, and the body is
        // still the whole catalogue.
        reply.status = 500;
        break;
    }
  };
  server.Route("GET", kCataloguePath, SignatureChecked(SignRecipe::kJson, keys, std::move(handler)));
}

void CCatalogueEndpoint::SetCatalogue(std::string catalogueJson) {
  std::lock_guard lock(state_->mutex);
  state_->catalogue = std::move(catalogueJson);
  state_->bad = BadCatalogueReply::kNone;
  state_->fixed.reset();
}

void CCatalogueEndpoint::SetBadReply(BadCatalogueReply kind) {
  std::lock_guard lock(state_->mutex);
  state_->bad = kind;
  state_->fixed.reset();
}

void CCatalogueEndpoint::SetReply(int status, std::string body) {
  std::lock_guard lock(state_->mutex);
  state_->fixed.emplace(status, std::move(body));
}

std::vector<ParamMap> CCatalogueEndpoint::AcceptedRequests() const {
  std::lock_guard lock(state_->mutex);
  return state_->accepted;
}

}  // namespace makerapi
