#pragma once
// A machine with the program, the account module stand-in, the product's data folder, the
// system log in "C:\logs\VTLog.log", and the maker-api stand-in serving the P2SP token routes
// and a folder of files, configured as the maker's application server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Share/VTLogInit.h"
#include "net/MakerSettings.h"
#include "net/XLDownloaderHelper.h"
#include "platform/codepage/CodePage.h"
#include "platform/core/Machine.h"
#include "standins/maker-api/P2spTokenRoutes.h"
#include "tests/fixtures/RunTool.h"
#include "tests/net/AccountFixture.h"
#include "tests/net/NetFixture.h"

namespace nettest {

class P2spTest : public AccountTest {
 protected:
  std::string ExtraIni() override {
    return "[maker]\nQuerySignKey=QueryKey0123456789abcdefABCDEFGH\n";
  }

  void SetUp() override {
    AccountTest::SetUp();
    std::filesystem::create_directories(DataFolder());
    auto& registry = VTLogInit::LoggerRegistry::Instance();
    registry.SetLogDirectory(L"C:\\logs", VTLogInit::kLoggerIdVttg);
    registry.CreateLogger(VTLogInit::LoggerKind::File, L"VTLog.log", VTLogInit::kLoggerIdVttg);
    WriteValues({{"product", {{"version", "3.5.0.1"}, {"machine_code", "0123abcd-4567ef01-89abcdef-01234567"}}},
                 {"server", {{"settings", {{"app_id_xl", "XL-APP-42"}}}}}});
    files_ = machine_->Root() / "www";
    std::filesystem::create_directories(files_);
    server_.ServeFolder("/files/", files_);
    tokens_.Install(server_);
    server_.Start();
    platform::Machine::Set(L"maker", L"AppServerUrl", platform::codepage::Utf8ToWideBytes(server_.BaseUrl() + "/"));
    XLDownloaderHelper::ForgetLoginTokenForTests();
  }

  void TearDown() override {
    server_.Stop();
    XLDownloaderHelper::SetFunctionsForTests(std::nullopt);
    XLDownloaderHelper::ForgetLoginTokenForTests();
    VTLogInit::LoggerRegistry::Instance().Shutdown();
    AccountTest::TearDown();
  }

  std::filesystem::path DataFolder() const { return machine_->DriveC() / "ProgramData" / "Sandpiper"; }
  std::filesystem::path TaskTableFile() const { return DataFolder() / "xldk.dat"; }
  // Host folder of the Windows save folder "C:\images".
  std::filesystem::path SaveFolder() const { return machine_->DriveC() / "images"; }
  static constexpr const char* kSaveFolder = "C:\\images";

  std::string FileUrl(const std::string& name) const { return server_.BaseUrl() + "/files/" + name; }

  // The rows of the task table as the sqlite3 shell prints them ("name|folder|url|id" lines).
  std::string TableRows() const {
    if (!std::filesystem::exists(TaskTableFile())) return "(no table)";
    return sandpiper::test::RunTool({"sqlite3", TaskTableFile().string(),
                                     "SELECT file_name, save_path, file_url, task_id FROM tb_task_info ORDER BY rowid"});
  }

  std::string LogText() const {
    VTLogInit::LoggerRegistry::Instance().Flush(VTLogInit::kLoggerIdVttg);
    return sandpiper::test::ReadFileBytes(machine_->DriveC() / "logs" / "VTLog.log");
  }
  bool Logged(const std::string& utf8) const { return LogText().find(utf8) != std::string::npos; }

  // The form fields of the requests to one path, in order.
  std::vector<makerapi::ParamMap> FormsTo(const std::string& path) const {
    std::vector<makerapi::ParamMap> forms;
    for (const auto& request : server_.Requests()) {
      if (request.path == path) forms.push_back(request.FormParams());
    }
    return forms;
  }

  std::filesystem::path files_;
  makerapi::CMakerApiServer server_;
  makerapi::CP2spTokenService tokens_{makerapi::SSigningKeys{"(json recipe unused)", "QueryKey0123456789abcdefABCDEFGH"}};
};

}  // namespace nettest
