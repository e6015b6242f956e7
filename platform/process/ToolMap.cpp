#include "platform/process/ToolMap.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/core/Machine.h"
#include "platform/fs/PathMap.h"

#ifndef SANDPIPER_STANDIN_TOOLS_DIR
#define SANDPIPER_STANDIN_TOOLS_DIR "standins/tools"
#endif

namespace platform::process {

namespace {

struct Tool {
  std::wstring windowsName;
  bool onPath;            // a Debian program searched on PATH
  std::string hostName;   // its host file name
};

const std::vector<Tool>& tools() {
  static const std::vector<Tool> list = {
      {L"7z.exe", true, "7z"},
      {L"wimlib-imagex.exe", true, "wimlib-imagex"},
      {L"dism.exe", false, "dism"},
      {L"bcdedit.exe", false, "bcdedit"},
      {L"netsh.exe", false, "netsh"},
      {L"shutdown.exe", false, "shutdown"},
      {L"QdUpdateEx.exe", false, "QdUpdateEx"},
      {L"QdSetupLoading.exe", false, "QdSetupLoading"},
  };
  return list;
}

bool runnable(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> searchPath(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  const char* env = std::getenv("PATH");
  std::string path = env ? env : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (!dir.empty()) {
      std::filesystem::path candidate = std::filesystem::path(dir) / name;
      if (runnable(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::wstring fileNameOf(const std::wstring& program) {
  auto pos = program.find_last_of(L"\\/");
  return pos == std::wstring::npos ? program : program.substr(pos + 1);
}

bool endsWithExe(const std::wstring& name) {
  return name.size() > 4 && fs::EqualNoCase(std::wstring_view(name).substr(name.size() - 4), L".exe");
}

}  // namespace

const std::vector<std::wstring>& MappedToolNames() {
  static const std::vector<std::wstring> names = [] {
    std::vector<std::wstring> out;
    for (const auto& t : tools()) out.push_back(t.windowsName);
    return out;
  }();
  return names;
}

std::filesystem::path StandinToolFolder() {
  return Machine::GetPath(L"tools", L"standins", std::filesystem::path(SANDPIPER_STANDIN_TOOLS_DIR));
}

std::optional<std::filesystem::path> ResolveProgram(const std::wstring& program) {
  if (program.empty()) return std::nullopt;
  std::wstring name = fileNameOf(program);
  std::wstring withExe = endsWithExe(name) ? name : name + L".exe";

  for (const auto& t : tools()) {
    if (!fs::EqualNoCase(withExe, t.windowsName)) continue;
    // A setting wins over the default.
    if (Machine::Find(L"tools", t.windowsName)) {
      auto p = Machine::GetPath(L"tools", t.windowsName);
      if (runnable(p)) return p;
      return std::nullopt;
    }
    if (t.onPath) return searchPath(t.hostName);
    auto p = StandinToolFolder() / t.hostName;
    if (runnable(p)) return p;
    return std::nullopt;
  }

  // Not a mapped tool: a path or a bare name.
  if (program[0] == L'/') {
    std::filesystem::path p(fs::WideToHostName(program));
    if (runnable(p)) return p;
    return std::nullopt;
  }
  bool isPath = program.find_first_of(L"\\/:") != std::wstring::npos;
  if (isPath) {
    auto host = fs::ToHostPath(program);
    if (!host) return std::nullopt;
    if (runnable(*host)) return host;
    // "tool" asked for as "tool.exe": the host program has no extension.
    if (endsWithExe(name)) {
      auto bare = fs::ToHostPath(program.substr(0, program.size() - 4));
      if (bare && runnable(*bare)) return bare;
    }
    return std::nullopt;
  }
  if (auto p = searchPath(fs::WideToHostName(name))) return p;
  if (endsWithExe(name)) return searchPath(fs::WideToHostName(name.substr(0, name.size() - 4)));
  return std::nullopt;
}

}  // namespace platform::process
