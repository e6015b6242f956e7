#pragma once
// A machine with the program at "C:\Program Files\Sandpiper\Sandpiper.exe" and the account
// module stand-in beside it, the module's values file and record of calls, and an exit hook
// that turns ExitProgram into an exception the test can catch.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/AccountModuleBridge.h"
#include "net/ProgramExit.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TempMachine.h"

namespace nettest {

struct ExitCaught {
  int code;
};

// One line of the module's record: the operation ("server.28") and its arguments.
struct ModuleCall {
  std::string op;
  std::vector<std::string> args;
};

inline std::vector<ModuleCall> ParseCalls(const std::string& text) {
  std::vector<ModuleCall> calls;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    std::vector<std::string> fields(1);
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\t') {
        fields.emplace_back();
      } else if (line[i] == '\\' && i + 1 < line.size()) {
        const char next = line[++i];
        fields.back() += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
      } else {
        fields.back() += line[i];
      }
    }
    ModuleCall call{fields.front(), {fields.begin() + 1, fields.end()}};
    calls.push_back(std::move(call));
  }
  return calls;
}

class AccountTest : public ::testing::Test {
 protected:
  static constexpr const char kProgramIni[] =
      "[program]\n"
      "Path=C:\\Program Files\\Sandpiper\\Sandpiper.exe\n";

  void SetUp() override {
    machine_ = std::make_unique<sandpiper::test::TempMachine>(std::string(kProgramIni) + ExtraIni());
    PlaceModule(SANDPIPER_ACCOUNT_MODULE, ProgramDir() / "vip.dll");
    AccountModuleBridge::ForgetInitDataForTests();
    previousHook_ = SetProgramExitHook([](int code) { throw ExitCaught{code}; });
  }

  void TearDown() override {
    AccountModuleBridge::Release();
    SetProgramExitHook(previousHook_);
    machine_.reset();
  }

  virtual std::string ExtraIni() { return ""; }

  std::filesystem::path ProgramDir() const { return machine_->DriveC() / "Program Files" / "Sandpiper"; }

  static void PlaceModule(const std::filesystem::path& built, const std::filesystem::path& to) {
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::copy_file(built, to, std::filesystem::copy_options::overwrite_existing);
  }

  // The module reads its answers from this file at every call.
  void WriteValues(const nlohmann::json& values) { machine_->WriteFile("vip.json", values.dump()); }

  std::vector<ModuleCall> Calls() const {
    return ParseCalls(sandpiper::test::ReadFileBytes(machine_->Root() / "vip-calls.log"));
  }
  // The operations recorded so far, without their arguments.
  std::vector<std::string> Ops() const {
    std::vector<std::string> ops;
    for (const auto& call : Calls()) ops.push_back(call.op);
    return ops;
  }
  // The calls of one operation.
  std::vector<ModuleCall> CallsOf(const std::string& op) const {
    std::vector<ModuleCall> found;
    for (const auto& call : Calls()) {
      if (call.op == op) found.push_back(call);
    }
    return found;
  }
  void ClearCalls() { std::filesystem::remove(machine_->Root() / "vip-calls.log"); }

  // Start-up's hand-over with recognisable texts.
  bool HandOver(AccountModuleBridge& bridge) {
    return bridge.SetInitData(L"Sandpiper", L"C:\\ProgramData\\Sandpiper\\config.ini", L"350", L"001", L"663",
                              L"AppKey0123456789AppKey0123456789", L"https://app.example.invalid/",
                              L"https://manage.example.invalid/", L"https://www.example.invalid/product",
                              L"663350000", L"AppKey0123456789AppKey0123456789", L"", L"", L"", L"thirteen");
  }

  std::unique_ptr<sandpiper::test::TempMachine> machine_;
  ProgramExitHook previousHook_;
};

}  // namespace nettest
