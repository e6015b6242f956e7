#include "platform/window/WindowDirectory.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/codepage/CodePage.h"
#include "platform/core/Machine.h"
#include "platform/core/ThreadId.h"
#include "platform/host/ProcessTable.h"

namespace platform::window_directory {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kRequestMagic = 0x52575053;  // "SPWR"
constexpr std::uint32_t kReplyMagic = 0x50525053;    // "SPRP"

struct RequestWire {
  std::uint32_t magic;
  std::uint32_t kind;
  std::uint64_t window;
  std::uint32_t message;
  std::int32_t argument;
  std::uint64_t wParam;
  std::int64_t lParam;
  std::uint64_t extra;
  std::uint32_t senderPid;
  std::uint32_t replyId;
  std::uint32_t dataLen;
  std::uint32_t pad;
};
static_assert(sizeof(RequestWire) == 64);
static_assert(sizeof(RequestWire) + MaxRequestData <= PIPE_BUF);

struct ReplyWire {
  std::uint32_t magic;
  std::uint32_t handled;
  std::int64_t result;
  std::uint32_t dataLen;
  std::uint32_t pad;
};
static_assert(sizeof(ReplyWire) == 24);

// A send being carried out, and whether its sender has had its answer.
struct Pending {
  DWORD senderPid = 0;
  std::uint32_t replyId = 0;
  bool answered = false;
};

// The request FIFO of one machine root that this process listens on (machine roots change
// between tests), read by one thread.
struct Listener {
  fs::path folder;
  int fd = -1;               // opened for reading and writing (never at its end), non-blocking
  std::string buffered;      // bytes read that do not make a whole request yet
  std::shared_ptr<Pending> current;  // the send being carried out
  bool closed = false;       // the process is exiting: nothing more is carried out
};

// Process-wide state; never destroyed, so that the listener threads may outlive static
// destruction at exit.
struct State {
  std::mutex mutex;
  struct Published {
    fs::path path;
    std::string content;  // what the file holds now
  };
  std::map<HWND, Published> published;       // this process's records, their files and contents
  std::map<fs::path, Listener*> listeners;  // by folder; never freed
  RequestHandler handler;
  std::atomic<std::uint32_t> nextReplyId{0};
  std::atomic<std::uint64_t> fileWrites{0};
  HWND foreground = nullptr;           // this process's foreground window, while it holds it
  HWND foregroundPublished = nullptr;  // the root window stored for it
  bool cleanupRegistered = false;
};

State& S() {
  static State* state = new State;
  return *state;
}

fs::path Folder() {
  fs::path folder = Machine::Root() / "windows";
  std::error_code ec;
  fs::create_directories(folder, ec);
  return folder;
}

std::string Hex(std::uint64_t value) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(value));
  return buf;
}

