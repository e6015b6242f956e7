#include "platform/host/ProcessTable.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/host/HostFiles.h"

namespace platform::host {

namespace {

// The live table is always the host's own, whatever machine.ini says.
const std::filesystem::path kLiveRoot = "/";

struct Observer {
  std::mutex mutex;
  ListingObserver function;
};
Observer& observer() {
  static auto* o = new Observer;
  return *o;
}

template <typename T>
bool parse(std::string_view text, T& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::vector<int> ListProcessIds() {
  std::vector<int> ids;
  auto names = detail::ListFolderUnder(kLiveRoot, "/proc");
  if (!names) return ids;
  for (const auto& name : *names) {
    int pid = 0;
    if (parse(name, pid) && pid > 0) ids.push_back(pid);
  }
  std::sort(ids.begin(), ids.end());
  ListingObserver observe;
  {
    std::lock_guard lock(observer().mutex);
    observe = observer().function;
  }
  if (observe) observe();
  return ids;
}

ListingObserver SetListingObserver(ListingObserver function) {
  std::lock_guard lock(observer().mutex);
  std::swap(observer().function, function);
  return function;
}

std::optional<ProcessStat> ReadProcessStat(int pid) {
  if (pid <= 0) return std::nullopt;
  auto text = detail::ReadTextUnder(kLiveRoot, "/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  // "pid (command) state ppid pgrp ...": the command may hold blanks and parentheses, so the
  // fields are counted after the last ')'. The first one after it is field 3.
  auto close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::vector<std::string_view> fields;
  std::string_view rest = std::string_view(*text).substr(close + 1);
  while (!rest.empty() && fields.size() < 20) {
    auto start = rest.find_first_not_of(" \n");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    auto end = rest.find_first_of(" \n");
    fields.push_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  // fields[0] is field 3 (state), so field N is fields[N - 3].
  ProcessStat s;
  s.pid = pid;
  if (fields.size() < 20 || fields[0].size() != 1) return std::nullopt;
  s.state = fields[0][0];
  if (!parse(fields[1], s.parentPid) || !parse(fields[2], s.groupId) || !parse(fields[19], s.startTime))
    return std::nullopt;
  return s;
}

std::optional<std::filesystem::path> OwnExecutable() {
  std::string target(PATH_MAX, '\0');
  ssize_t n = ::readlink("/proc/self/exe", target.data(), target.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(n));
  return std::filesystem::path(target);
}

}  // namespace platform::host
