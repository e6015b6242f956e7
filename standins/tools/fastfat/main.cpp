// fastfat: the FAT driver. Serves the FAT12/16/32 file system in a range of an image file or
// block device in a folder, under FUSE, writing in place (platform/disk/FatFileSystem.h):
//
//   fastfat <source> <offset> <length> <folder> [--read-only] [--lock <file>]
//
// It returns once the folder shows the file system, leaving the server running in a session of
// its own; the server ends when the folder is unmounted, after writing what it holds (the FAT,
// FSInfo, the sizes of open files) into the range. `--lock` names a file the server holds
// locked (flock) from before the mount until everything is written, so the one who unmounts can
// wait for the last write; a second server for the same lock ends at once.
//
// Exit codes: 0 mounted; 2 bad arguments; 3 the source cannot be opened; 4 not a FAT file system
// or unreadable; 5 the mount failed; 6 the range runs past the end of the source (an image is
// never grown); 16 another server holds the lock.
//
// For tests, a pause point: with SANDPIPER_FASTFAT_PAUSE_READS_OF naming a file of the volume
// ("/a.bin") and SANDPIPER_FASTFAT_PAUSE_PIPES a folder holding two FIFOs, "events" and "go",
// each read of that file writes "read mapped" (a line) to "events" once it knows where its bytes
// lie and waits for a byte on "go" before it reads them; a truncation held back by reads under
// way writes "truncation waits for reads" first. Without both variables nothing pauses.
#define FUSE_USE_VERSION 31

#include <fcntl.h>
#include <linux/close_range.h>
#include <fuse.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/disk/FatFileSystem.h"

