#include "standins/tools/dism/TreeState.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/core/StateText.h"
#include "standins/tools/WimUpdateCommand.h"

namespace dism_standin {

namespace fs = std::filesystem;

namespace {

std::int64_t Nanoseconds(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

std::optional<STreeEntry> EntryOf(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  STreeEntry entry;
  entry.kind = S_ISREG(st.st_mode) ? 'f' : S_ISDIR(st.st_mode) ? 'd' : S_ISLNK(st.st_mode) ? 'l' : 'o';
  entry.size = entry.kind == 'd' ? 0 : static_cast<std::uint64_t>(st.st_size);
  entry.modifiedNs = Nanoseconds(st.st_mtim);
  entry.changedNs = Nanoseconds(st.st_ctim);
  entry.inode = static_cast<std::uint64_t>(st.st_ino);
  if (entry.kind == 'l') {
    std::error_code ec;
    entry.target = fs::read_symlink(path, ec).string();
    if (ec) return std::nullopt;
  }
  return entry;
}

// The change time the folder's file system gives a file made now.
std::optional<std::int64_t> MarkClock(const fs::path& folder) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path mark = folder / (".dism-clock-" + std::to_string(::getpid()) + "-" + std::to_string(attempt));
    const int fd = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::nullopt;
    }
    struct stat st {};
    const bool ok = ::fstat(fd, &st) == 0;
    ::close(fd);
    ::unlink(mark.c_str());
    if (!ok) return std::nullopt;
    return Nanoseconds(st.st_ctim);
  }
  return std::nullopt;
}

std::string Parent(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Whether the path lies below one of the given paths.
bool Below(const std::string& path, const std::set<std::string>& tops) {
  for (std::string p = Parent(path); !p.empty(); p = Parent(p))
    if (tops.count(p)) return true;
  return false;
}

bool Differs(const STreeEntry& a, const STreeEntry& b) {
  return a.size != b.size || a.modifiedNs != b.modifiedNs || a.changedNs != b.changedNs || a.inode != b.inode ||
         a.target != b.target;
}

}  // namespace

std::optional<STreeState> ReadTreeState(const fs::path& folder, bool markTaken) {
  STreeState state;
  std::error_code ec;
  // Skips nothing: an entry that cannot be read makes the state unusable.
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end;
  if (ec) return std::nullopt;
  for (; it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    const std::optional<STreeEntry> entry = EntryOf(it->path());
    if (!entry) return std::nullopt;
    state.entries[it->path().lexically_relative(folder).generic_string()] = *entry;
  }
  if (ec) return std::nullopt;
  if (markTaken) {
    // Waits (a few milliseconds) for the clock to pass the last change of the tree, so that no
    // entry has to be sent at the commit only because its change fell into the state's tick.
    std::int64_t latest = 0;
    for (const auto& [path, entry] : state.entries) latest = std::max(latest, entry.changedNs);
    for (int attempt = 0;; ++attempt) {
      const std::optional<std::int64_t> taken = MarkClock(folder);
      if (!taken) return std::nullopt;
      state.takenNs = *taken;
      if (*taken > latest || attempt == 2000) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return state;
}

bool SaveTreeState(const STreeState& state, const fs::path& file) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << "taken\t" << state.takenNs << "\n";
  for (const auto& [path, e] : state.entries)
    out << e.kind << '\t' << e.size << '\t' << e.modifiedNs << '\t' << e.changedNs << '\t' << e.inode << '\t'
        << platform::EscapeStateField(path) << '\t' << platform::EscapeStateField(e.target) << "\n";
  out.flush();
  return static_cast<bool>(out);
}

std::optional<STreeState> LoadTreeState(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  STreeState state;
  std::string line;
  if (!std::getline(in, line) || line.rfind("taken\t", 0) != 0) return std::nullopt;
  state.takenNs = std::stoll(line.substr(6));
  while (std::getline(in, line)) {
    if (line.empty()) return std::nullopt;
    std::vector<std::string> fields;
    std::istringstream columns(line);
    for (std::string field; std::getline(columns, field, '\t');) fields.push_back(field);
    if (line.back() == '\t') fields.emplace_back();  // an empty last column (no link text)
    if (fields.size() != 7 || fields[0].size() != 1) return std::nullopt;
    STreeEntry e;
    e.kind = fields[0][0];
    e.size = std::stoull(fields[1]);
    e.modifiedNs = std::stoll(fields[2]);
    e.changedNs = std::stoll(fields[3]);
    e.inode = std::stoull(fields[4]);
    e.target = platform::UnescapeStateField(fields[6]);
    state.entries[platform::UnescapeStateField(fields[5])] = std::move(e);
  }
  return state;
}

std::optional<std::string> ChangeCommands(const STreeState& before, const STreeState& after, const fs::path& folder) {
  std::string commands;
  bool carried = true;
  const auto quoted = [&carried](const std::string& text) {
    const std::optional<std::string> carriedText = wim_update_command::Quoted(text);
    if (!carriedText) carried = false;
    return carriedText.value_or(std::string());
  };
  // What is gone, or is now of another kind: the topmost such entry goes, with all below it.
  std::set<std::string> deleted;
  for (const auto& [path, old] : before.entries) {
    if (Below(path, deleted)) continue;
    const auto now = after.entries.find(path);
    if (now != after.entries.end() && now->second.kind == old.kind) continue;
    commands += "delete --force --recursive " + quoted("/" + path) + "\n";
    deleted.insert(path);
  }
  // What is new, of another kind, or changed (or may have changed within the clock's tick when
  // the state was taken). A new folder is added whole; a kept folder only through its entries.
  std::set<std::string> added;
  for (const auto& [path, now] : after.entries) {
    if (Below(path, added)) continue;
    const auto old = before.entries.find(path);
    const bool fresh = old == before.entries.end() || old->second.kind != now.kind;
    const bool changed = !fresh && now.kind != 'd' &&
                         (Differs(old->second, now) || old->second.changedNs >= before.takenNs);
    if (!fresh && !changed) continue;
    commands += "add " + quoted((folder / path).string()) + " " + quoted("/" + path) + "\n";
    if (now.kind == 'd') added.insert(path);
  }
  if (!carried) return std::nullopt;
  return commands;
}

}  // namespace dism_standin
