#pragma once
// The advert page endpoint "/Index/Ad/videoAd" of the stand-in: a GET signed by the JSON recipe
// is answered with the advert page (by default the fixture fixtures/videoAd.xhtml beside this
// file): ES5 and XHTML boxes as the web engine stand-in draws them. The page defines
// adStatus(text), which logs "adStatus <text>" to the console, asks GetWkeInfo() once and logs
// "info <text>", calls SetBtnUrl(1, ...) once, and calls adClick(1, ...) or adClick(2, ...) when
// its boxes "ad1" and "ad2" are clicked. A refused signature gets the signature check's 403.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "standins/maker-api/MakerApiServer.h"
#include "standins/maker-api/Signature.h"

namespace makerapi {

inline constexpr char kAdPagePath[] = "/Index/Ad/videoAd";
// The main window's bottom-bar advert "/Index/Ad/newClientAd": its address comes from the
// account module's page builder (parameters in "data", no signature), so any GET is answered
// with the page (by default fixtures/newClientAd.xhtml: ES5, adStatus(text) logs
// "adStatus <text>" to the console, the box "ad" calls adClick with three texts).
inline constexpr char kClientAdPagePath[] = "/Index/Ad/newClientAd";

std::filesystem::path AdPageFixturePath();
std::string LoadAdPageFixture(const std::filesystem::path& path = AdPageFixturePath());
std::filesystem::path ClientAdPageFixturePath();
void InstallClientAdPage(CMakerApiServer& server, std::string page = LoadAdPageFixture(ClientAdPageFixturePath()));

class CAdPageEndpoint {
 public:
  explicit CAdPageEndpoint(std::string page = LoadAdPageFixture());

  // Routes the path on the server behind the JSON-recipe signature check with these keys. The
  // endpoint's state is shared with the route, so the object may go before the server.
  void Install(CMakerApiServer& server, const SSigningKeys& keys);
  // The page of later replies.
  void SetPage(std::string page);
  // The signed parameters of the requests answered so far (signature accepted), in order.
  std::vector<ParamMap> AcceptedRequests() const;

 private:
  struct SState;
  std::shared_ptr<SState> state_;
};

}  // namespace makerapi
