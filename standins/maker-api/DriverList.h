#pragma once
// The driver endpoint of the stand-in: POST "/Index/Driver/list" with a JSON body
//   {"device_arr":[{"compatible_ids":[],"hardware_ids":[...],"id":""}],"m_id":..,
//    "nonce_str":..,"sign":..,"system":..,"version_information":..}
// signed by the JSON recipe over the four members m_id, nonce_str, system and
// version_information, digested as UTF-8 (Signature.h). A refused signature is answered 403 with
// {"code":-1,"msg":"sign error: <why>"}, a body that is not such a request 400 with
// {"code":-1,"msg":"bad request: <why>"}. Otherwise the answer is
//   {"code":200,"msg":"success","result":[{"data":{"<id>":[packages...],...}}]}
// with a member for every requested hardware id that the table knows.
#include <map>
#include <string>

#include "standins/maker-api/MakerApiServer.h"
#include "standins/maker-api/Signature.h"

namespace makerapi {

// Hardware id -> the JSON array text of its packages, e.g.
//   R"([{"device_id":"PCI\\VEN_8086","url":"https://...","md5":"...","size":1234}])"
using DriverTable = std::map<std::string, std::string>;

inline constexpr const char* kDriverListPath = "/Index/Driver/list";

// The handler of the endpoint (for a route of one's own).
Handler DriverListHandler(SSigningKeys keys, DriverTable table);

// Routes the endpoint on the server.
void ServeDriverList(CMakerApiServer& server, SSigningKeys keys, DriverTable table);

}  // namespace makerapi
