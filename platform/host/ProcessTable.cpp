/*
 * Reads the real host's /proc, always under "/", to list process ids, parse a stat line, list open
 * descriptors and executable mappings, and read command lines and executable links. The listing
 * observer is one process-wide function behind a mutex. ListProcessIds copies it under the lock
 * and calls it after unlocking, so the observer may itself call SetListingObserver without
 * deadlocking.
 */
#include "platform/host/ProcessTable.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <sstream>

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
  // Allocated and never deleted, so the observer stays usable even for calls made while static
  // objects are being destroyed.
  static auto* o = new Observer;
  return *o;
}

template <typename T>
bool parse(std::string_view text, T& value) {
  // The whole text must be a number, so "12a" or an empty text fails.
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
    // Names in /proc that are not numbers (such as "self") fail to parse and are skipped.
    if (parse(name, pid) && pid > 0) ids.push_back(pid);
  }
  // The folder listing is sorted by bytes ("10" before "9"), so the ids are sorted again as
  // numbers.
  std::sort(ids.begin(), ids.end());
  ListingObserver observe;
  {
    std::lock_guard lock(observer().mutex);
    observe = observer().function;
  }
  // Called with the lock released, from the copy taken above.
  if (observe) observe();
  return ids;
}

ListingObserver SetListingObserver(ListingObserver function) {
  std::lock_guard lock(observer().mutex);
  std::swap(observer().function, function);
  return function;
}

int OpenProcessDescriptor(int pid) {
  // Ids of 0 or below are refused with ESRCH before the kernel is asked.
  if (pid <= 0) {
    errno = ESRCH;
    return -1;
  }
  // Process descriptors are close-on-exec from the start.
  return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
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
  // At most 20 fields are taken: fields 3 through 22, the last of which is the start time.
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
  // The state must be a single character; a short line also fails.
  if (fields.size() < 20 || fields[0].size() != 1) return std::nullopt;
  s.state = fields[0][0];
  if (!parse(fields[1], s.parentPid) || !parse(fields[2], s.groupId) || !parse(fields[19], s.startTime))
    return std::nullopt;
  return s;
}

std::optional<std::filesystem::path> OwnExecutable() {
  std::string target(PATH_MAX, '\0');
  // As with other links, a target that fills the whole buffer counts as cut short and fails.
  ssize_t n = ::readlink("/proc/self/exe", target.data(), target.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(n));
  return std::filesystem::path(target);
}

namespace {

std::string procPath(int pid, const std::string& rest) { return "/proc/" + std::to_string(pid) + rest; }

std::optional<std::string> readLinkText(const std::string& path) {
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(n));
  return target;
}

// The "flags:" line of an fdinfo file (octal).
int fdinfoFlags(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line))
    if (line.rfind("flags:", 0) == 0) return static_cast<int>(std::strtol(line.c_str() + 6, nullptr, 8));
  return 0;
}

}  // namespace

std::optional<ProcessFiles> ReadProcessFiles(int pid) {
  if (pid <= 0) return std::nullopt;
  ProcessFiles out;
  const std::string fdFolder = procPath(pid, "/fd");
  errno = 0;
  auto names = detail::ListFolderUnder(kLiveRoot, fdFolder);
  if (!names) {
    // An ended process has no folder at all; a foreign one answers with a refusal.
    if (::access(procPath(pid, "").c_str(), F_OK) != 0) return std::nullopt;
    out.denied = true;
    return out;
  }
  std::vector<int> descriptors;
  for (const std::string& name : *names) {
    int fd = -1;
    if (parse(name, fd) && fd >= 0) descriptors.push_back(fd);
  }
  std::sort(descriptors.begin(), descriptors.end());
  for (int fd : descriptors) {
    auto target = readLinkText(fdFolder + "/" + std::to_string(fd));
    if (!target) continue;  // closed since the listing
    ProcessFile f;
    f.descriptor = fd;
    f.target = std::move(*target);
    // A missing fdinfo file gives empty text, and so flags of 0.
    f.openFlags = fdinfoFlags(detail::ReadTextUnder(kLiveRoot, procPath(pid, "/fdinfo/" + std::to_string(fd))).value_or(""));
    out.files.push_back(std::move(f));
  }
  // "address perms offset dev inode path": the mappings of files with 'x' in their permissions.
  std::set<std::string> seen;
  // Missing maps text gives no mappings and no failure.
  std::istringstream maps(detail::ReadTextUnder(kLiveRoot, procPath(pid, "/maps")).value_or(""));
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, perms, offset, dev, inode;
    fields >> range >> perms >> offset >> dev >> inode;
    std::string path;
    // The path is the rest of the line after the blanks, so a path containing spaces stays whole;
    // "[heap]" and anonymous mappings fail the '/' test below.
    std::getline(fields >> std::ws, path);
    // The third permission character is 'x' for an executable mapping, e.g. "r-xp".
    if (perms.size() < 3 || perms[2] != 'x' || path.empty() || path[0] != '/') continue;
    // A file mapped in several pieces is listed once.
    if (!seen.insert(path).second) continue;
    ProcessFile f;
    f.target = path;
    f.executable = true;
    out.files.push_back(std::move(f));
  }
  return out;
}

std::optional<std::vector<std::string>> ReadProcessArguments(int pid) {
  if (pid <= 0) return std::nullopt;
  const auto text = detail::ReadTextUnder(kLiveRoot, procPath(pid, "/cmdline"));
  // Kernel threads have an empty cmdline and give nothing.
  if (!text || text->empty()) return std::nullopt;
  std::vector<std::string> args;
  std::size_t start = 0;
  // Splits at NUL bytes; the NUL that ends the text leaves `start` at its end, so "a\0b\0" gives a
  // and b with no empty last argument.
  while (start < text->size()) {
    const std::size_t end = text->find('\0', start);
    args.push_back(text->substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return args;
}

std::optional<std::filesystem::path> ReadProcessExecutable(int pid) {
  if (pid <= 0) return std::nullopt;
  auto target = readLinkText(procPath(pid, "/exe"));
  if (!target) return std::nullopt;
  return std::filesystem::path(*target);
}

}  // namespace platform::host
