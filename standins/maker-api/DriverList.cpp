/*
 * Builds the POST handler for the driver list. It parses the body as JSON, copies the text members
 * that the signature covers into a map, and checks them with CheckSignedParams. It then answers
 * each requested hardware id that the table knows with that id's package array. Any refusal ends
 * the request at once with a code -1 JSON reply and a 400 or 403 status.
 */
#include "standins/maker-api/DriverList.h"

#include <nlohmann/json.hpp>
#include <utility>

namespace makerapi {

namespace {

using nlohmann::json;

void Refuse(SApiReply& reply, int status, const std::string& why) {
  json answer = {{"code", -1}, {"msg", why}};
  reply.SetJson(answer.dump());
  reply.status = status;
}

}  // namespace

Handler DriverListHandler(SSigningKeys keys, DriverTable table) {
  // The driver recipe digests the UTF-8 text itself.
  keys.jsonCharset = "UTF-8";
  return [keys = std::move(keys), table = std::move(table)](const SApiRequest& request, SApiReply& reply) {
    const json body = json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return Refuse(reply, 400, "bad request: not a JSON object");

    ParamMap params;
    // Only these five members reach the signature check. Absent ones are left out of the map, but
    // a present member that is not a string refuses the request.
    for (const char* name : {"m_id", "nonce_str", "system", "version_information", "sign"}) {
      const auto it = body.find(name);
      if (it == body.end()) continue;
      if (!it->is_string()) return Refuse(reply, 400, std::string("bad request: ") + name + " is not a text");
      params[name] = it->get<std::string>();
    }
    // system is the only member whose absence is refused here; whether the others must be present
    // is left to CheckSignedParams.
    if (body.find("system") == body.end()) return Refuse(reply, 400, "bad request: missing system");
    const std::string why = CheckSignedParams(params, SignRecipe::kJson, keys);
    if (!why.empty()) return Refuse(reply, 403, "sign error: " + why);

    const auto devices = body.find("device_arr");
    if (devices == body.end() || !devices->is_array())
      return Refuse(reply, 400, "bad request: device_arr is not an array");
    json data = json::object();
    for (const json& device : *devices) {
      const auto ids = device.is_object() ? device.find("hardware_ids") : device.end();
      if (!device.is_object() || ids == device.end() || !ids->is_array())
        return Refuse(reply, 400, "bad request: a device without hardware_ids");
      // Every id is checked, even after earlier matches, so one non-string id anywhere refuses the
      // whole request. Unknown ids are skipped, and a repeated id rewrites the same member.
      for (const json& id : *ids) {
        if (!id.is_string()) return Refuse(reply, 400, "bad request: a hardware id is not a text");
        const auto known = table.find(id.get<std::string>());
        if (known == table.end()) continue;
        json packages = json::parse(known->second, nullptr, false);
        // Table text that does not parse as JSON is answered as an empty package list rather than
        // failing the request.
        if (packages.is_discarded()) packages = json::array();
        data[id.get<std::string>()] = std::move(packages);
      }
    }
    json answer = {{"code", 200}, {"msg", "success"}, {"result", json::array({json{{"data", std::move(data)}}})}};
    reply.SetJson(answer.dump());
  };
}

void ServeDriverList(CMakerApiServer& server, SSigningKeys keys, DriverTable table) {
  server.Route("POST", kDriverListPath, DriverListHandler(std::move(keys), std::move(table)));
}

}  // namespace makerapi
