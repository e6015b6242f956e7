// maker-api: serves a folder on 127.0.0.1 the way the maker's download servers do (Content-Length,
// Range), until SIGINT or SIGTERM; with --api, also the maker's API from a fixture set (the demo).
//
//   maker-api [--port N] [--prefix /files/] [--cert server.pem --key server.key]
//             [--api FIXTURES [--json-key K --query-key K]] [--record FILE] FOLDER
//   maker-api --make-certs FOLDER
//
// It prints one line with the address it listens on. --api FIXTURES answers, behind the request
// signatures of the given keys (the development keys of machine.ini's [maker] by default), the
// image catalogue (FIXTURES/getMirrorList.json), the resource records (getOtherSourceV2.json),
// the toolbox list (toolList.json) and the advert pages (videoAd.xhtml, newClientAd.xhtml, the
// built-in fixtures where the set has none), with "{base}" in them the server's own address; and
// the P2SP token and log routes. --record FILE writes, when the server stops, one line per request
// it read ("GET /path") and one per signed API request it accepted ("accepted <endpoint> <m_id>"). --make-certs writes a CA and a loopback server certificate
// signed by it ("ca.pem", "server.pem", "server.key") into FOLDER and ends.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "standins/maker-api/AdPage.h"
#include "standins/maker-api/Catalogue.h"
#include "standins/maker-api/LogRoutes.h"
#include "standins/maker-api/MakerApiServer.h"
#include "standins/maker-api/P2spTokenRoutes.h"
#include "standins/maker-api/ResourceInfo.h"
#include "standins/maker-api/TestCertificates.h"
#include "standins/maker-api/ToolList.h"