std::string HexBytes(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string UnhexBytes(const std::string& hex) {
  std::string out;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return {};
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

// Start time of a process in clock ticks since boot (with the pid it names one process);
// empty when the process does not exist.
std::string StartTimeOf(DWORD pid) {
  auto stat = host::ReadProcessStat(static_cast<int>(pid));
  return stat ? std::to_string(stat->startTime) : std::string();
}

const std::string& OwnStartTime() {
  static const std::string value = StartTimeOf(GetCurrentProcessId());
  return value;
}

// Whether a process still runs: it exists, has not ended (a process that has ended but was not
// reaped yet, a zombie, has), and, when a start time is given, is the process that started then
// and not a later one with the same id.
bool ProcessAlive(DWORD pid, const std::string& startTime) {
  if (pid == 0) return false;
  auto stat = host::ReadProcessStat(static_cast<int>(pid));
  if (!stat || host::HasEnded(*stat)) return false;
  return startTime.empty() || std::to_string(stat->startTime) == startTime;
}

void RemoveFile(const fs::path& path) {
  std::error_code ec;
  if (fs::remove(path, ec)) ++S().fileWrites;
}

void WriteFileAtomically(const fs::path& path, const std::string& content) {
  ++S().fileWrites;
  fs::path tmp = path;
  tmp += ".tmp" + std::to_string(GetCurrentProcessId()) + "." + std::to_string(GetCurrentThreadId());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << content;
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) fs::remove(tmp, ec);
}

std::string Serialize(const Entry& e) {
  std::ostringstream out;
  out << "pid=" << e.processId << "\n"
      << "start=" << OwnStartTime() << "\n"
      << "tid=" << e.threadId << "\n"
      << "class=" << HexBytes(codepage::WideToUtf8Bytes(e.className)) << "\n"
      << "title=" << HexBytes(codepage::WideToUtf8Bytes(e.title)) << "\n"
      << "visible=" << e.visible << "\n"
      << "iconic=" << e.iconic << "\n"
      << "zoomed=" << e.zoomed << "\n"
      << "rect=" << e.rect.left << " " << e.rect.top << " " << e.rect.right << " " << e.rect.bottom << "\n";
  return out.str();
}

// Reads a record; nullopt when it is unreadable or its process is gone (the file is removed).
std::optional<Entry> ReadRecord(const fs::path& path, HWND window) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::map<std::string, std::string> fields;
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
  }
  if (!fields.count("pid") || !fields.count("class")) return std::nullopt;
  Entry e;
  e.window = window;
  e.processId = static_cast<DWORD>(std::strtoul(fields["pid"].c_str(), nullptr, 10));
  if (!ProcessAlive(e.processId, fields["start"])) {
    RemoveFile(path);
    return std::nullopt;
  }
  e.threadId = static_cast<DWORD>(std::strtoul(fields["tid"].c_str(), nullptr, 10));
  e.className = codepage::Utf8ToWideBytes(UnhexBytes(fields["class"]));
  e.title = codepage::Utf8ToWideBytes(UnhexBytes(fields["title"]));
  e.visible = fields["visible"] == "1";
  e.iconic = fields["iconic"] == "1";
  e.zoomed = fields["zoomed"] == "1";
  std::istringstream r(fields["rect"]);
  r >> e.rect.left >> e.rect.top >> e.rect.right >> e.rect.bottom;
  return e;
}

bool WriteAll(int fd, const std::string& bytes) {
  ssize_t n = ::write(fd, bytes.data(), bytes.size());
  return n == static_cast<ssize_t>(bytes.size());
}

void SendReply(const fs::path& folder, DWORD senderPid, std::uint32_t replyId, const Reply& reply) {
  fs::path path = folder / (std::to_string(senderPid) + "." + std::to_string(replyId) + ".rep");
  int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;  // the sender gave up waiting
  ReplyWire wire{kReplyMagic, reply.handled ? 1u : 0u, reply.result,
                 static_cast<std::uint32_t>(std::min(reply.data.size(), MaxRequestData)), 0};
  std::string bytes(reinterpret_cast<const char*>(&wire), sizeof wire);
  bytes.append(reply.data, 0, wire.dataLen);
  WriteAll(fd, bytes);
  ::close(fd);
}

// Answers a send unless it has had its answer (called with the state lock held).
void AnswerLocked(const Listener& listener, Pending& pending, const Reply& reply) {
  if (pending.answered) return;
  pending.answered = true;
  SendReply(listener.folder, pending.senderPid, pending.replyId, reply);
}

