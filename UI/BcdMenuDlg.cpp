#include "UI/BcdMenuDlg.h"

#include <atomic>
#include <cctype>
#include <stdexcept>

#include "Share/CommandInteractor.h"
#include "Utility/ScopeGuard.h"
#include "platform/fs/FileApi.h"
#include "platform/fs/KnownFolders.h"
#include "platform/process/Process.h"

namespace BcdEdit {

namespace {

std::atomic<DWORD> gWaitLimit{60 * 1000};

// Lines split at '\n'.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

std::string idOfLine(std::string line) {
  const auto open = line.find('{');
  if (open == std::string::npos) return {};
  line.erase(0, open);
  const auto close = line.find('}');
  if (close == std::string::npos) return {};
  return line.substr(0, close + 1);
}

bool isBracedGuid(const std::string& t) {
  if (t.size() != 38) return false;
  for (std::size_t i = 1; i < 37; ++i) {
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? t[i] != '-' : !std::isxdigit(static_cast<unsigned char>(t[i]))) return false;
  }
  return true;
}

// Runs bcdedit with the arguments and returns its output once it has ended; throws when it
// outlives the limit (it is ended first). Empty when it cannot be started.
std::string runTool(const std::vector<std::string>& arguments) {
  void* redirection = nullptr;
  platform::Wow64DisableWow64FsRedirection(&redirection);
  ScopeGuard revert([redirection] { platform::Wow64RevertWow64FsRedirection(redirection); });
  const std::string path = ToolPath();
  if (path.empty()) return {};
  command_interaction::CommandInteractor interactor;
  command_interaction::CommandChannel* channel = interactor.RunArgs(path, arguments);
  if (!channel) return {};
  const DWORD limit = gWaitLimit.load();
  if (!channel->WaitForExit(limit)) {
    platform::TerminateProcess(channel->GetProcessHandle(), 1);
    channel->WaitForExit(limit);
    throw std::runtime_error("bcdedit did not end in time");
  }
  return channel->ReadOutput();
}

}  // namespace

std::string ToolPath() {
  char folder[260] = {};
  platform::GetWindowsDirectoryA(folder, sizeof folder);
  if (folder[0] == '\0') return {};
  std::string path = "#:\\Windows\\System32\\bcdedit.exe";
  path[0] = folder[0];
  return path;
}

DWORD SetWaitLimit(DWORD milliseconds) { return gWaitLimit.exchange(milliseconds); }

std::vector<std::string> ParseDisplayOrder(const std::string& output) {
  std::vector<std::string> ids;
  bool found = false;
  for (const std::string& line : splitLines(output)) {
    if (!found) {
      if (line.compare(0, 12, "displayorder") != 0) continue;
      found = true;
      ids.push_back(idOfLine(line));
      continue;
    }
    if (line.empty() || line[0] != ' ') break;
    ids.push_back(idOfLine(line));
  }
  return ids;
}

std::string ParseDescription(const std::string& output) {
  std::string value;
  for (const std::string& line : splitLines(output)) {
    if (line.compare(0, 11, "description") != 0) continue;
    value = line.size() > 24 ? line.substr(24) : std::string();
    if (!value.empty() && value.back() == '\r') value.pop_back();
  }
  return value;
}

bool IsEntryId(const std::string& id) {
  if (id.size() < 3 || id.front() != '{' || id.back() != '}') return false;
  if (isBracedGuid(id)) return true;
  for (std::size_t i = 1; i + 1 < id.size(); ++i)
    if (!std::isalpha(static_cast<unsigned char>(id[i]))) return false;
  return true;
}

std::vector<std::string> ListDisplayOrder() {
  std::vector<std::string> ids;
  for (std::string& id : ParseDisplayOrder(runTool({})))
    if (IsEntryId(id)) ids.push_back(std::move(id));
  return ids;
}

std::string GetDescription(const std::string& id) {
  if (!IsEntryId(id)) throw std::invalid_argument("not a boot entry id: " + id);
  return ParseDescription(runTool({"/enum", id}));
}

void DeleteEntry(const std::string& id) {
  std::string lower = id;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!IsEntryId(id) || lower == "{current}" || lower == "{bootmgr}")
    throw std::invalid_argument("this boot entry cannot be deleted: " + id);
  runTool({"/delete", id});
}

}  // namespace BcdEdit
