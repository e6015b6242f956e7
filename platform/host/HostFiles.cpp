/*
 * Reads host files, folder listings and links as if the configured root were a chroot. resolve
 * walks the path one name at a time with lstat, splices each link's target in front of the names
 * still pending, and clamps ".." and absolute targets at the root. The public readers resolve
 * first and then open the joined real path. Root is looked up in machine.ini on each call, so
 * nothing persists between calls; ReadAttribute and ReadNumber only trim what ReadText returns.
 */
#include "platform/host/HostFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <deque>

#include "platform/core/Machine.h"

namespace platform::host {

namespace {

// Sysfs and procfs answer at most a page per attribute, but some files (cpuinfo, mountinfo)
// are longer; reads go on to the end of the file.
constexpr std::size_t kChunk = 4096;
// As many links as the kernel follows before it gives up with ELOOP.
constexpr int kMaxLinks = 40;

// Splits on '/', dropping empty names and "." but keeping ".." for resolve, e.g.
// "/sys//class/./net/" gives sys, class, net; running while `at <= size` takes the name after the
// last slash.
std::deque<std::string> components(std::string_view path) {
  std::deque<std::string> out;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view name = path.substr(at, end - at);
    if (!name.empty() && name != ".") out.emplace_back(name);
    at = end + 1;
  }
  return out;
}

std::filesystem::path joined(const std::filesystem::path& root, const std::vector<std::string>& names) {
  std::filesystem::path p = root;
  for (const auto& n : names) p /= n;
  return p;
}

// The text a link holds.
std::optional<std::string> linkText(const std::filesystem::path& link) {
  std::string target(PATH_MAX, '\0');
  ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
  // A target that fills the whole buffer may have been cut short, so it counts as a failure, as
  // does an empty one.
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(n));
  return target;
}

struct Resolved {
  std::vector<std::string> names;  // below the root
  struct stat info {};
};

// Walks a host path below the root as the kernel walks a path inside a chroot. Links on the
// way are followed, the last one too; an absolute target and ".." start from the root and
// never leave it.
std::optional<Resolved> resolve(const std::filesystem::path& root, std::string_view hostPath) {
  std::deque<std::string> pending = components(hostPath);
  Resolved r;
  // The walk starts from the root's own status, so the first name is checked against a folder; a
  // missing root fails everything.
  if (::stat(root.c_str(), &r.info) != 0) return std::nullopt;
  int links = 0;
  while (!pending.empty()) {
    std::string name = std::move(pending.front());
    pending.pop_front();
    // ".." drops one name but never goes above the root, then restats the parent so the next name
    // is again checked against a folder.
    if (name == "..") {
      if (!r.names.empty()) r.names.pop_back();
      if (::stat(joined(root, r.names).c_str(), &r.info) != 0) return std::nullopt;
      continue;
    }
    // Every name other than ".." must be entered from a folder; a file in the middle of the path
    // ends the walk.
    if (!S_ISDIR(r.info.st_mode)) return std::nullopt;
    r.names.push_back(std::move(name));
    const std::filesystem::path here = joined(root, r.names);
    if (::lstat(here.c_str(), &r.info) != 0) return std::nullopt;
    if (!S_ISLNK(r.info.st_mode)) continue;
    // Links are counted over the whole walk, not per chain, so a loop fails after 40 steps.
    if (++links > kMaxLinks) return std::nullopt;
    auto target = linkText(here);
    if (!target) return std::nullopt;
    // The link's name is replaced by its target's names placed ahead of the rest, so "a/l/b" with
    // l -> "x/y" continues as "a/x/y/b".
    r.names.pop_back();
    if (target->front() == '/') r.names.clear();
    auto more = components(*target);
    pending.insert(pending.begin(), more.begin(), more.end());
    // Restats the folder the target is taken from, so the target's first name is checked against
    // it.
    if (::stat(joined(root, r.names).c_str(), &r.info) != 0) return std::nullopt;
  }
  return r;
}

