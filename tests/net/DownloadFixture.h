#pragma once
// What the file-download tests share: the stand-in server with its file (NetTest), a download
// folder "C:\dl" on the machine, waiting for something to happen, and a progress sink.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "net/CCurlHttpFile.h"
#include "tests/fixtures/RunTool.h"
#include "tests/net/NetFixture.h"

namespace nettest {

// Polls a condition until it holds or the deadline passes (a wait for an event, not a pause).
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A progress sink that runs a test's function (0 when none) and counts its calls.
class CTestSink : public CCurlHttpFileInterface {
 public:
  std::function<int(CCurlHttpFile*, std::uint64_t, std::uint64_t)> call;
  std::atomic<int> calls{0};
  std::atomic<std::uint64_t> lastDownloaded{0};
  std::atomic<std::uint64_t> firstDownloaded{0};

  int onProgress(CCurlHttpFile* file, std::uint64_t downloaded, std::uint64_t total) override {
    if (calls++ == 0) firstDownloaded = downloaded;
    lastDownloaded = downloaded;
    return call ? call(file, downloaded, total) : 0;
  }
};

class DownloadTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    std::filesystem::create_directories(DlFolder());
  }

  // Host folder of "C:\dl".
  std::filesystem::path DlFolder() const { return machine_->DriveC() / "dl"; }
  std::filesystem::path DlFile(const std::string& name = "data.bin") const { return DlFolder() / name; }
  static std::wstring DlPath(const std::wstring& name = L"data.bin") { return L"C:\\dl\\" + name; }

  std::string Bytes(const std::filesystem::path& path) const { return sandpiper::test::ReadFileBytes(path); }
  void WriteBytes(const std::filesystem::path& path, const std::string& bytes) const {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }

  // The requests for a path, in order.
  std::vector<makerapi::SApiRequest> RequestsFor(const std::string& path) const {
    std::vector<makerapi::SApiRequest> out;
    for (const auto& request : server_.Requests())
      if (request.path == path) out.push_back(request);
    return out;
  }

  // md5sum's digest of a file.
  static std::string Md5Of(const std::filesystem::path& path) {
    const std::string out = sandpiper::test::RunTool({"md5sum", path.string()});
    return out.substr(0, out.find(' '));
  }
};

}  // namespace nettest