// Takes the next whole request from what the listener has read, reading what the FIFO holds
// when that is not enough (called with the state lock held). False when no whole request is
// there yet.
bool NextRequest(Listener& listener, Request& request, std::uint32_t& replyId) {
  for (bool readMore = true;;) {
    std::string& pending = listener.buffered;
    while (pending.size() >= sizeof(RequestWire)) {
      RequestWire wire;
      std::memcpy(&wire, pending.data(), sizeof wire);
      if (wire.magic != kRequestMagic || wire.dataLen > MaxRequestData) {
        pending.clear();  // not ours: drop what is buffered
        break;
      }
      if (pending.size() < sizeof wire + wire.dataLen) break;
      request = Request{};
      request.kind = static_cast<RequestKind>(wire.kind);
      request.window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(wire.window));
      request.message = wire.message;
      request.argument = wire.argument;
      request.wParam = static_cast<WPARAM>(wire.wParam);
      request.lParam = static_cast<LPARAM>(wire.lParam);
      request.extra = wire.extra;
      request.senderProcessId = wire.senderPid;
      request.data = pending.substr(sizeof wire, wire.dataLen);
      replyId = wire.replyId;
      pending.erase(0, sizeof wire + wire.dataLen);
      return true;
    }
    if (!readMore) return false;
    readMore = false;
    char buf[PIPE_BUF];
    for (;;) {
      ssize_t n = ::read(listener.fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      pending.append(buf, static_cast<std::size_t>(n));
    }
  }
}

void Listen(Listener* listener) {
  auto& s = S();
  for (;;) {
    std::unique_lock lock(s.mutex);
    if (listener->closed) return;
    Request request;
    std::uint32_t replyId = 0;
    if (!NextRequest(*listener, request, replyId)) {
      lock.unlock();
      pollfd p{listener->fd, POLLIN, 0};
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) return;
      continue;
    }
    std::shared_ptr<Pending> pending;
    AnswerFunction answer;
    if (ExpectsReply(request.kind)) {
      pending = std::make_shared<Pending>();
      pending->senderPid = request.senderProcessId;
      pending->replyId = replyId;
      listener->current = pending;
      answer = [listener, pending](const Reply& reply) {
        std::lock_guard guard(S().mutex);
        AnswerLocked(*listener, *pending, reply);
      };
    }
    RequestHandler handler = s.handler;
    lock.unlock();

    Reply reply;
    if (handler) reply = handler(request, answer);
    if (pending) {
      std::lock_guard guard(s.mutex);
      AnswerLocked(*listener, *pending, reply);
      if (listener->current == pending) listener->current.reset();
    }
  }
}

// At a normal exit: withdraws this process's records, stops listening and answers every send
// not yet answered (the one being carried out and those still waiting) with "not handled", so
// that no sender waits for a process that is going.
void CleanupAtExit() {
  auto& s = S();
  std::lock_guard lock(s.mutex);
  std::error_code ec;
  for (auto& [window, record] : s.published) RemoveFile(record.path);
  s.published.clear();
  const Reply notHandled;
  for (auto& [folder, listener] : s.listeners) {
    listener->closed = true;
    fs::remove(folder / (std::to_string(GetCurrentProcessId()) + ".req"), ec);
    if (listener->current) AnswerLocked(*listener, *listener->current, notHandled);
    Request request;
    std::uint32_t replyId = 0;
    while (NextRequest(*listener, request, replyId)) {
      if (ExpectsReply(request.kind)) SendReply(folder, request.senderProcessId, replyId, notHandled);
    }
  }
}

// Starts listening in the current folder once (called with the state lock held).
void EnsureListening(const fs::path& folder) {
  auto& s = S();
  if (s.listeners.count(folder)) return;
  fs::path fifo = folder / (std::to_string(GetCurrentProcessId()) + ".req");
  std::error_code ec;
  fs::remove(fifo, ec);
  ++s.fileWrites;
  if (::mkfifo(fifo.c_str(), 0600) != 0) return;
  // Opened for reading and writing so that the listener never sees end-of-file.
  int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  auto* listener = new Listener;
  listener->folder = folder;
  listener->fd = fd;
  s.listeners[folder] = listener;
  std::thread(Listen, listener).detach();
}

std::string EncodeRequest(const Request& request, std::uint32_t replyId) {
  RequestWire wire{kRequestMagic,
                   static_cast<std::uint32_t>(request.kind),
                   static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(request.window)),
                   request.message,
                   request.argument,
                   static_cast<std::uint64_t>(request.wParam),
                   static_cast<std::int64_t>(request.lParam),
                   request.extra,
                   GetCurrentProcessId(),
                   replyId,
                   static_cast<std::uint32_t>(request.data.size()),
                   0};
  std::string bytes(reinterpret_cast<const char*>(&wire), sizeof wire);
  bytes += request.data;
  return bytes;
}

