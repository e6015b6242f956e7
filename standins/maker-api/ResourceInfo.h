#pragma once
// The resource-information endpoint "/Index/Winre/getOtherSourceV2" of the stand-in: a GET signed
// by the JSON recipe with the resource key in "val" is answered with
//   {"code":200,"msg":"ok","result":{"file_name":..,"file_size":..,"file_md5":..,"url":..}}
// from a table of records (by default fixtures/getOtherSourceV2.json beside this file, an object
// of records by key; "{base}" in a URL becomes the server's base URL). A key the table lacks is
// answered {"code":400,"msg":"资源不存在"}; a refused signature gets the signature check's 403.
// Bad replies on demand, for every key or for one:
//
//   makerapi::CResourceInfoEndpoint resources(makerapi::LoadResourceInfoFixture());
//   resources.Install(server, keys);
//   resources.SetBadReply(makerapi::BadResourceReply::kNotJson, "boot");
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "standins/maker-api/MakerApiServer.h"
#include "standins/maker-api/Signature.h"

namespace makerapi {

inline constexpr char kResourceInfoPath[] = "/Index/Winre/getOtherSourceV2";

// Replies the real server must never give, for the client's error paths.
enum class BadResourceReply {
  kNone,  // the record
  kNotJson,  // 200 with a text that is not JSON
  kTopLevelArray,  // 200 with a JSON array
  kCode400,  // {"code":400,"msg":"...","result":<record>}
  kNoCode,  // {"result":<record>}
  kResultArray,  // {"code":200,"result":[<record>]}
  kNoResult,  // {"code":200,"msg":"ok"}
  kServerError,  // 500 with the record's reply as its body
};

std::filesystem::path ResourceInfoFixturePath();
// The fixture's text ("" when it cannot be read).
std::string LoadResourceInfoFixture(const std::filesystem::path& path = ResourceInfoFixturePath());

class CResourceInfoEndpoint {
 public:
  // `tableJson`: a JSON object of records by resource key (an unreadable text is an empty table).
  explicit CResourceInfoEndpoint(const std::string& tableJson);

  // Routes the path on the server behind the JSON-recipe signature check with these keys. The
  // endpoint's state is shared with the route, so the object may go before the server.
  void Install(CMakerApiServer& server, const SSigningKeys& keys);

  // The record of a key in later replies (a JSON object text), replacing the table's.
  void SetRecord(const std::string& key, const std::string& recordJson);
  // A bad reply for later requests of the key (every key when empty), until kNone.
  void SetBadReply(BadResourceReply kind, const std::string& key = "");
  // Exactly this status and body for later requests of the key (every key when empty).
  void SetReply(int status, std::string body, const std::string& key = "");

  // The signed parameters of the requests answered so far (signature accepted), in order.
  std::vector<ParamMap> AcceptedRequests() const;
  // Their "val" values, in order.
  std::vector<std::string> RequestedKeys() const;

 private:
  struct SState;
  std::shared_ptr<SState> state_;
};

}  // namespace makerapi
