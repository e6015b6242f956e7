#include "tests/bootrecord/qemu/Qemu.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "tests/fixtures/RunTool.h"

namespace boot_test {

using sandpiper::test::ReadFileBytes;

namespace fs = std::filesystem;

fs::path VtmbrDat() { return SANDPIPER_VTMBR_DAT; }
fs::path TestBinary(const std::string& name) { return fs::path(SANDPIPER_BOOT_TEST_BINS) / name; }

namespace {

const char* const kQemu = "qemu-system-x86_64";
const char* const kSeaBios = "/usr/share/seabios/bios-256k.bin";
const char* const kOvmfCode = "/usr/share/OVMF/OVMF_CODE.fd";
const char* const kOvmfVars = "/usr/share/OVMF/OVMF_VARS.fd";

bool onPath(const std::string& tool) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string p = path;
  std::size_t from = 0;
  while (from <= p.size()) {
    std::size_t to = p.find(':', from);
    if (to == std::string::npos) to = p.size();
    fs::path candidate = fs::path(p.substr(from, to - from)) / tool;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    from = to + 1;
  }
  return false;
}

// Drops the terminal control sequences the BIOS's serial console writes.
std::string plain(const std::string& raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\x1b') {
      if (i + 1 < raw.size() && raw[i + 1] == '[') {
        i += 2;
        while (i < raw.size() && !(raw[i] >= '@' && raw[i] <= '~')) ++i;
      } else {
        ++i;
      }
      continue;
    }
    out += raw[i];
  }
  return out;
}

// Reads from the monitor until its prompt has shown `prompts` times (or 5 s have passed).
void awaitPrompts(int fd, int prompts) {
  std::string got;
  std::size_t from = 0;
  while (prompts > 0) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return;
    char buf[256];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return;
    got.append(buf, static_cast<std::size_t>(n));
    for (std::size_t at; (at = got.find("(qemu)", from)) != std::string::npos; from = at + 6) --prompts;
  }
}

// Presses Enter through the monitor and waits until the monitor has taken the command.
void sendKey(const fs::path& socket) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    awaitPrompts(fd, 1);
    const char cmd[] = "sendkey ret\n";
    if (::write(fd, cmd, sizeof cmd - 1) == static_cast<ssize_t>(sizeof cmd - 1)) awaitPrompts(fd, 1);
  }
  ::close(fd);
}

}  // namespace

bool HaveQemu() { return onPath(kQemu) && fs::exists(kSeaBios); }
bool HaveOvmf() { return onPath(kQemu) && fs::exists(kOvmfCode) && fs::exists(kOvmfVars); }

BootResult Boot(const BootRun& run) {
  BootResult result;
  std::string tmpl = (fs::temp_directory_path() / "sandpiper-qemu-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
  const fs::path dir = tmpl;
  const fs::path serial = dir / "serial.txt";
  const fs::path monitor = dir / "monitor.sock";

  // No KVM, no network card (its option ROM only costs time), little memory; the guest ends
  // the run through the exit port; a reboot ends it too.
  const bool ovmf = run.firmware == Firmware::Ovmf;
  std::vector<std::string> argv = {kQemu,
                                   "-nographic",
                                   "-machine",
                                   "pc",
                                   "-accel",
                                   ovmf ? "tcg" : "tcg,tb-size=16",
                                   "-m",
                                   ovmf ? "256" : "32",
                                   "-nic",
                                   "none",
                                   "-serial",
                                   "file:" + serial.string(),
                                   "-monitor",
                                   "unix:" + monitor.string() + ",server=on,wait=off",
                                   "-device",
                                   "isa-debug-exit,iobase=0xf4,iosize=0x04",
                                   "-no-reboot"};
  if (ovmf) {
    // The variables are written by the firmware: each run gets its own copy.
    const fs::path vars = dir / "OVMF_VARS.fd";
    fs::copy_file(kOvmfVars, vars);
    argv.insert(argv.end(), {"-drive", std::string("if=pflash,format=raw,readonly=on,file=") + kOvmfCode, "-drive",
                             "if=pflash,format=raw,file=" + vars.string()});
  } else {
    argv.insert(argv.end(), {"-bios", kSeaBios});
  }
  // The test's own helper disks are shared by runs in parallel: the guest's writes to them go
  // to a temporary overlay, so no run locks them.
  auto drive = [](const fs::path& file, const std::string& where) {
    std::string d = "file=" + file.string() + ",format=raw," + where;
    if (file.parent_path() == fs::path(SANDPIPER_BOOT_TEST_BINS)) d += ",snapshot=on";
    return d;
  };
  for (std::size_t i = 0; i < run.disks.size(); ++i)
    argv.insert(argv.end(), {"-drive", drive(run.disks[i], "if=ide,index=" + std::to_string(i))});
  if (!run.floppy.empty()) argv.insert(argv.end(), {"-drive", drive(run.floppy, "if=floppy,index=0")});

  // What qemu itself prints (standard output and error) is kept for the report. It gets SIGTERM
  // when the run has seen enough; the runner's own time-out only bounds a qemu that ignores it.
  platform::process::HostCommand command;
  command.argv = argv;
  command.timeoutMs = (static_cast<std::uint64_t>(run.seconds) + 30) * 1000;
  sandpiper::test::BackgroundTool qemu(command);
  std::string qemuOutput;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(run.seconds);
  bool keySent = false;
  for (;;) {
    if (qemu.Finished()) {
      const platform::process::HostCommandResult ended = qemu.Wait();
      result.exited = true;
      result.exitStatus = ended.signal == 0 ? ended.exitCode : -1;
      qemuOutput = ended.out + ended.err;
      break;
    }
    result.serial = plain(ReadFileBytes(serial));
    if (!run.until.empty() && result.serial.find(run.until) != std::string::npos) break;
    if (!keySent && !run.keyWhen.empty() && result.serial.find(run.keyWhen) != std::string::npos) {
      sendKey(monitor);
      keySent = true;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      result.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!result.exited) {
    qemu.Stop();
    qemu.Wait();
  }
  result.serial = plain(ReadFileBytes(serial));
  if (result.exited && result.exitStatus != kGuestExit) result.serial += "\n[qemu's own output]\n" + qemuOutput;
  std::error_code ec;
  fs::remove_all(dir, ec);
  return result;
}

}  // namespace boot_test