bool Deliver(const Request& request, std::uint32_t replyId) {
  if (request.data.size() > MaxRequestData) return false;
  DWORD owner = OwnerProcessOf(request.window);
  if (owner == 0) return false;
  fs::path fifo = Folder() / (std::to_string(owner) + ".req");
  int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;  // nobody listens: the owner is gone
  bool ok = WriteAll(fd, EncodeRequest(request, replyId));
  ::close(fd);
  return ok;
}

}  // namespace

DWORD OwnerProcessOf(HWND window) {
  return static_cast<DWORD>(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(window)) >> 32);
}

void Publish(const Entry& entry) {
  auto& s = S();
  std::lock_guard lock(s.mutex);
  auto it = s.published.find(entry.window);
  if (it == s.published.end()) {
    fs::path folder = Folder();
    it = s.published.emplace(entry.window, State::Published{folder / (Hex(reinterpret_cast<std::uintptr_t>(entry.window)) + ".win"), {}})
             .first;
    EnsureListening(folder);
    if (!s.cleanupRegistered) {
      s.cleanupRegistered = true;
      std::atexit(CleanupAtExit);
    }
  }
  // A window's state changes many times while it opens; most of those changes are not in its
  // record. Replacing an unchanged file would only cost a rename and a flush each time.
  std::string content = Serialize(entry);
  if (!it->second.content.empty() && it->second.content == content) return;
  WriteFileAtomically(it->second.path, content);
  it->second.content = std::move(content);
}

void Withdraw(HWND window) {
  auto& s = S();
  std::lock_guard lock(s.mutex);
  auto it = s.published.find(window);
  if (it == s.published.end()) return;
  RemoveFile(it->second.path);
  s.published.erase(it);
}

std::vector<Entry> ListOthers() {
  std::vector<Entry> out;
  std::error_code ec;
  const DWORD self = GetCurrentProcessId();
  std::vector<std::pair<std::uint64_t, fs::path>> files;
  for (auto& item : fs::directory_iterator(Folder(), ec)) {
    const fs::path& p = item.path();
    if (p.extension() != ".win") continue;
    std::string stem = p.stem().string();
    if (stem.size() != 16) continue;
    std::uint64_t value = std::strtoull(stem.c_str(), nullptr, 16);
    if ((value >> 32) == self) continue;
    files.emplace_back(value, p);
  }
  std::sort(files.begin(), files.end());
  for (auto& [value, path] : files) {
    if (auto e = ReadRecord(path, reinterpret_cast<HWND>(static_cast<std::uintptr_t>(value)))) out.push_back(*e);
  }
  return out;
}

std::optional<Entry> Lookup(HWND window) {
  DWORD owner = OwnerProcessOf(window);
  if (owner == 0 || owner == GetCurrentProcessId()) return std::nullopt;
  return ReadRecord(Folder() / (Hex(reinterpret_cast<std::uintptr_t>(window)) + ".win"), window);
}

namespace {

HWND LoadStoredForeground() {
  std::ifstream in(Folder() / "foreground");
  std::string text;
  if (!(in >> text)) return nullptr;
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::strtoull(text.c_str(), nullptr, 16)));
}

}  // namespace

void StoreForeground(HWND window, HWND published) {
  auto& s = S();
  {
    std::lock_guard lock(s.mutex);
    s.foreground = window;
    s.foregroundPublished = published;
  }
  if (LoadStoredForeground() == published) return;  // the root holds it already: keep the file
  WriteFileAtomically(Folder() / "foreground", Hex(reinterpret_cast<std::uintptr_t>(published)) + "\n");
}

