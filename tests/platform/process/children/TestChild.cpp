// A small program that the process tests start as a child. The first argument picks what it
// does; it only ever waits for input or for a signal, never for time.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

namespace {

void writeAll(int fd, const char* data, std::size_t n) {
  while (n) {
    ssize_t w = ::write(fd, data, n);
    if (w <= 0) std::exit(3);
    data += w;
    n -= static_cast<std::size_t>(w);
  }
}

void writeText(int fd, const std::string& s) { writeAll(fd, s.data(), s.size()); }

// Bytes 'a'..'z' repeated, a line break every 64 bytes: easy to check in order.
std::string pattern(std::size_t n) {
  std::string s;
  s.reserve(n);
  for (std::size_t i = 0; i < n; ++i) s.push_back((i % 65 == 64) ? '\n' : static_cast<char>('a' + (i % 65) % 26));
  return s;
}

void writePid(const char* file, pid_t pid) {
  std::string tmp = std::string(file) + ".tmp";
  {
    std::ofstream out(tmp);
    out << pid;
  }
  std::rename(tmp.c_str(), file);  // appears whole
}

[[noreturn]] void waitForever() {
  for (;;) ::pause();
}

// Blocks until a writer opens the FIFO and closes it again.
void waitOnFifo(const char* fifo) {
  FILE* f = std::fopen(fifo, "r");
  if (!f) std::exit(4);
  while (std::fgetc(f) != EOF) {
  }
  std::fclose(f);
}

// Forks a descendant that writes its pid (when a file is given), tells this process it is ready,
// then does `body`; returns once it is ready. keepStdio keeps the standard handles open in it.
template <typename Body>
void spawnReady(const char* pidFile, bool keepStdio, Body body) {
  int ready[2];
  if (::pipe(ready) != 0) std::exit(6);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    if (!keepStdio)
      for (int fd = 0; fd < 3; ++fd) ::close(fd);
    if (pidFile) writePid(pidFile, ::getpid());
    writeAll(ready[1], "r", 1);
    ::close(ready[1]);
    body();
    _exit(0);
  }
  ::close(ready[1]);
  char c;
  if (::read(ready[0], &c, 1) != 1) std::exit(6);
  ::close(ready[0]);
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "print" && argc > 2) {
    writeText(1, pattern(std::strtoul(argv[2], nullptr, 10)));
    return 0;
  }
  if (mode == "nul") {
    writeAll(1, "before\0after", 12);
    return 0;
  }
  if (mode == "exit" && argc > 2) {
    return std::atoi(argv[2]);
  }
  if (mode == "gbk") {
    // What a Chinese Windows tool prints: "部署映像服务和管理工具", "操作成功完成。" in GBK, CR LF.
    static const unsigned char text[] = {0xb2, 0xbf, 0xca, 0xf0, 0xd3, 0xb3, 0xcf, 0xf1, 0xb7, 0xfe, 0xce,
                                         0xf1, 0xba, 0xcd, 0xb9, 0xdc, 0xc0, 0xed, 0xb9, 0xa4, 0xbe, 0xdf,
                                         0x0d, 0x0a, 0xb2, 0xd9, 0xd7, 0xf7, 0xb3, 0xc9, 0xb9, 0xa6, 0xcd,
                                         0xea, 0xb3, 0xc9, 0xa1, 0xa3, 0x0d, 0x0a};
    writeAll(1, reinterpret_cast<const char*>(text), sizeof text);
    return 0;
  }
  if (mode == "stderr") {
    writeText(1, "out;");
    writeText(2, "err;");
    return 0;
  }
  if (mode == "args") {
    for (int i = 2; i < argc; ++i) writeText(1, std::string("[") + argv[i] + "]\n");
    return 0;
  }
  if (mode == "echo") {
    // One answer per line; "quit" ends with code 7.
    std::string line;
    writeText(1, "ready>");
    while (std::getline(std::cin, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line == "quit") {
        writeText(1, "bye");
        return 7;
      }
      writeText(1, "got:" + line + ";");
    }
    return 0;
  }
  if (mode == "hang") {
    writeText(1, "started");
    waitForever();
  }
  if (mode == "grandchild-fifo" && argc > 3) {
    // Starts a grandchild that waits on the FIFO, then ends at once.
    const char* fifo = argv[2];
    spawnReady(argv[3], false, [fifo] { waitOnFifo(fifo); });
    return 0;
  }
  if (mode == "grandchild-hang" && argc > 2) {
    spawnReady(argv[2], false, [] { waitForever(); });
    return 0;
  }
  if (mode == "fifo-then-grandchild" && argc > 3) {
    // Waits on the FIFO, then starts a grandchild that writes its pid file and waits for a
    // signal, and ends once the grandchild runs.
    waitOnFifo(argv[2]);
    spawnReady(argv[3], false, [] { waitForever(); });
    return 0;
  }
  if (mode == "fifo" && argc > 2) {
    waitOnFifo(argv[2]);
    return 5;
  }
  if (mode == "many" && argc > 3) {
    // N descendants that wait for a signal, then this one writes its pid file and waits too.
    int n = std::atoi(argv[2]);
    for (int i = 0; i < n; ++i) spawnReady(nullptr, false, [] { waitForever(); });
    writePid(argv[3], ::getpid());
    writeText(1, "all started");
    waitForever();
  }
  if (mode == "output-then-exit-keeping-pipe" && argc > 3) {
    // A grandchild keeps the output pipe open while this one writes a lot and ends.
    spawnReady(argv[3], true, [] { waitForever(); });
    writeText(1, pattern(std::strtoul(argv[2], nullptr, 10)));
    return 0;
  }
  if (mode == "both" && argc > 2) {
    // The pattern on standard output and on standard error, in turns of 4096 bytes.
    const std::string text = pattern(std::strtoul(argv[2], nullptr, 10));
    for (std::size_t at = 0; at < text.size(); at += 4096) {
      const std::size_t n = std::min<std::size_t>(4096, text.size() - at);
      writeAll(1, text.data() + at, n);
      writeAll(2, text.data() + at, n);
    }
    return 0;
  }
  if (mode == "cat") {
    // Standard input to standard output as it arrives.
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(0, buffer, sizeof buffer)) > 0) writeAll(1, buffer, static_cast<std::size_t>(n));
    return 0;
  }
  if (mode == "raise" && argc > 2) {
    std::signal(std::atoi(argv[2]), SIG_DFL);
    std::raise(std::atoi(argv[2]));
    return 0;
  }
  if (mode == "daemon" && argc > 2) {
    // A descendant that leaves the process group (setsid) keeping standard output open and
    // waits for a signal (its pid in the file); this one says so (with its own pid) and ends.
    spawnReady(argv[2], true, [] {
      ::setsid();
      waitForever();
    });
    writeText(1, "ready " + std::to_string(::getpid()) + "\n");
    return 0;
  }
  if (mode == "tree" && argc > 2) {
    // A descendant that waits for a signal (its pid in the file), then this one says so and
    // waits too.
    spawnReady(argv[2], false, [] { waitForever(); });
    writeText(1, "ready\n");
    waitForever();
  }
  std::fprintf(stderr, "unknown mode\n");
  return 99;
}
