// maker-api: serves a folder on 127.0.0.1 the way the maker's download servers do (Content-Length,
// Range), until SIGINT or SIGTERM.
//
//   maker-api [--port N] [--prefix /files/] [--cert server.pem --key server.key] FOLDER
//
// It prints one line with the address it listens on.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "standins/maker-api/MakerApiServer.h"

namespace {

int Usage() {
  std::cerr << "usage: maker-api [--port N] [--prefix /files/] [--cert server.pem --key server.key] FOLDER\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long port = 0;
  std::string prefix = "/";
  std::filesystem::path folder;
  makerapi::STlsFiles tls;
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
    } else if (!arg.empty() && arg[0] != '-' && folder.empty()) {
      folder = arg;
    } else {
      return Usage();
    }
  }
  if (folder.empty() || !std::filesystem::is_directory(folder)) return Usage();
  if (tls.certificateChain.empty() != tls.privateKey.empty()) return Usage();

  // Block the stop signals before any thread starts; the main thread waits for them below.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  makerapi::CMakerApiServer server;
  server.ServeFolder(prefix, folder);
  try {
    const auto p = static_cast<std::uint16_t>(port);
    if (tls.certificateChain.empty())
      server.Start(p);
    else
      server.StartTls(tls, p);
  } catch (const std::exception& error) {
    std::cerr << "maker-api: " << error.what() << "\n";
    return 1;
  }
  std::cout << "maker-api: serving " << folder.string() << " on " << server.BaseUrl() << prefix << std::endl;

  int received = 0;
  sigwait(&stopSignals, &received);
  server.Stop();
  return 0;
}
