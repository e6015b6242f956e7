#include "platform/process/ToolMap.h"

#include <fcntl.h>
#include <sys/stat.h>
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
      {L"QdSetupLoading.exe", false, "splash"},
      {L"PING.EXE", false, "ping"},
      {L"cmd.exe", false, "cmd"},
      {L"bootsect.exe", false, "bootsect"},
      {L"bcdboot.exe", false, "bcdboot"},
      {L"diskpart.exe", false, "diskpart"},
      {L"format.com", false, "format"},
      {L"wpeutil.exe", false, "wpeutil"},
  };
  return list;
}

bool runnable(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

// A program file opened: a regular file the caller may run. Whether it is a script is read from
// its first two bytes (a file that cannot be read is no script: the kernel runs it directly).
std::optional<ProgramFile> programAt(fs::UniqueFd fd, std::filesystem::path host) {
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const std::string self = fs::FdPath(fd.get());
  if (::access(self.c_str(), X_OK) != 0) return std::nullopt;
  ProgramFile f;
  fs::UniqueFd readable(::open(self.c_str(), O_RDONLY | O_CLOEXEC));
  char head[2] = {};
  f.script = readable && ::read(readable.get(), head, 2) == 2 && head[0] == '#' && head[1] == '!';
  f.fd = std::move(fd);
  f.host = std::move(host);
  return f;
}

// A host program found outside the drives (stand-ins, settings, PATH).
std::optional<ProgramFile> openHost(const std::optional<std::filesystem::path>& p) {
  if (!p || !runnable(*p)) return std::nullopt;
  return programAt(fs::UniqueFd(::open(p->c_str(), O_PATH | O_CLOEXEC)), *p);
}

// A program named by a path, walked like every file path.
std::optional<ProgramFile> openWalked(const std::wstring& path) {
  auto loc = fs::Locate(path);
  if (!loc) return std::nullopt;
  fs::Resolved at;
  if (fs::Resolve(*loc, fs::kFollowLast, at) != 0 || at.name.empty()) return std::nullopt;
  return programAt(fs::UniqueFd(fs::OpenResolved(at, O_PATH)), at.host);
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

std::optional<ProgramFile> OpenProgram(const std::wstring& program) {
  if (program.empty()) return std::nullopt;
  std::wstring name = fileNameOf(program);
  std::wstring withExe = endsWithExe(name) ? name : name + L".exe";

  for (const auto& t : tools()) {
    // "format.com" is known by its own extension; the others also without ".exe".
    if (!fs::EqualNoCase(withExe, t.windowsName) && !fs::EqualNoCase(name, t.windowsName)) continue;
    // A setting wins over the default.
    if (Machine::Find(L"tools", t.windowsName)) return openHost(Machine::GetPath(L"tools", t.windowsName));
    if (t.onPath) return openHost(searchPath(t.hostName));
    return openHost(StandinToolFolder() / t.hostName);
  }

  // Not a mapped tool: a path (a host path only in its explicit form) or a bare name.
  if (program.find_first_of(L"\\/:") != std::wstring::npos) {
    if (auto f = openWalked(program)) return f;
    // "tool" asked for as "tool.exe": the host program has no extension.
    if (endsWithExe(name)) return openWalked(program.substr(0, program.size() - 4));
    return std::nullopt;
  }
  if (auto f = openHost(searchPath(fs::WideToHostName(name)))) return f;
  if (endsWithExe(name)) return openHost(searchPath(fs::WideToHostName(name.substr(0, name.size() - 4))));
  return std::nullopt;
}

std::optional<std::filesystem::path> ResolveProgram(const std::wstring& program) {
  auto f = OpenProgram(program);
  if (!f) return std::nullopt;
  return std::move(f->host);
}

}  // namespace platform::process
