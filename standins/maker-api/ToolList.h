#pragma once
// The toolbox endpoint "/Index/Driver/toolList" of the stand-in: a GET signed by the JSON recipe
// is answered with the tool list (by default the fixture fixtures/toolList.json beside this
// file), in which every "{base}" becomes the server's own base URL, so the tools' download
// addresses lead back to it. Tests serve the tool files themselves (ServeFolder, "/tools/"),
// each with its detached signature "<file>.sig" beside it.
//
//   makerapi::CToolListEndpoint tools(makerapi::LoadToolListFixture());
//   tools.Install(server, keys);
//   tools.SetReply(500, "{}");
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "standins/maker-api/MakerApiServer.h"
#include "standins/maker-api/Signature.h"

namespace makerapi {

inline constexpr char kToolListPath[] = "/Index/Driver/toolList";

std::filesystem::path ToolListFixturePath();
// The fixture's text ("" when it cannot be read).
std::string LoadToolListFixture(const std::filesystem::path& path = ToolListFixturePath());

class CToolListEndpoint {
 public:
  explicit CToolListEndpoint(std::string listJson);

  // Routes the path behind the JSON-recipe signature check. The state is shared with the route.
  void Install(CMakerApiServer& server, const SSigningKeys& keys);

  // The list of later replies ("{base}" replaced as above).
  void SetList(std::string listJson);
  // Exactly this status and body for later replies, until SetList.
  void SetReply(int status, std::string body);

  // The signed parameters of the requests whose signature was accepted, in order.
  std::vector<ParamMap> AcceptedRequests() const;

 private:
  struct SState;
  std::shared_ptr<SState> state_;
};

}  // namespace makerapi
