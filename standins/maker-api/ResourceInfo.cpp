/*
 * Answers the resource-information route from record texts held in a shared SState. Install's
 * handler keeps its own shared_ptr to that state, so the state lives on after the endpoint object
 * is gone. For each request the handler records its parameters and takes the key from "val". It
 * then looks for a fixed reply, then for the key's record, and finally shapes the record according
 * to any bad-reply kind. The setters and accessors lock the same mutex as the handler.
 */
#include "standins/maker-api/ResourceInfo.h"

#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "standins/maker-api/Catalogue.h"

namespace makerapi {

// The bad and fixed tables are read through ForKey, so an entry under "" covers every key that has
// none of its own.
struct CResourceInfoEndpoint::SState {
  mutable std::mutex mutex;
  std::map<std::string, std::string> records;  // key -> record JSON text ("{base}" kept)
  // Keyed by resource key; "" applies to every key without an entry of its own.
  std::map<std::string, BadResourceReply> bad;
  std::map<std::string, std::pair<int, std::string>> fixed;
  std::vector<ParamMap> accepted;
};

namespace {

// Tries the exact key first and then the "" entry. If fixed holds only "", a request for "boot"
// gets that entry. The pointer is used only while the caller holds the state's lock.
template <class T>
const T* ForKey(const std::map<std::string, T>& table, const std::string& key) {
  auto it = table.find(key);
  if (it == table.end()) it = table.find("");
  return it == table.end() ? nullptr : &it->second;
}

}  // namespace

std::filesystem::path ResourceInfoFixturePath() {
  return std::filesystem::path(SANDPIPER_MAKER_API_FIXTURES) / "getOtherSourceV2.json";
}

std::string LoadResourceInfoFixture(const std::filesystem::path& path) {
  return LoadCatalogueFixture(path);  // the same whole-file read
}

// The parse runs without exceptions, so an unreadable text gives a value that is not an object and
// the table stays empty. Each record is dumped back to text, and "{base}" inside its strings is
// kept.
CResourceInfoEndpoint::CResourceInfoEndpoint(const std::string& tableJson) : state_(std::make_shared<SState>()) {
  const auto table = nlohmann::json::parse(tableJson, nullptr, false);
  if (!table.is_object()) return;
  for (const auto& [key, record] : table.items()) state_->records[key] = record.dump();
}

void CResourceInfoEndpoint::Install(CMakerApiServer& server, const SSigningKeys& keys) {
  // The route lives in the server, so the server outlives every call of it.
  auto handler = [state = state_, srv = &server](const SApiRequest& request, SApiReply& reply) {
    std::lock_guard lock(state->mutex);
    const ParamMap params = SignedParamsOf(request);
    // The parameters are recorded before a reply is chosen, so fixed replies and unknown keys are
    // counted too. A request without "val" uses the key "".
    state->accepted.push_back(params);
    const auto val = params.find("val");
    const std::string key = val == params.end() ? std::string() : val->second;
    // A fixed reply wins over both the record and any bad kind. The body goes through SetJson, and
    // the status is set afterwards so that it stands.
    if (const auto* fixed = ForKey(state->fixed, key)) {
      reply.SetJson(fixed->second);
      reply.status = fixed->first;
      return;
    }
    // An unknown key is answered here, before the bad table is consulted, so a bad kind never
    // applies to a key that has no record.
    const auto record = state->records.find(key);
    if (record == state->records.end()) {
      reply.SetJson("{\"code\":400,\"msg\":\"资源不存在\"}");
      return;
    }
    // The base URL is read at reply time, so the record carries whatever port the server is
    // listening on now.
    const std::string result = WithBaseUrl(record->second, srv->BaseUrl());
    const auto* bad = ForKey(state->bad, key);
    switch (bad ? *bad : BadResourceReply::kNone) {
      case BadResourceReply::kNone: reply.SetJson("{\"code\":200,\"msg\":\"ok\",\"result\":" + result + "}"); break;
      case BadResourceReply::kNotJson: reply.SetText(200, "<html><body>502 Bad Gateway</body></html>"); break;
      case BadResourceReply::kTopLevelArray: reply.SetJson("[" + result + "]"); break;
      case BadResourceReply::kCode400:
        reply.SetJson("{\"code\":400,\"msg\":\"参数错误\",\"result\":" + result + "}");
        break;
      case BadResourceReply::kNoCode: reply.SetJson("{\"result\":" + result + "}"); break;
      case BadResourceReply::kResultArray: reply.SetJson("{\"code\":200,\"msg\":\"ok\",\"result\":[" + result + "]}"); break;
      case BadResourceReply::kNoResult: reply.SetJson("{\"code\":200,\"msg\":\"ok\"}"); break;
      case BadResourceReply::kServerError:
        reply.SetJson("{\"code\":200,\"msg\":\"ok\",\"result\":" + result + "}");
        // The status is set after SetJson so that the 500 stands.
        reply.status = 500;
        break;
    }
  };
  server.Route("GET", kResourceInfoPath, SignatureChecked(SignRecipe::kJson, keys, std::move(handler)));
}

void CResourceInfoEndpoint::SetRecord(const std::string& key, const std::string& recordJson) {
  std::lock_guard lock(state_->mutex);
  state_->records[key] = recordJson;
}

// Only the fixed entry of this exact key is erased. A fixed entry under "" still wins over a bad
// kind set for one key.
void CResourceInfoEndpoint::SetBadReply(BadResourceReply kind, const std::string& key) {
  std::lock_guard lock(state_->mutex);
  state_->fixed.erase(key);
  if (kind == BadResourceReply::kNone)
    state_->bad.erase(key);
  else
    state_->bad[key] = kind;
}

// The bad table is left as it is, since a fixed entry is checked first anyway.
void CResourceInfoEndpoint::SetReply(int status, std::string body, const std::string& key) {
  std::lock_guard lock(state_->mutex);
  state_->fixed[key] = {status, std::move(body)};
}

std::vector<ParamMap> CResourceInfoEndpoint::AcceptedRequests() const {
  std::lock_guard lock(state_->mutex);
  return state_->accepted;
}

// A request without "val" is listed as "".
std::vector<std::string> CResourceInfoEndpoint::RequestedKeys() const {
  std::lock_guard lock(state_->mutex);
  std::vector<std::string> keys;
  for (const auto& params : state_->accepted) {
    const auto val = params.find("val");
    keys.push_back(val == params.end() ? std::string() : val->second);
  }
  return keys;
}

}  // namespace makerapi
