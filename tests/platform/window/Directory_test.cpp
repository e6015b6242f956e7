// Windows of another process, reached through the directory in the machine root. The other
// process is the window_peer program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "platform/core/Errors.h"
#include "platform/core/ThreadId.h"
#include "platform/window/Window.h"
#include "tests/fixtures/TempMachine.h"
#include "tests/fixtures/TestWindow.h"

extern char** environ;

using namespace platform;
using sandpiper::test::TempMachine;
using sandpiper::test::TestBinDir;
using sandpiper::test::TestWindow;

namespace {

// The peer process: started with a class and a title, it prints "ready <handle>". Its input is
// a pipe of ours.
class Peer {
 public:
  Peer(const std::string& cls, const std::string& title) {
    int fds[2], in[2];
    EXPECT_EQ(::pipe(fds), 0);
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    std::string program = (TestBinDir() / "tests" / "platform" / "window" / "window_peer").string();
    char* argv[] = {program.data(), const_cast<char*>(cls.c_str()), const_cast<char*>(title.c_str()), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    ::close(in[0]);
    out_ = fds[0];
    in_ = in[1];
  }
  ~Peer() {
    CloseInput();
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }
  void Tell(const std::string& line) {
    std::string text = line + "\n";
    EXPECT_EQ(::write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void CloseInput() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  // Whether the peer has not ended yet (an ended peer is reaped here).
  bool Running() {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == 0) return true;
    reaped_ = true;
    return false;
  }
  // Whether the peer has ended, without reaping it (it stays a zombie).
  bool EndedUnreaped() {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
  }
  // The line the peer printed, waiting up to 20 s for it.
  std::string ReadLine() {
    std::string line;
    char c;
    while (true) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 20000) != 1) return line;
      if (::read(out_, &c, 1) != 1 || c == '\n') return line;
      line += c;
    }
  }
  HWND WaitReady() {
    std::string line = ReadLine();
    if (line.rfind("ready ", 0) != 0) return nullptr;
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::stoull(line.substr(6), nullptr, 16)));
  }
  int Wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void Kill() {
    ::kill(pid_, SIGKILL);
    Wait();
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int in_ = -1;
  bool reaped_ = false;
};

class DirectoryTest : public ::testing::Test {
 protected:
  TempMachine machine_;
};

TEST_F(DirectoryTest, PeerWindowIsFoundReadAndActivated) {
  Peer peer("PeerClass", "Peer Title");
  HWND hwnd = peer.WaitReady();
  ASSERT_NE(hwnd, nullptr);

  EXPECT_EQ(FindWindowW(L"peerclass", L"peer title"), hwnd);
  EXPECT_EQ(FindWindowW(L"PeerClass", nullptr), hwnd);
  EXPECT_TRUE(IsWindow(hwnd));
  EXPECT_TRUE(IsWindowEnabled(hwnd));  // asked of the peer
  DWORD pid = 0;
  EXPECT_NE(GetWindowThreadProcessId(hwnd, &pid), 0u);
  EXPECT_EQ(pid, static_cast<DWORD>(peer.pid()));
  wchar_t text[64];
  EXPECT_EQ(GetClassNameW(hwnd, text, 64), 9);
  EXPECT_STREQ(text, L"PeerClass");
  EXPECT_EQ(GetWindowTextW(hwnd, text, 64), 10);
  EXPECT_STREQ(text, L"Peer Title");
  RECT r{};
  ASSERT_TRUE(GetWindowRect(hwnd, &r));
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.bottom, 220);
  EXPECT_TRUE(IsIconic(hwnd));

  ASSERT_TRUE(RequestActivateWindow(hwnd));
  // Requests are handled in order, so an answered send means the activation is done.
  EXPECT_EQ(SendMessageW(hwnd, WM_USER + 1, 40, 2), 42);
  EXPECT_FALSE(IsIconic(hwnd));
  EXPECT_TRUE(IsWindowVisible(hwnd));
  EXPECT_EQ(GetForegroundWindow(), hwnd);

  ASSERT_TRUE(PostMessageW(hwnd, WM_CLOSE, 0, 0));
  EXPECT_EQ(peer.Wait(), 7);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(FindWindowW(L"PeerClass", nullptr), nullptr);
  EXPECT_FALSE(PostMessageW(hwnd, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(DirectoryTest, CopyDataAndTextCrossToThePeerAndPointersDoNot) {
  Peer peer("PeerClass2", "Old");
  HWND hwnd = peer.WaitReady();
  ASSERT_NE(hwnd, nullptr);

  unsigned char block[5] = {1, 2, 3, 4, 5};
  COPYDATASTRUCT cds{7, sizeof block, block};
  // The peer answers the byte sum plus 1000 per byte plus dwData, and 0 if it thinks the
  // sender is itself.
  EXPECT_EQ(SendMessageW(hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)), 15 + 5000 + 7);

  EXPECT_TRUE(SetWindowTextW(hwnd, L"New title"));
  wchar_t buf[5];
  DWORD_PTR chars = 0;
  ASSERT_TRUE(SendMessageTimeoutW(hwnd, WM_GETTEXT, 5, reinterpret_cast<LPARAM>(buf), SMTO_BLOCK, 20000, &chars));
  EXPECT_EQ(chars, 4u);
  EXPECT_STREQ(buf, L"New ");
  EXPECT_EQ(FindWindowW(nullptr, L"new title"), hwnd);

  SetLastError(0);
  EXPECT_EQ(SendMessageW(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cds)), 0);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(PostMessageW(hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)));
  EXPECT_EQ(GetLastError(), ERROR_MESSAGE_SYNC_ONLY);

  SendMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_EQ(peer.Wait(), 7);
}

// What a send from another thread of the test saw.
struct SendSeen {
  BOOL ok = TRUE;
  DWORD_PTR result = 12345;
  DWORD error = 0;
};