HWND LoadForeground() {
  HWND stored = LoadStoredForeground();
  auto& s = S();
  std::lock_guard lock(s.mutex);
  if (stored == s.foregroundPublished && s.foreground) return s.foreground;
  return stored;
}

std::uint64_t FileWrites() { return S().fileWrites.load(); }

void SetRequestHandler(RequestHandler handler) {
  std::lock_guard lock(S().mutex);
  S().handler = std::move(handler);
}

bool PostRequest(const Request& request) { return Deliver(request, 0); }

SendOutcome SendRequest(const Request& request, DWORD timeoutMs, const ThreadPump* pump, Reply* reply) {
  const DWORD owner = OwnerProcessOf(request.window);
  if (owner == 0) return SendOutcome::Undelivered;
  // The owner is watched from before the request leaves: its pidfd becomes readable the moment
  // it ends (reaped or not). Without pidfds its life is looked at every quarter second.
  const int ownerFd = host::OpenProcessDescriptor(static_cast<int>(owner));
  const std::string ownerStart = StartTimeOf(owner);
  if (ownerStart.empty() || !ProcessAlive(owner, ownerStart)) {
    if (ownerFd >= 0) ::close(ownerFd);
    return SendOutcome::Undelivered;
  }
  auto ownerEnded = [&] {
    if (ownerFd >= 0) {
      pollfd p{ownerFd, POLLIN, 0};
      return ::poll(&p, 1, 0) == 1;
    }
    return !ProcessAlive(owner, ownerStart);
  };

  const std::uint32_t replyId = ++S().nextReplyId;
  fs::path folder = Folder();
  fs::path path = folder / (std::to_string(GetCurrentProcessId()) + "." + std::to_string(replyId) + ".rep");
  std::error_code ec;
  fs::remove(path, ec);
  int fd = -1;
  if (::mkfifo(path.c_str(), 0600) == 0) fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    fs::remove(path, ec);
    if (ownerFd >= 0) ::close(ownerFd);
    return SendOutcome::Undelivered;
  }
  SendOutcome outcome = SendOutcome::Undelivered;
  if (Deliver(request, replyId)) {
    const auto start = std::chrono::steady_clock::now();
    std::string got;
    // Reads what has arrived; true once the whole reply is there (or what came is no reply),
    // false while more is to come.
    auto readReply = [&] {
      char buf[PIPE_BUF];
      for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
      }
      if (got.size() < sizeof(ReplyWire)) return false;
      ReplyWire wire;
      std::memcpy(&wire, got.data(), sizeof wire);
      if (wire.magic != kReplyMagic || wire.dataLen > MaxRequestData) return true;
      if (got.size() < sizeof wire + wire.dataLen) return false;
      if (reply) {
        reply->handled = wire.handled != 0;
        reply->result = wire.result;
        reply->data = got.substr(sizeof wire, wire.dataLen);
      }
      outcome = SendOutcome::Answered;
      return true;
    };
    for (;;) {
      if (pump && pump->serveSentMessages) pump->serveSentMessages();
      if (readReply()) break;
      // An owner that has ended answers no more: one last read takes what it wrote just before.
      if (ownerEnded()) {
        readReply();
        break;
      }
      long long slice = ownerFd >= 0 ? INT_MAX : 250;
      if (timeoutMs != INFINITE) {
        auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                         .count();
        if (spent >= static_cast<long long>(timeoutMs)) {
          outcome = SendOutcome::TimedOut;
          break;
        }
        slice = std::min<long long>(slice, static_cast<long long>(timeoutMs) - spent);
      }
      pollfd fds[3] = {{fd, POLLIN, 0}, {ownerFd, POLLIN, 0}, {pump ? pump->wakeFd : -1, POLLIN, 0}};
      ::poll(fds, 3, slice == INT_MAX ? -1 : static_cast<int>(slice));
    }
  }
  ::close(fd);
  if (ownerFd >= 0) ::close(ownerFd);
  fs::remove(path, ec);
  return outcome;
}

}  // namespace platform::window_directory
