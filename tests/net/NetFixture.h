#pragma once
// The loopback stand-in server with a folder of files, in a temporary machine root, for the
// HTTP client's tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <curl/curl.h>

#include "standins/maker-api/MakerApiServer.h"
#include "tests/fixtures/PatternBytes.h"
#include "tests/fixtures/TempMachine.h"

namespace nettest {

// An error text of the request classes, null as empty.
inline std::wstring Text(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(); }

// libcurl's text of a code, as the request classes add it to their error text.
inline std::wstring CurlText(CURLcode code) {
  const std::string text = curl_easy_strerror(code);
  return std::wstring(text.begin(), text.end());
}

using sandpiper::test::PatternBytes;

class NetTest : public ::testing::Test {
 protected:
  static constexpr std::size_t kFileSize = 3 * 1024 * 1024 + 17;

  void SetUp() override {
    machine_ = std::make_unique<sandpiper::test::TempMachine>(ExtraIni());
    files_ = machine_->Root() / "www";
    std::filesystem::create_directories(files_);
    fileBytes_ = PatternBytes(kFileSize);
    std::ofstream(files_ / "data.bin", std::ios::binary) << fileBytes_;
    server_.ServeFolder("/files/", files_);
    server_.Route("GET", "/hello", [](const makerapi::SApiRequest&, makerapi::SApiReply& reply) {
      reply.SetText(200, "hello");
    });
    server_.Route("", "/echo", [](const makerapi::SApiRequest& request, makerapi::SApiReply& reply) {
      reply.SetText(200, request.body);
    });
    StartServer();
  }

  void TearDown() override { server_.Stop(); }

  virtual std::string ExtraIni() { return ""; }
  virtual void StartServer() { server_.Start(); }

  std::string Url(const std::string& path) const { return server_.BaseUrl() + path; }
  std::string FileUrl() const { return Url("/files/data.bin"); }

  std::unique_ptr<sandpiper::test::TempMachine> machine_;
  std::filesystem::path files_;
  std::string fileBytes_;
  makerapi::CMakerApiServer server_;
};

}  // namespace nettest