SendSeen SendWithin20s(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  SendSeen seen;
  SetLastError(0);
  seen.ok = static_cast<BOOL>(SendMessageTimeoutW(hwnd, message, wParam, lParam, SMTO_BLOCK, 20000, &seen.result));
  seen.error = GetLastError();
  return seen;
}

TEST_F(DirectoryTest, ASendToAPeerThatEndsWithoutAnsweringFailsAtOnce) {
  Peer peer("PeerClass5", "Dies");
  HWND hwnd = peer.WaitReady();
  ASSERT_NE(hwnd, nullptr);
  // The peer ends inside the procedure; it is our child and stays unreaped (a zombie), which
  // must count as ended, not as a peer that is slow to answer.
  SendSeen seen = SendWithin20s(hwnd, WM_USER + 2, 0, 0);
  EXPECT_FALSE(seen.ok);
  EXPECT_EQ(seen.result, 0u);
  EXPECT_EQ(seen.error, static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  ASSERT_TRUE(peer.EndedUnreaped());

  // Nothing else takes the unreaped peer for a live one either.
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(FindWindowW(L"PeerClass5", nullptr), nullptr);
  SetLastError(0);
  EXPECT_EQ(SendMessageW(hwnd, WM_USER + 1, 1, 2), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_FALSE(RequestActivateWindow(hwnd));
  EXPECT_EQ(peer.Wait(), 9);
}

SendSeen SendAndWait(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  SendSeen seen;
  SetLastError(0);
  seen.result = static_cast<DWORD_PTR>(SendMessageW(hwnd, message, wParam, lParam));
  seen.error = GetLastError();
  return seen;
}

TEST_F(DirectoryTest, APeerThatExitsAnswersTheSendInHandAndThoseWaiting) {
  Peer peer("PeerClass6", "Closing");
  HWND hwnd = peer.WaitReady();
  ASSERT_NE(hwnd, nullptr);
  auto first = std::async(std::launch::async, SendAndWait, hwnd, WM_USER + 3, 0, 0);
  EXPECT_EQ(peer.ReadLine(), "closing");  // the first send is being carried out

  // A second send waits behind it in the peer's request FIFO: watched through a reader of our
  // own, which only looks.
  auto fifo = machine_.Root() / "windows" / (std::to_string(peer.pid()) + ".req");
  int watch = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(watch, 0);
  auto second = std::async(std::launch::async, SendAndWait, hwnd, WM_USER + 1, 40, 2);
  pollfd p{watch, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 20000), 1);
  ::close(watch);

  peer.Tell("go");  // the first send's procedure exits the process
  EXPECT_EQ(peer.ReadLine(), "held");
  // Both senders have their answer while the peer still runs its last exit handler (the bound
  // only keeps a failing run from waiting for ever).
  EXPECT_EQ(first.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(second.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(peer.Running());
  peer.CloseInput();
  EXPECT_EQ(peer.Wait(), 8);
  for (const SendSeen& seen : {first.get(), second.get()}) {
    EXPECT_EQ(seen.result, 0u);
    EXPECT_EQ(seen.error, static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  }
}

TEST_F(DirectoryTest, TheAnswerLeavesBeforeThePeerCanQuit) {
  // The peer ends as soon as its message loop sees the quit its procedure posted, without exit
  // handlers: the answer must already be on its way by then.
  for (int round = 0; round < 10; ++round) {
    Peer peer("PeerClass7", "Quits");
    HWND hwnd = peer.WaitReady();
    ASSERT_NE(hwnd, nullptr);
    SendSeen seen = SendWithin20s(hwnd, WM_USER + 4, 21, 0);
    EXPECT_TRUE(seen.ok) << round;
    EXPECT_EQ(seen.result, 42u) << round;
    EXPECT_EQ(peer.Wait(), 10);
  }
}

TEST_F(DirectoryTest, RecordsOfAVanishedProcessAreIgnoredAndRemoved) {
  Peer peer("PeerClass3", "Gone");
  HWND hwnd = peer.WaitReady();
  ASSERT_NE(hwnd, nullptr);
  peer.Kill();  // no chance to withdraw its record
  auto folder = machine_.Root() / "windows";
  bool recordLeft = false;
  for (auto& e : std::filesystem::directory_iterator(folder)) recordLeft |= e.path().extension() == ".win";
  EXPECT_TRUE(recordLeft);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(FindWindowW(L"PeerClass3", nullptr), nullptr);
  EXPECT_FALSE(RequestActivateWindow(hwnd));
  for (auto& e : std::filesystem::directory_iterator(folder)) EXPECT_NE(e.path().extension(), ".win");
}

TEST_F(DirectoryTest, OwnTopLevelWindowsArePublishedAndWithdrawn) {
  auto folder = machine_.Root() / "windows";
  auto count = [&] {
    int n = 0;
    for (auto& e : std::filesystem::directory_iterator(folder)) n += e.path().extension() == ".win";
    return n;
  };
  {
    TestWindow top;
    TestWindow child({}, WS_CHILD, top.hwnd());
    TestWindow messageOnly({}, 0, HWND_MESSAGE);
    // Owned windows (dialogs, masks) and tool windows (tooltip popups) are nobody's to look for.
    TestWindow owned({}, WS_POPUP, top.hwnd());
    HWND tool = CreateWindowExW(WS_EX_TOOLWINDOW, TestWindow::kClass, L"tip", WS_POPUP, 0, 0, 10, 10, nullptr,
                                nullptr, nullptr, nullptr);
    ASSERT_NE(tool, nullptr);
    EXPECT_EQ(count(), 1);
    DestroyWindow(tool);
  }
  EXPECT_EQ(count(), 0);
}

}  // namespace