// Keeps the first line and strips trailing CR, blanks and tabs, e.g. "1200 \r\nmore" -> "1200".
std::string_view trimmedLine(std::string_view text) {
  text = text.substr(0, text.find('\n'));
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

// An absent or empty [host] root means the real host's "/".
std::filesystem::path Root() {
  auto value = Machine::Find(L"host", L"root");
  if (!value || value->empty()) return "/";
  return Machine::GetPath(L"host", L"root");
}

namespace detail {

std::optional<std::string> ReadTextUnder(const std::filesystem::path& root, std::string_view hostPath) {
  auto r = resolve(root, hostPath);
  if (!r || !S_ISREG(r->info.st_mode)) return std::nullopt;
  // O_NOFOLLOW makes the open fail if the resolved final name has become a link since resolve
  // looked at it.
  int fd = ::open(joined(root, r->names).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string text;
  // Grows the buffer one chunk at a time and trims it to what was read; EINTR retries, and a read
  // of 0 bytes ends the file.
  for (;;) {
    std::size_t have = text.size();
    text.resize(have + kChunk);
    ssize_t n = ::read(fd, text.data() + have, kChunk);
    if (n < 0 && errno == EINTR) {
      text.resize(have);
      continue;
    }
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    text.resize(have + static_cast<std::size_t>(n));
    if (n == 0) break;
  }
  ::close(fd);
  return text;
}

std::optional<std::vector<std::string>> ListFolderUnder(const std::filesystem::path& root, std::string_view hostPath) {
  auto r = resolve(root, hostPath);
  if (!r || !S_ISDIR(r->info.st_mode)) return std::nullopt;
  DIR* dir = ::opendir(joined(root, r->names).c_str());
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  // readdir gives no particular order, so the names are sorted to make the listing repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace detail

std::optional<std::string> ReadText(std::string_view hostPath) { return detail::ReadTextUnder(Root(), hostPath); }

std::optional<std::string> ReadAttribute(std::string_view hostPath) {
  auto text = ReadText(hostPath);
  if (!text) return std::nullopt;
  return std::string(trimmedLine(*text));
}

std::optional<std::int64_t> ReadNumber(std::string_view hostPath) {
  auto text = ReadText(hostPath);
  if (!text) return std::nullopt;
  std::string_view digits = trimmedLine(*text);
  while (!digits.empty() && (digits.front() == ' ' || digits.front() == '\t')) digits.remove_prefix(1);
  // from_chars takes no '+', so one is dropped here; "+-5" keeps its plus and fails rather than
  // reading as -5.
  if (digits.size() > 1 && digits.front() == '+' && digits[1] != '-') digits.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Anything after the digits, e.g. "42 kB", fails the whole read.
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return value;
}

std::optional<std::vector<std::string>> ListFolder(std::string_view hostPath) {
  return detail::ListFolderUnder(Root(), hostPath);
}

std::optional<std::string> ResolveLink(std::string_view hostPath) {
  auto r = resolve(Root(), hostPath);
  if (!r) return std::nullopt;
  std::string path;
  // Rebuilds a host path from the resolved names; the root itself gives "/".
  for (const auto& n : r->names) path += "/" + n;
  return path.empty() ? "/" : path;
}

// Only the folders before the last name are resolved, and the last name is read with readlink
// without being followed, so a link that leads nowhere still answers. An empty path or a trailing
// ".." has no link to read.
std::optional<std::string> ReadLink(std::string_view hostPath) {
  std::deque<std::string> names = components(hostPath);
  if (names.empty() || names.back() == "..") return std::nullopt;
  const std::string last = std::move(names.back());
  names.pop_back();
  std::string folder;
  for (const auto& n : names) folder += "/" + n;
  const std::filesystem::path root = Root();
  auto r = resolve(root, folder);
  if (!r || !S_ISDIR(r->info.st_mode)) return std::nullopt;
  r->names.push_back(last);
  return linkText(joined(root, r->names));
}

}  // namespace platform::host