namespace {

int Usage() {
  std::cerr << "usage: maker-api [--port N] [--prefix /files/] [--cert server.pem --key server.key]\n"
               "                 [--api FIXTURES [--json-key K --query-key K]] [--record FILE] FOLDER\n"
               "       maker-api --make-certs FOLDER\n";
  return 2;
}

// The fixture set's file, else the built-in fixture.
std::string FixtureOr(const std::filesystem::path& set, const char* name, const std::filesystem::path& builtIn) {
  const std::filesystem::path own = set / name;
  return makerapi::ReadFixtureText(std::filesystem::exists(own) ? own : builtIn);
}

// The API endpoints of the fixture set; they live as long as the server.
struct SDemoApi {
  std::unique_ptr<makerapi::CCatalogueEndpoint> catalogue;
  std::unique_ptr<makerapi::CResourceInfoEndpoint> resources;
  std::unique_ptr<makerapi::CToolListEndpoint> tools;
  std::unique_ptr<makerapi::CP2spTokenService> tokens;
  std::unique_ptr<makerapi::CLogService> logs;
};

SDemoApi InstallApi(makerapi::CMakerApiServer& server, const std::filesystem::path& set,
                    const makerapi::SSigningKeys& keys) {
  const std::string base = server.BaseUrl();
  SDemoApi api;
  api.catalogue = std::make_unique<makerapi::CCatalogueEndpoint>(
      makerapi::WithBaseUrl(FixtureOr(set, "getMirrorList.json", makerapi::CatalogueFixturePath()), base));
  api.catalogue->Install(server, keys);
  api.resources = std::make_unique<makerapi::CResourceInfoEndpoint>(
      FixtureOr(set, "getOtherSourceV2.json", makerapi::ResourceInfoFixturePath()));
  api.resources->Install(server, keys);
  api.tools = std::make_unique<makerapi::CToolListEndpoint>(FixtureOr(set, "toolList.json", makerapi::ToolListFixturePath()));
  api.tools->Install(server, keys);
  makerapi::CAdPageEndpoint(makerapi::WithBaseUrl(FixtureOr(set, "videoAd.xhtml", makerapi::AdPageFixturePath()), base))
      .Install(server, keys);
  makerapi::InstallClientAdPage(
      server, makerapi::WithBaseUrl(FixtureOr(set, "newClientAd.xhtml", makerapi::ClientAdPageFixturePath()), base));
  api.tokens = std::make_unique<makerapi::CP2spTokenService>(keys);
  api.tokens->Install(server);
  api.logs = std::make_unique<makerapi::CLogService>(keys);
  api.logs->Install(server);
  return api;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long port = 0;
  std::string prefix = "/";
  std::filesystem::path folder, apiSet, record;
  makerapi::STlsFiles tls;
  // The development keys of machine.ini's [maker] (JsonSignKey, QuerySignKey).
  makerapi::SSigningKeys keys{"SpDevJsonSignKey2026abcdefgh", "SpDevQuerySignKey2026abcdefghijk"};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--port" && hasValue) {
      char* end = nullptr;
      port = std::strtoul(argv[++i], &end, 10);
      if (*end != '\0' || port > 65535) return Usage();
    } else if (arg == "--prefix" && hasValue) {
      prefix = argv[++i];
      if (prefix.empty() || prefix.front() != '/') return Usage();
      if (prefix.back() != '/') prefix.push_back('/');
    } else if (arg == "--cert" && hasValue) {
      tls.certificateChain = argv[++i];
    } else if (arg == "--key" && hasValue) {
      tls.privateKey = argv[++i];
    } else if (arg == "--api" && hasValue) {
      apiSet = argv[++i];
    } else if (arg == "--record" && hasValue) {
      record = argv[++i];
    } else if (arg == "--json-key" && hasValue) {
      keys.jsonKey = argv[++i];
    } else if (arg == "--query-key" && hasValue) {
      keys.queryKey = argv[++i];
    } else if (arg == "--make-certs" && hasValue && argc == 3) {
      try {
        const makerapi::SCertificateFiles files = makerapi::MakeCaAndServerCertificate(argv[++i]);
        std::cout << "maker-api: CA " << files.caCertificate.string() << ", server certificate "
                  << files.serverCertificate.string() << std::endl;
        return 0;
      } catch (const std::exception& error) {
        std::cerr << "maker-api: " << error.what() << "\n";
        return 1;
      }
    } else if (!arg.empty() && arg[0] != '-' && folder.empty()) {
      folder = arg;
    } else {
      return Usage();
    }
  }
  if (folder.empty() || !std::filesystem::is_directory(folder)) return Usage();
  if (!apiSet.empty() && !std::filesystem::is_directory(apiSet)) return Usage();
  if (tls.certificateChain.empty() != tls.privateKey.empty()) return Usage();

  // Block the stop signals before any thread starts; the main thread waits for them below.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  makerapi::CMakerApiServer server;
  server.ServeFolder(prefix, folder);
  SDemoApi api;
  try {
    const auto p = static_cast<std::uint16_t>(port);
    if (tls.certificateChain.empty())
      server.Start(p);
    else
      server.StartTls(tls, p);
    // The endpoints that name the server's address are installed once it is known.
    if (!apiSet.empty()) api = InstallApi(server, apiSet, keys);
  } catch (const std::exception& error) {
    std::cerr << "maker-api: " << error.what() << "\n";
    return 1;
  }
  std::cout << "maker-api: serving " << folder.string() << " on " << server.BaseUrl() << prefix << std::endl;

  int received = 0;
  sigwait(&stopSignals, &received);
  server.Stop();
  if (!record.empty()) {
    std::ofstream out(record, std::ios::binary | std::ios::trunc);
    for (const makerapi::SApiRequest& request : server.Requests()) out << request.method << ' ' << request.path << '\n';
    auto accepted = [&out](const char* name, const std::vector<makerapi::ParamMap>& requests) {
      for (const makerapi::ParamMap& params : requests) out << "accepted " << name << ' ' << params.at("m_id") << '\n';
    };
    if (api.catalogue) {
      accepted("catalogue", api.catalogue->AcceptedRequests());
      accepted("resources", api.resources->AcceptedRequests());
      accepted("tools", api.tools->AcceptedRequests());
    }
  }
  return 0;
}
