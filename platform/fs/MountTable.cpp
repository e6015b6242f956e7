/*
 * Keeps run-time drive-letter definitions in a state file under the machine root, shared between
 * processes through an flock on a lock file and always rewritten whole by a rename. A per-process
 * cache holds the parsed table, read again when the file's inode, size or modification time
 * changes, plus live volume objects by record id that only the defining process holds. Lookups
 * copy the table and the live map under the cache mutex and resolve outside it. For each letter
 * the newest record wins; without one, the machine.ini or default drives folder applies unless the
 * letter is hidden. Every change goes through modify, which reads, edits and writes the table
 * under both locks.
 */
#include "platform/fs/MountTable.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>

#include "platform/core/Errors.h"
#include "platform/core/Machine.h"
#include "platform/core/StateText.h"
#include "platform/fs/MountTableDetail.h"

namespace platform::fs {

namespace {

constexpr const char* kStateFile = "mounts.state";
constexpr const char* kLockFile = "mounts.lock";
constexpr const char* kHeader = "sandpiper-mounts 1";

// One run-time definition as the state file keeps it.
struct Record {
  // Always an uppercase A to Z: parse and upperLetter turn anything else away.
  wchar_t letter = 0;
  std::string id;  // names the live volume object in the process that defined it
  std::wstring target;
  std::filesystem::path folder;
  // A volume record takes its folder from the live object or the resolver rather than from the
  // stored folder.
  bool isVolume = false;
  std::optional<DriveFacts> facts;
};

// The run-time definitions (oldest first) and the letters whose machine.ini definition was
// removed.
struct Table {
  std::vector<Record> records;
  // A set, so a letter is hidden at most once and H lines come out sorted.
  std::set<wchar_t> hidden;
};

// What identifies a version of the state file.
struct FileIdentity {
  bool exists = false;
  // When stat fails everything stays zero, so two missing files compare equal and a missing file
  // is not read again.
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t mtimeNs = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct Cache {
  std::mutex mutex;
  std::filesystem::path root;
  FileIdentity identity;
  std::shared_ptr<const Table> table;
  std::map<std::string, std::shared_ptr<IMountedVolume>> live;  // by record id
};

Cache& cache() {
  // Allocated once and never deleted, so the cache is never destroyed at exit.
  static Cache* c = new Cache;
  return *c;
}

FileIdentity identityOf(const std::filesystem::path& file) {
  struct stat st {};
  FileIdentity id;
  if (::stat(file.c_str(), &st) != 0) return id;
  id.exists = true;
  id.inode = st.st_ino;
  id.size = st.st_size;
  // Example: 5 s and 7 ns give 5000000007.
  id.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return id;
}

// ---- The state file's text ----------------------------------------------------------------

std::vector<std::string> splitFields(const std::string& line) {
  // "a\tb" gives two fields; a line without a tab, even an empty one, gives one field, so parse
  // may read f[0] unchecked.
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(UnescapeStateField(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start)));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

std::string wide8(const std::wstring& w) { return WideToHostName(w); }
std::wstring utf8(const std::string& s) { return HostNameToWide(s); }

std::string format(const Table& t) {
  std::ostringstream out;
  // H lines come before D lines; D lines keep table order, so the file keeps oldest first. Letters
  // fit in one char because they are always A to Z.
  out << kHeader << "\n";
  for (wchar_t l : t.hidden) out << "H\t" << static_cast<char>(l) << "\n";
  for (const Record& r : t.records) {
    // Six fields, or thirteen when facts follow; parse accepts exactly these two counts.
    out << "D\t" << static_cast<char>(r.letter) << '\t' << EscapeStateField(r.id) << '\t' << EscapeStateField(wide8(r.target)) << '\t'
        << EscapeStateField(r.folder.string()) << '\t' << (r.isVolume ? 1 : 0);
    if (r.facts) {
      const DriveFacts& f = *r.facts;
      out << '\t' << f.type << '\t' << EscapeStateField(wide8(f.fileSystem)) << '\t' << EscapeStateField(wide8(f.label)) << '\t'
          << f.serial << '\t' << f.totalBytes << '\t' << f.freeBytes << '\t' << f.availableBytes;
    }
    out << "\n";
  }
  return out.str();
}

// A damaged line is left out: the letters it held fall back to what lies below them.
Table parse(const std::string& text) {
  Table t;
  std::istringstream in(text);
  std::string line;
  // A file without the exact header reads as an empty table, dropping every run-time definition.
  if (!std::getline(in, line) || line != kHeader) return t;
  auto number = [](const std::string& s) -> std::optional<ULONGLONG> {
    // Digits only, so "-1" or "12x" fail; a value too large for stoull throws and also gives
    // nothing.
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    try {
      return std::stoull(s);
    } catch (...) {
      return std::nullopt;
    }
  };
  auto letterOf = [](const std::string& s) -> wchar_t {
    // A lowercase letter or a longer field gives 0 and the line is dropped.
    return s.size() == 1 && s[0] >= 'A' && s[0] <= 'Z' ? static_cast<wchar_t>(s[0]) : 0;
  };
  while (std::getline(in, line)) {
    const auto f = splitFields(line);
    if (f.size() == 2 && f[0] == "H") {
      if (wchar_t l = letterOf(f[1])) t.hidden.insert(l);
      continue;
    }
    if (f[0] != "D" || (f.size() != 6 && f.size() != 13)) continue;
    Record r;
    r.letter = letterOf(f[1]);
    if (!r.letter) continue;
    r.id = f[2];
    r.target = utf8(f[3]);
    r.folder = f[4];
    r.isVolume = f[5] == "1";
    if (f.size() == 13) {
      auto type = number(f[6]), serial = number(f[9]), total = number(f[10]), free = number(f[11]), avail = number(f[12]);
      // A record with any bad number is dropped whole rather than kept without its facts.
      if (!type || !serial || !total || !free || !avail) continue;
      DriveFacts facts;
      facts.letter = r.letter;
      facts.folder = r.folder;
      facts.type = static_cast<UINT>(*type);
      facts.fileSystem = utf8(f[7]);
      facts.label = utf8(f[8]);
      facts.serial = static_cast<DWORD>(*serial);
      facts.totalBytes = *total;
      facts.freeBytes = *free;
      facts.availableBytes = *avail;
      r.facts = facts;
    }
    t.records.push_back(std::move(r));
  }
  return t;
}

std::string readAll(const std::filesystem::path& file) {
  // An unreadable file yields an empty string, which parse turns into an empty table.
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The table of the current machine (re-read when the state file changed). Under the cache lock.
std::shared_ptr<const Table> currentLocked(Cache& c) {
  const std::filesystem::path root = Machine::Root();
  const FileIdentity id = identityOf(root / kStateFile);
  // Same machine root and same file identity: the parsed table is shared as is.
  if (c.table && c.root == root && c.identity == id) return c.table;
  // Live volumes belong to the previous machine's records, so a change of root lets them all go.
  if (c.root != root) c.live.clear();
  c.root = root;
  c.identity = id;
  c.table = std::make_shared<const Table>(id.exists ? parse(readAll(root / kStateFile)) : Table{});
  // Live volumes whose definition is gone are let go.
  for (auto it = c.live.begin(); it != c.live.end();) {
    const bool kept = std::any_of(c.table->records.begin(), c.table->records.end(),
                                  [&](const Record& r) { return r.id == it->first; });
    it = kept ? std::next(it) : c.live.erase(it);
  }
  return c.table;
}

// Process id, a per-process counter and a random salt keep ids apart across processes and calls,
// e.g. pid 4321's first id starts "4321-0-".
std::string newId() {
  static std::atomic<unsigned> counter{0};
  static const unsigned long long salt = std::random_device{}();
  return std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + std::to_string(salt % 1000000007ull);
}

// Changes the table under the machine's lock and writes it back whole (a new file renamed over
// the old one). `change` returns false to leave everything as it was (its last error stands).
bool modify(const std::function<bool(Table&)>& change, const std::pair<std::string, std::shared_ptr<IMountedVolume>>& adopt = {}) {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  const std::filesystem::path root = Machine::Root();
  // The lock file is created when missing; closing guard on any return releases the flock.
  UniqueFd guard(::open((root / kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!guard) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  // Retried only when a signal interrupted the wait.
  while (::flock(guard.get(), LOCK_EX) != 0 && errno == EINTR) {
  }
  c.table.reset();  // read afresh under the lock
  Table t = *currentLocked(c);
  if (!change(t)) return false;
  const std::filesystem::path file = root / kStateFile;
  const std::filesystem::path temp = root / (std::string(kStateFile) + ".new");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << format(t);
    out.flush();
    if (!out) {
      SetLastError(ERROR_CANTWRITE);
      return false;
    }
  }
  // rename replaces the file in one step, so readers see the whole old text or the whole new text.
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  // The live volume is adopted only after the write succeeded, so a failed definition keeps no
  // object.
  if (adopt.second) c.live[adopt.first] = adopt.second;
  // Recording the new identity keeps the next lookup from reading back this process's own write.
  c.identity = identityOf(file);
  c.table = std::make_shared<const Table>(std::move(t));
  return true;
}

wchar_t upperLetter(wchar_t letter) {
  // Example: 'c' gives 'C', while '1' gives 0 and the caller reports ERROR_INVALID_PARAMETER.
  const wchar_t l = FoldCase(letter);
  return l >= L'A' && l <= L'Z' ? l : 0;
}

std::atomic<VolumeFolderResolver>& folderResolverSlot() {
  // Atomic, so the resolver can be set while other threads look drives up.
  static std::atomic<VolumeFolderResolver> slot{nullptr};
  return slot;
}
VolumeFolderResolver folderResolver() { return folderResolverSlot().load(); }

// A folder record keeps its stored folder; a volume record uses this process's live object, else
// the resolver on its target, else the stored folder.
DriveDefinition definitionOf(const Record& r, const std::map<std::string, std::shared_ptr<IMountedVolume>>& live) {
  DriveDefinition d;
  d.target = r.target;
  d.folder = r.folder;
  d.facts = r.facts;
  if (r.isVolume) {
    // A live volume is not asked for its facts here: a lookup needs only its folder, and facts
    // (free space above all) cost a read of the volume. GetDriveFacts asks when they are wanted.
    auto it = live.find(r.id);
    if (it != live.end()) {
      d.volume = it->second;
      d.folder = d.volume->Folder();
    } else if (VolumeFolderResolver resolve = folderResolver()) {
      const DWORD error = GetLastError();
      d.folder = resolve(r.target);
      // The resolver may change the last error; the caller's value is put back.
      SetLastError(error);
    }
    if (d.facts) {
      d.facts->letter = r.letter;
      d.facts->folder = d.folder;
    }
  }
  return d;
}

std::filesystem::path normalFolder(std::filesystem::path p) {
  if (p.empty()) return p;
  // "drives/C/" and "drives/C" are one folder: every comparison of drive folders relies on it.
  p = p.lexically_normal();
  // Example: "drives/./C/" normalizes to "drives/C/", which has no filename and becomes
  // "drives/C"; "/" has no relative path and stays.
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

}  // namespace

namespace detail {

std::filesystem::path MachineIniFolder(wchar_t letter) {
  // A [drives] entry with an empty value means no drive; a relative value lies under the machine
  // root.
  std::wstring key(1, letter);
  if (auto v = Machine::Find(L"drives", key)) {
    if (v->empty()) return {};
    std::filesystem::path p = WideToHostName(*v);
    if (!p.is_absolute()) p = Machine::Root() / p;
    return normalFolder(p);
  }
  // A letter machine.ini does not name is a drive while its default folder exists.
  std::filesystem::path p = normalFolder(Machine::Root() / "drives" / WideToHostName(key));
  std::error_code ec;
  return std::filesystem::is_directory(p, ec) ? p : std::filesystem::path();
}

namespace {

struct Seen {
  std::shared_ptr<const Table> table;
  // A copy of the live map keeps the volumes alive while they are used outside the lock.
  std::map<std::string, std::shared_ptr<IMountedVolume>> live;
};

// The volumes are asked outside the table's lock: they may look at drives themselves.
Seen seen() {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  return Seen{currentLocked(c), c.live};
}

DriveSlot slotOf(const Seen& s, wchar_t l) {
  DriveSlot slot;
  const Record* top = nullptr;
  for (const Record& r : s.table->records)
    if (r.letter == l) top = &r;  // the newest is the last
  if (top) {
    slot.defined = true;
    DriveDefinition d = definitionOf(*top, s.live);
    slot.folder = normalFolder(d.folder);
    slot.isVolume = top->isVolume;
    slot.volume = d.volume;
    slot.facts = d.facts;
  } else if (!s.table->hidden.count(l)) {
    slot.folder = MachineIniFolder(l);
    slot.defined = !slot.folder.empty();
  }
  return slot;
}

}  // namespace

DriveSnapshot Snapshot() {
  const Seen s = seen();
  DriveSnapshot out;
  // One seen() call serves all 26 letters, so a snapshot is consistent even if another process
  // writes meanwhile.
  for (wchar_t l = L'A'; l <= L'Z'; ++l) out.drives[static_cast<std::size_t>(l - L'A')] = slotOf(s, l);
  return out;
}

// Expects an uppercase letter; nothing here folds it.
DriveSlot Slot(wchar_t upperLetter) { return slotOf(seen(), upperLetter); }

}  // namespace detail

bool DefineDriveFolder(wchar_t letter, const std::filesystem::path& folder, const std::wstring& target) {
  const wchar_t l = upperLetter(letter);
  if (!l || folder.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  Record r;
  r.letter = l;
  r.id = newId();
  // A relative folder lies under the machine root; an empty target becomes the host folder text.
  r.folder = normalFolder(folder.is_absolute() ? folder : Machine::Root() / folder);
  r.target = target.empty() ? HostNameToWide(r.folder.string()) : target;
  return modify([&](Table& t) {
    // Appended, so it masks older definitions of the letter until it is removed.
    t.records.push_back(r);
    return true;
  });
}

bool DefineDriveVolume(wchar_t letter, const std::shared_ptr<IMountedVolume>& volume) {
  const wchar_t l = upperLetter(letter);
  if (!l || !volume) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  Record r;
  r.letter = l;
  r.id = newId();
  r.isVolume = true;
  r.target = volume->DevicePath();
  r.folder = normalFolder(volume->Folder());
  // Facts are taken once here and stored, so other processes, which hold no live object, can still
  // answer with them.
  r.facts = volume->Facts();
  return modify(
      [&](Table& t) {
        t.records.push_back(r);
        return true;
      },
      {r.id, volume});
}

namespace {
std::atomic<VolumeReleaseHandler> releaseHandler{nullptr};
}  // namespace

void SetVolumeReleaseHandler(VolumeReleaseHandler handler) { releaseHandler = handler; }

namespace {
std::mutex& stagedMutex() {
  static std::mutex m;
  return m;
}
StagedVolumeFiles& stagedSlot() {
  static StagedVolumeFiles files;
  return files;
}
}  // namespace

void SetStagedVolumeFiles(const StagedVolumeFiles& files) {
  std::lock_guard lock(stagedMutex());
  stagedSlot() = files;
}

StagedVolumeFiles CurrentStagedVolumeFiles() {
  std::lock_guard lock(stagedMutex());
  return stagedSlot();
}

bool OnStagedVolume(const std::filesystem::path& hostFile) {
  // The handler is copied under the mutex and called outside it.
  const StagedVolumeFiles files = CurrentStagedVolumeFiles();
  return files.holds && files.holds(hostFile);
}
void SetVolumeFolderResolver(VolumeFolderResolver resolver) { folderResolverSlot() = resolver; }

bool RemoveDriveDefinition(wchar_t letter, const std::wstring& target, bool exact, DWORD* releaseError) {
  if (releaseError) *releaseError = ERROR_SUCCESS;
  const wchar_t l = upperLetter(letter);
  if (!l) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // An empty target matches any definition; exact compares whole texts without case, otherwise
  // target is a prefix, e.g. "C:\Data" matches "c:\data\sub".
  auto matches = [&](const std::wstring& text) {
    if (target.empty()) return true;
    if (exact) return EqualNoCase(text, target);
    return text.size() >= target.size() && EqualNoCase(std::wstring_view(text).substr(0, target.size()), target);
  };
  std::wstring released;  // a volume none of whose letters is left
  const bool removed = modify([&](Table& t) {
    // Walks newest first, so only the newest matching record is removed.
    for (auto it = t.records.rbegin(); it != t.records.rend(); ++it) {
      if (it->letter != l || !matches(it->target)) continue;
      const Record gone = *it;
      // std::next(it).base() is the forward iterator of the element it points at.
      t.records.erase(std::next(it).base());
      // A volume counts as released only when no remaining volume record has the same target.
      if (gone.isVolume && std::none_of(t.records.begin(), t.records.end(), [&](const Record& r) {
            return r.isVolume && EqualNoCase(r.target, gone.target);
          }))
        released = gone.target;
      return true;
    }
    // machine.ini's definition lies below every other.
    const std::filesystem::path seed = detail::MachineIniFolder(l);
    // The machine.ini layer is hidden at most once; hiding it again gives ERROR_FILE_NOT_FOUND.
    if (!seed.empty() && !t.hidden.count(l) && matches(HostNameToWide(seed.string()))) {
      t.hidden.insert(l);
      return true;
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  });
  // The handler runs after modify returned, outside both locks; its result goes to releaseError
  // and the last error is kept.
  if (removed && !released.empty()) {
    if (VolumeReleaseHandler handler = releaseHandler) {
      const DWORD error = GetLastError();
      const DWORD failure = handler(released);
      if (releaseError) *releaseError = failure;
      SetLastError(error);
    }
  }
  return removed;
}

std::vector<DriveDefinition> DriveDefinitions(wchar_t letter) {
  std::vector<DriveDefinition> out;
  const wchar_t l = upperLetter(letter);
  if (!l) return out;
  const detail::Seen s = detail::seen();
  const auto& table = s.table;
  const auto& live = s.live;
  // Newest first, with the machine.ini definition last when not hidden.
  for (auto it = table->records.rbegin(); it != table->records.rend(); ++it)
    if (it->letter == l) out.push_back(definitionOf(*it, live));
  if (!table->hidden.count(l)) {
    const std::filesystem::path seed = detail::MachineIniFolder(l);
    if (!seed.empty()) {
      DriveDefinition d;
      d.folder = seed;
      d.target = HostNameToWide(seed.string());
      d.fromMachineIni = true;
      out.push_back(std::move(d));
    }
  }
  return out;
}

std::optional<DriveDefinition> CurrentDriveDefinition(wchar_t letter) {
  auto all = DriveDefinitions(letter);
  if (all.empty()) return std::nullopt;
  // The first entry is the newest definition, the one lookups use.
  return std::move(all.front());
}

}  // namespace platform::fs
