#pragma once
// The image catalogue endpoint "/Index/Winre/getMirrorList" of the stand-in: a GET signed by
// the JSON recipe is answered with the catalogue text (by default the fixture
// fixtures/getMirrorList.json beside this file), and with a bad reply on demand. A request whose
// signature is refused gets the signature check's 403.
//
//   makerapi::CCatalogueEndpoint catalogue(makerapi::LoadCatalogueFixture());
//   catalogue.Install(server, keys);
//   catalogue.SetBadReply(makerapi::BadCatalogueReply::kCodeNot200);
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "standins/maker-api/MakerApiServer.h"
#include "standins/maker-api/Signature.h"

namespace makerapi {

inline constexpr char kCataloguePath[] = "/Index/Winre/getMirrorList";

// Replies the real server must never give, for the client's error paths.
enum class BadCatalogueReply {
  kNone,  // the catalogue
  kNotJson,  // 200 with a text that is not JSON
  kTopLevelArray,  // 200 with a JSON array
  kCodeNot200,  // {"code":0,"msg":"...","result":[...]}
  kCodeAsText,  // {"code":"200","result":[...]}
  kNoCode,  // {"result":[...]}
  kNoResult,  // {"code":200,"msg":"ok"}
  kResultObject,  // {"code":200,"result":{...}}
  kEmptyResult,  // {"code":200,"result":[]}
  kServerError,  // 500 with the catalogue text as its body
};

// A fixture file's text ("" when it cannot be read).
std::string ReadFixtureText(const std::filesystem::path& path);
// The text with every "{base}" replaced by the server's base URL (fixtures that name the
// stand-in's own address: resource records, tool lists, the demo's catalogue).
std::string WithBaseUrl(std::string text, const std::string& baseUrl);
// The fixture file, and its text ("" when it cannot be read).
std::filesystem::path CatalogueFixturePath();
std::string LoadCatalogueFixture(const std::filesystem::path& path = CatalogueFixturePath());

class CCatalogueEndpoint {
 public:
  explicit CCatalogueEndpoint(std::string catalogueJson);

  // Routes the path on the server behind the JSON-recipe signature check with these keys. The
  // endpoint's state is shared with the route, so the object may go before the server.
  void Install(CMakerApiServer& server, const SSigningKeys& keys);

  // The catalogue text of later replies.
  void SetCatalogue(std::string catalogueJson);
  // A bad reply for every later request, until kNone.
  void SetBadReply(BadCatalogueReply kind);
  // Exactly this status and body for every later request, until SetBadReply or SetCatalogue.
  void SetReply(int status, std::string body);

  // The signed parameters of the requests answered so far (signature accepted), in order.
  std::vector<ParamMap> AcceptedRequests() const;

 private:
  struct SState;
  std::shared_ptr<SState> state_;
};

}  // namespace makerapi