namespace {

using platform::disk::FatEntryInfo;
using platform::disk::FatFileSystem;

// FUSE serves requests on several threads (a flush of the source then holds up no read); the
// engine is used by one of them at a time, under `mutex`. A read's bytes move outside it, under
// `shrink` held shared, which a truncation takes whole (the only call that frees the clusters of
// a file that may be read meanwhile); `shrink` is always taken before `mutex`.
struct Server {
  int fd = -1;  // the source
  std::unique_ptr<FatFileSystem> files;
  bool readOnly = false;
  std::shared_mutex shrink;
  std::mutex mutex;
  std::uint64_t changes = 0;  // changes made so far to names, sizes, times or attributes
  std::string pauseReadsOf;  // the tests' pause point (see the top), empty when off
  std::string pausePipes;
};

Server& server() {
  static Server s;
  return s;
}

FatFileSystem& files() { return *server().files; }

// FUSE paths start with "/"; the engine's are relative to the root.
std::string rel(const char* path) {
  if (!path) return {};
  while (*path == '/') ++path;
  return path;
}

void fill(const FatEntryInfo& info, struct stat* st) {
  std::memset(st, 0, sizeof *st);
  const bool readOnly = (info.attributes & platform::disk::kFatReadOnly) || server().readOnly;
  if (info.folder) {
    st->st_mode = S_IFDIR | (readOnly ? 0555 : 0755);
    st->st_nlink = 2;
  } else {
    st->st_mode = S_IFREG | (readOnly ? 0444 : 0644);
    st->st_nlink = 1;
    st->st_size = static_cast<off_t>(info.size);
    st->st_blocks = static_cast<blkcnt_t>((info.size + 511) / 512);
  }
  // Inode numbers are the entries' places: every spelling of a name that FAT finds without
  // regard to case is one file to whoever compares them (the program's sharing checks).
  st->st_ino = static_cast<ino_t>(info.place ? info.place : 1);
  st->st_uid = ::getuid();
  st->st_gid = ::getgid();
  st->st_mtim.tv_sec = static_cast<time_t>(info.modified);
  st->st_atim.tv_sec = static_cast<time_t>(info.accessed);
  st->st_ctim.tv_sec = static_cast<time_t>(info.modified);
}

void* opInit(struct fuse_conn_info* conn, struct fuse_config* cfg) {
  cfg->use_ino = 1;
  // A removed file goes at once (no ".fuse_hidden" files left in the volume); the engine keeps
  // an open file's clusters until it is closed.
  cfg->hard_remove = 1;
  cfg->nullpath_ok = 0;
  conn->max_write = 1u << 20;
  conn->max_readahead = 1u << 20;
  // Every listing carries its entries' attributes, not only its first request's: whoever lists
  // a folder here (the program's FindFirstFile) looks at each entry next.
  if (conn->capable & FUSE_CAP_READDIRPLUS) conn->want = (conn->want | FUSE_CAP_READDIRPLUS) & ~FUSE_CAP_READDIRPLUS_AUTO;
  return nullptr;
}

void opDestroy(void*) {
  if (server().files && !server().readOnly) server().files->Flush();
}

int opGetattr(const char* path, struct stat* st, struct fuse_file_info*) {
  FatEntryInfo info;
  if (const int e = files().Stat(rel(path), &info)) return e;
  fill(info, st);
  return 0;
}

// A folder's listing, taken when it is read from its start and kept with the open folder, so
// each entry has its own offset. With offsets this FUSE library hands the kernel each entry's
// attributes with its name (READDIRPLUS), so the looks at each entry that follow a listing are
// answered by the kernel without a request each; listed without offsets, they are not.
struct Listing {
  std::vector<FatEntryInfo> entries;
  std::uint64_t changes = 0;  // the server's count when the entries were taken
};

int opOpendir(const char* path, struct fuse_file_info* fi) {
  FatEntryInfo info;
  if (const int e = files().Stat(rel(path), &info)) return e;
  if (!info.folder) return -ENOTDIR;
  fi->fh = reinterpret_cast<std::uint64_t>(new Listing);
  return 0;
}

int opReleasedir(const char*, struct fuse_file_info* fi) {
  delete reinterpret_cast<Listing*>(fi->fh);
  return 0;
}

// Offsets: 0 is the start, n the place after the n-th name ("." and ".." first). A listing read
// on after anything changed gives each entry as it stands now, and leaves out those gone: the
// kernel keeps what a listing hands it, and would show a removed file as there, or a file
// written meanwhile at its old size.
int opReaddir(const char* path, void* buffer, fuse_fill_dir_t filler, off_t offset, struct fuse_file_info* fi,
              enum fuse_readdir_flags flags) {
  auto* listing = reinterpret_cast<Listing*>(fi->fh);
  if (offset < 0) return -EINVAL;
  const std::string folder = rel(path);
  if (offset == 0) {
    listing->entries.clear();
    listing->changes = server().changes;
    if (const int e = files().List(folder, &listing->entries)) return e;
  }
  const bool changed = listing->changes != server().changes;
  const auto plus = static_cast<fuse_fill_dir_flags>((flags & FUSE_READDIR_PLUS) ? FUSE_FILL_DIR_PLUS : 0);
  const auto count = static_cast<off_t>(listing->entries.size()) + 2;
  for (off_t at = offset; at < count; ++at) {
    if (at < 2) {
      if (filler(buffer, at == 0 ? "." : "..", nullptr, at + 1, static_cast<fuse_fill_dir_flags>(0))) break;
      continue;
    }
    FatEntryInfo& entry = listing->entries[static_cast<std::size_t>(at - 2)];
    if (changed && files().Stat(folder.empty() ? entry.name : folder + "/" + entry.name, &entry) != 0) continue;
    struct stat st;
    fill(entry, &st);
    if (filler(buffer, entry.name.c_str(), &st, at + 1, plus)) break;
  }
  return 0;
}

// Every change is counted, for the listings being read meanwhile.
int counted(int e) {
  if (e == 0) ++server().changes;
  return e;
}

int opMkdir(const char* path, mode_t) { return counted(files().MakeFolder(rel(path))); }
int opRmdir(const char* path) { return counted(files().RemoveFolder(rel(path))); }
int opUnlink(const char* path) { return counted(files().Remove(rel(path))); }

int opRename(const char* from, const char* to, unsigned int flags) {
  if (flags & RENAME_EXCHANGE) return -EINVAL;
  if (flags & RENAME_NOREPLACE) {
    FatEntryInfo info;
    const int e = files().Stat(rel(to), &info);
    if (e == 0) return -EEXIST;
    if (e != -ENOENT) return e;
  }
  return counted(files().Rename(rel(from), rel(to)));
}

// A file opened for writing bypasses the kernel's page cache: its bytes go from the writer's
// buffer through one copy into the range (a cached write would copy them twice and keep a second
// copy of every page in memory). A file opened only for reading is cached as usual, so programs
// on the volume can be mapped and run.
void chooseCaching(struct fuse_file_info* fi) { fi->direct_io = (fi->flags & O_ACCMODE) != O_RDONLY; }

int opOpen(const char* path, struct fuse_file_info* fi) {
  std::uint64_t handle = 0;
  if (const int e = files().OpenFile(rel(path), false, false, &handle)) return e;
  fi->fh = handle;
  chooseCaching(fi);
  return 0;
}

int opCreate(const char* path, mode_t mode, struct fuse_file_info* fi) {
  std::uint64_t handle = 0;
  if (const int e = counted(files().OpenFile(rel(path), true, (fi->flags & O_EXCL) != 0, &handle))) return e;
  fi->fh = handle;
  chooseCaching(fi);
  // A file made without write permission is read-only in FAT terms, as on Windows.
  if (!(mode & 0222)) files().SetAttributes(rel(path), platform::disk::kFatArchive | platform::disk::kFatReadOnly);
  return 0;
}

// The tests' pause point: tells what happens (a line on "events", dropped when no one reads
// them) and, when asked, waits for a byte on "go".
void pausePoint(const char* event, bool wait) {
  const Server& s = server();
  if (s.pausePipes.empty()) return;
  const std::string line = std::string(event) + "\n";
  if (const int fd = ::open((s.pausePipes + "/events").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) {
    [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
    ::close(fd);
  }
  if (!wait) return;
  if (const int fd = ::open((s.pausePipes + "/go").c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    char byte = 0;
    while (::read(fd, &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(fd);
  }
}

// The engine says where the bytes lie; they are read with the engine free for the other
// requests (the make's read-back of an image runs beside its copy).
int opRead(const char* path, char* buffer, size_t size, off_t offset, struct fuse_file_info* fi) {
  if (offset < 0) return -EINVAL;
  thread_local std::vector<platform::disk::FatRun> runs;
  std::shared_lock gate(server().shrink);
  {
    std::lock_guard lock(server().mutex);
    if (const int e = files().MapRead(fi->fh, static_cast<std::uint64_t>(offset), size, &runs)) return e;
  }
  if (!server().pauseReadsOf.empty() && path && server().pauseReadsOf == path) pausePoint("read mapped", true);
  if (const int e = files().ReadRuns(runs, buffer)) return e;
  std::size_t done = 0;
  for (const auto& run : runs) done += run.bytes;
  return static_cast<int>(done);
}

int opWrite(const char*, const char* data, size_t size, off_t offset, struct fuse_file_info* fi) {
  if (offset < 0) return -EINVAL;
  if (const int e = counted(files().Write(fi->fh, static_cast<std::uint64_t>(offset), data, size))) return e;
  return static_cast<int>(size);
}

// A truncation may free clusters whose bytes a read under way is about to move: it waits until
// no read is under way.
std::unique_lock<std::shared_mutex> waitForReads() {
  std::unique_lock gate(server().shrink, std::try_to_lock);
  if (!gate.owns_lock()) {
    pausePoint("truncation waits for reads", false);
    gate.lock();
  }
  return gate;
}

int opTruncate(const char* path, off_t size, struct fuse_file_info* fi) {
  if (size < 0) return -EINVAL;
  const auto gate = waitForReads();
  std::lock_guard lock(server().mutex);
  return counted(fi ? files().ResizeOpen(fi->fh, static_cast<std::uint64_t>(size))
                    : files().Resize(rel(path), static_cast<std::uint64_t>(size)));
}

int opRelease(const char*, struct fuse_file_info* fi) {
  const int e = counted(files().Close(fi->fh));
  // The FAT's changed sectors go out as each file is closed, so a server that dies later loses
  // no file that was closed.
  if (!server().readOnly) files().Flush();
  return e;
}

// FlushFileBuffers of the file or the volume: what is held in memory goes into the range, and
// the range to the disk. Only the first step needs the engine: the other requests go on while
// the source is synced.
int syncAll() {
  if (server().readOnly) return 0;
  {
    std::lock_guard lock(server().mutex);
    if (const int e = files().Flush()) return e;
  }
  return ::fdatasync(server().fd) == 0 ? 0 : -EIO;
}
int opFsync(const char*, int, struct fuse_file_info*) { return syncAll(); }
int opFsyncdir(const char*, int, struct fuse_file_info*) { return syncAll(); }

int opUtimens(const char* path, const struct timespec tv[2], struct fuse_file_info*) {
  auto pick = [](const struct timespec& t) -> std::optional<std::int64_t> {
    if (t.tv_nsec == UTIME_OMIT) return std::nullopt;
    if (t.tv_nsec == UTIME_NOW) return static_cast<std::int64_t>(std::time(nullptr));
    return static_cast<std::int64_t>(t.tv_sec);
  };
  if (!tv) {
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    return counted(files().SetTimes(rel(path), now, now));
  }
  return counted(files().SetTimes(rel(path), pick(tv[0]), pick(tv[1])));
}

// Write permission is FAT's read-only bit; the rest of a mode has no place in FAT.
int opChmod(const char* path, mode_t mode, struct fuse_file_info*) {
  FatEntryInfo info;
  if (const int e = files().Stat(rel(path), &info)) return e;
  std::uint8_t attributes = info.attributes & ~platform::disk::kFatFolder;
  if (mode & 0200) attributes &= ~platform::disk::kFatReadOnly;
  else attributes |= platform::disk::kFatReadOnly;
  return attributes == (info.attributes & ~platform::disk::kFatFolder) ? 0
                                                                     : counted(files().SetAttributes(rel(path), attributes));
}

// FAT has no owners: every file is the server's user's.
int opChown(const char*, uid_t, gid_t, struct fuse_file_info*) { return 0; }

int opStatfs(const char*, struct statvfs* st) {
  const auto space = files().Space();
  std::memset(st, 0, sizeof *st);
  st->f_bsize = st->f_frsize = space.clusterBytes;
  st->f_blocks = space.totalClusters;
  st->f_bfree = st->f_bavail = space.freeClusters;
  st->f_namemax = 255;
  return 0;
}

// An operation run whole under the engine's lock.
template <auto Op>
struct Locked;
template <typename R, typename... A, R (*Op)(A...)>
struct Locked<Op> {
  static R Call(A... args) {
    std::lock_guard lock(server().mutex);
    return Op(args...);
  }
};

// A large write starts the source's write-back at once (without waiting for it, and with the
// engine free for the other requests): the flush that follows a large copy's chunk then finds
// most of it on its way to the disk, instead of writing it all while the writer waits.
constexpr std::size_t kStartWriteBackAt = 256u << 10;
int opWriteLarge(const char* path, const char* data, size_t size, off_t offset, struct fuse_file_info* fi) {
  const int n = Locked<opWrite>::Call(path, data, size, offset, fi);
  if (n > 0 && static_cast<std::size_t>(n) >= kStartWriteBackAt)
    ::sync_file_range(server().fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  return n;
}

struct fuse_operations operations() {
  struct fuse_operations ops {};
  ops.init = opInit;
  ops.destroy = opDestroy;  // after the loop: no request is served any more
  ops.getattr = Locked<opGetattr>::Call;
  ops.opendir = Locked<opOpendir>::Call;
  ops.readdir = Locked<opReaddir>::Call;
  ops.releasedir = opReleasedir;
  ops.mkdir = Locked<opMkdir>::Call;
  ops.rmdir = Locked<opRmdir>::Call;
  ops.unlink = Locked<opUnlink>::Call;
  ops.rename = Locked<opRename>::Call;
  ops.open = Locked<opOpen>::Call;
  ops.create = Locked<opCreate>::Call;
  ops.read = opRead;  // takes the lock for the engine's part only
  ops.write = opWriteLarge;  // takes the lock for the engine's part only
  ops.truncate = opTruncate;  // takes the lock itself
  ops.release = Locked<opRelease>::Call;
  ops.fsync = opFsync;  // takes the lock for the engine's part only
  ops.fsyncdir = opFsyncdir;
  ops.utimens = Locked<opUtimens>::Call;
  ops.chmod = Locked<opChmod>::Call;
  ops.chown = opChown;
  ops.statfs = Locked<opStatfs>::Call;
  return ops;
}

bool number(const char* text, std::uint64_t* out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (errno || *end || text[0] == '-') return false;
  *out = v;
  return true;
}

// A value inside a "-o" option list: ',' and '\\' are escaped with a backslash.
std::string escapeOption(const std::string& value) {
  std::string out;
  for (const char c : value) {
    if (c == ',' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // The server outlives whoever started it: it keeps none of their files or pipes open.
  ::close_range(3, ~0u, 0);
  // FAT keeps local times, so each entry listed has its times converted; without TZ the C library
  // looks up the zone file again at every conversion (two path lookups per entry). The same file,
  // named, is read once.
  if (!std::getenv("TZ")) ::setenv("TZ", ":/etc/localtime", 0);
  if (argc < 5) {
    std::fprintf(stderr, "usage: fastfat <source> <offset> <length> <folder> [--read-only] [--lock <file>]\n");
    return 2;
  }
  std::uint64_t offset = 0, length = 0;
  const char* lockFile = nullptr;
  bool readOnly = false;
  if (!number(argv[2], &offset) || !number(argv[3], &length)) {
    std::fprintf(stderr, "fastfat: bad offset or length\n");
    return 2;
  }
  for (int i = 5; i < argc; ++i) {
    if (std::strcmp(argv[i], "--read-only") == 0) {
      readOnly = true;
    } else if (std::strcmp(argv[i], "--lock") == 0 && i + 1 < argc) {
      lockFile = argv[++i];
    } else {
      std::fprintf(stderr, "fastfat: unknown argument %s\n", argv[i]);
      return 2;
    }
  }

  // Taken first and never let go: the lock ends only with this process, after the last write.
  if (lockFile) {
    const int lock = ::open(lockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
      std::fprintf(stderr, "fastfat: %s is held by another server\n", lockFile);
      return 16;
    }
  }

  Server& s = server();
  s.readOnly = readOnly;
  const char* pauseReadsOf = std::getenv("SANDPIPER_FASTFAT_PAUSE_READS_OF");
  const char* pausePipes = std::getenv("SANDPIPER_FASTFAT_PAUSE_PIPES");
  if (pauseReadsOf && *pauseReadsOf && pausePipes && *pausePipes) {
    s.pauseReadsOf = pauseReadsOf;
    s.pausePipes = pausePipes;
  }
  s.fd = ::open(argv[1], (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  if (s.fd < 0) {
    std::fprintf(stderr, "fastfat: cannot open %s: %s\n", argv[1], std::strerror(errno));
    return 3;
  }
  int error = 0;
  s.files = FatFileSystem::Open(s.fd, offset, length, readOnly, &error);
  if (!s.files) {
    std::fprintf(stderr, "fastfat: no FAT file system at %s@%llu: %s\n", argv[1],
                 static_cast<unsigned long long>(offset), std::strerror(-error));
    return error == -ERANGE ? 6 : 4;
  }

  // The mount's options: its name in the mount table, and FUSE's own limits on request size.
  // The source's path is escaped as FUSE's option parser wants it, so none of its characters
  // (',' above all) ends the option or starts another.
  const std::string name = "fsname=" + escapeOption("fastfat:" + std::string(argv[1]) + "@" + std::to_string(offset));
  std::vector<std::string> options{"fastfat", "-o", name, "-o", "subtype=fastfat"};
  if (readOnly) options.insert(options.end(), {"-o", "ro"});
  std::vector<char*> args;
  for (std::string& o : options) args.push_back(o.data());
  struct fuse_args fuseArgs = FUSE_ARGS_INIT(static_cast<int>(args.size()), args.data());
  const struct fuse_operations ops = operations();
  struct fuse* fuse = fuse_new(&fuseArgs, &ops, sizeof ops, nullptr);
  if (!fuse) return 5;
  if (fuse_mount(fuse, argv[4]) != 0) {
    fuse_destroy(fuse);
    return 5;
  }
  // The caller gets its answer now; the server goes on in a session of its own.
  if (fuse_daemonize(0) != 0) {
    fuse_unmount(fuse);
    fuse_destroy(fuse);
    return 5;
  }
  fuse_set_signal_handlers(fuse_get_session(fuse));
  const int loop = fuse_loop_mt(fuse, 0);
  fuse_remove_signal_handlers(fuse_get_session(fuse));
  fuse_unmount(fuse);
  fuse_destroy(fuse);  // calls destroy: the last write
  fuse_opt_free_args(&fuseArgs);
  // A block device (a USB disk) gets its bytes now, as it may be pulled out next; an image's
  // stay with the host, which writes them back as it does any file's.
  struct stat st {};
  if (!readOnly && ::fstat(s.fd, &st) == 0 && S_ISBLK(st.st_mode)) ::fdatasync(s.fd);
  return loop == 0 ? 0 : 1;
}
