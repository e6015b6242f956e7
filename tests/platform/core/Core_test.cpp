/*
 * Tests the platform core services on a Linux host. These are: the per-thread last error and errno
 * mapping, the handle table and its close rules, the replaceable clock, captured debug output, the
 * machine settings file with its typed getters and code-page checks, semaphores and events through
 * the Windows wait calls, and the ThreadWait signal that keeps serving a thread's sent messages
 * while it blocks. Most tests build their own objects; TempMachine and ScopedClock install a
 * settings root and a clock for the length of one test.
 */
#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/codepage/CodePage.h"
#include "platform/core/Clock.h"
#include "platform/core/DebugOutput.h"
#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/core/Machine.h"
#include "platform/core/Sync.h"
#include "platform/core/ThreadWait.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/fixtures/TempMachine.h"

using namespace platform;

TEST(LastError, IsPerThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  DWORD other = 0;
  // A new thread starts with ERROR_SUCCESS, and what it sets does not reach the test thread's
  // value.
  std::thread t([&] {
    other = GetLastError();
    SetLastError(ERROR_FILE_NOT_FOUND);
  });
  t.join();
  EXPECT_EQ(other, ERROR_SUCCESS);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(LastError, ErrnoMapsToWindowsCodes) {
  EXPECT_EQ(ErrnoToWin32(ENOENT), 2u);
  EXPECT_EQ(ErrnoToWin32(EACCES), 5u);
  EXPECT_EQ(ErrnoToWin32(EEXIST), 183u);
  EXPECT_EQ(ErrnoToWin32(ENOSPC), 112u);
  EXPECT_EQ(SystemErrorText(5), L"Access is denied.");
  // A code with no known text gives an empty string rather than failing.
  EXPECT_EQ(SystemErrorText(0xDEADBEEF), L"");
}

namespace {
// Counts how often the table reports that the last handle to the object was closed.
struct Probe : KernelObject {
  int* closed;
  explicit Probe(int* c) : closed(c) {}
  void OnLastHandleClosed() override { ++*closed; }
};
}  // namespace

TEST(Handles, NeverReusedAndClosedOnce) {
  int closed = 0;
  HANDLE a = RegisterHandle(std::make_shared<Probe>(&closed));
  HANDLE dup = DuplicateObjectHandle(a);
  ASSERT_NE(dup, nullptr);
  EXPECT_TRUE(CloseHandle(a));
  EXPECT_EQ(closed, 0);  // the duplicate still refers to it
  // Closing an already-closed handle fails and sets ERROR_INVALID_HANDLE.
  EXPECT_FALSE(CloseHandle(a));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(CloseHandle(dup));
  EXPECT_EQ(closed, 1);
  HANDLE b = RegisterHandle(std::make_shared<Probe>(&closed));
  // A new registration gets a value never given before, even though both earlier handles are
  // closed.
  EXPECT_NE(b, a);
  EXPECT_NE(b, dup);
  EXPECT_EQ(LookupHandle(a), nullptr);
  CloseHandle(b);
}

TEST(Clock, FakeClockDrivesTickCountAndSleep) {
  auto fake = std::make_shared<sandpiper::test::FakeClock>();
  // ScopedClock installs the fake only for this scope; Sleep then advances fake time and records
  // its length instead of blocking.
  ScopedClock scoped(fake);
  DWORD t0 = GetTickCount();
  Sleep(5000);
  EXPECT_EQ(GetTickCount() - t0, 5000u);
  EXPECT_EQ(fake->Sleeps(), std::vector<std::uint64_t>{5000});
}

TEST(DebugOutput, KeepsLinesForTests) {
  debug_output::Clear();
  OutputDebugStringW(L"第一行\n");
  OutputDebugStringA("second\n");
  auto lines = debug_output::Snapshot();
  ASSERT_EQ(lines.size(), 2u);
  // The wide line is kept as its UTF-8 bytes.
  EXPECT_EQ(lines[0], "\xE7\xAC\xAC\xE4\xB8\x80\xE8\xA1\x8C\n");
  EXPECT_EQ(lines[1], "second\n");
}

TEST(Machine, TypedSettingsFromMachineIni) {
  // The file mixes cases, spaces around '=', a ';' comment line, a hex number, a malformed number
  // and a non-ASCII section.
  sandpiper::test::TempMachine m(
      "[Tools]\n; a comment\nSevenZip = /usr/bin/7z\nRetries=0x10\nEnabled=yes\nBroken=12abc\nRel=tools/x\n"
      "[名字]\n键=值\n");
  EXPECT_EQ(Machine::Root(), m.Root());
  EXPECT_EQ(Machine::GetString(L"tools", L"sevenzip"), L"/usr/bin/7z");
  // "0x10" is read as hexadecimal, giving 16.
  EXPECT_EQ(Machine::GetInt(L"tools", L"retries", 0), 16);
  // "12abc" does not parse as a whole, so the default 7 comes back rather than 12.
  EXPECT_EQ(Machine::GetInt(L"tools", L"broken", 7), 7);
  EXPECT_EQ(Machine::GetInt(L"tools", L"missing", 9), 9);
  EXPECT_TRUE(Machine::GetBool(L"tools", L"enabled", false));
  // A relative path value is resolved against the machine root.
  EXPECT_EQ(Machine::GetPath(L"tools", L"rel"), m.Root() / "tools/x");
  EXPECT_EQ(Machine::GetString(L"名字", L"键"), L"值");
  Machine::Set(L"tools", L"New", L"1");
  Machine::Reload();
  // The key was written as "New" and is read back as "new" under "TOOLS", after a Reload rereads
  // the file.
  EXPECT_EQ(Machine::GetString(L"TOOLS", L"new"), L"1");
  Machine::Erase(L"tools", L"new");
  Machine::Reload();
  EXPECT_FALSE(Machine::Find(L"tools", L"new").has_value());
}

TEST(Machine, SectionsAndKeysFoldBeyondAscii) {
  sandpiper::test::TempMachine m("[Äpfel]\nSorte=Boskop\n[ЯБЛОКО]\nцвет=red\n");
  EXPECT_EQ(Machine::GetString(L"äpfel", L"SORTE"), L"Boskop");
  EXPECT_EQ(Machine::GetString(L"яблоко", L"ЦВЕТ"), L"red");
  // A missing key in an existing section still gives the default.
  EXPECT_TRUE(Machine::GetBool(L"ÄPFEL", L"missing", true));
}

TEST(Machine, CodePageErrorNamesTheBrokenSetting) {
  struct Row {
    const char* ini;
    const wchar_t* expected;  // a part of the error; null when there is none
  };
  // Each row is a whole settings file; the expected text is only a part of the error, so it is
  // searched for with find.
  const Row rows[] = {
      {"", nullptr},
      {"[codepage]\nansi=936\noem=437\n", nullptr},
      {"[codepage]\nansi=1252\n", nullptr},
      {"[codepage]\nansi=65001\n", nullptr},
      {"[codepage]\nansi=99999\n", L"machine.ini [codepage] ansi=99999: not a code page number"},
      {"[codepage]\nansi=12345\n", L"machine.ini [codepage] ansi=12345: this machine cannot convert that code page"},
      {"[codepage]\noem=gbk\n", L"machine.ini [codepage] oem=gbk: not a code page number"},
      {"[codepage]\nansi=0\n", L"ansi=0: not a code page number"},
      {"[codepage]\nansi=\n", L"ansi=: not a code page number"},
  };
  for (const auto& row : rows) {
    // The trace names the file so a failing row can be told apart.
    SCOPED_TRACE(row.ini);
    sandpiper::test::TempMachine m(row.ini);
    std::wstring error = Machine::CodePageError();
    if (!row.expected)
      EXPECT_EQ(error, L"");
    else
      EXPECT_NE(error.find(row.expected), std::wstring::npos) << codepage::WideToUtf8Bytes(error);
  }
}

TEST(Sync, SemaphoreLimitAndWaits) {
  // The semaphore starts at 0 with a limit of 2.
  HANDLE s = CreateSemaphoreW(nullptr, 0, 2, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  LONG prev = -1;
  EXPECT_TRUE(ReleaseSemaphore(s, 2, &prev));
  EXPECT_EQ(prev, 0);
  // A third post would pass the limit, so it fails with ERROR_TOO_MANY_POSTS and the count stays
  // at 2, as the next two waits show.
  EXPECT_FALSE(ReleaseSemaphore(s, 1, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  CloseHandle(s);
}

TEST(Sync, EventWakesAWaiterOnAnotherThread) {
  // This event resets manually, so it stays set after the wait and can be waited on again below.
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread t([&] { SetEvent(e); });
  EXPECT_EQ(WaitForSingleObject(e, INFINITE), WAIT_OBJECT_0);
  t.join();
  // The auto-reset event starts signalled.
  HANDLE autoReset = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  HANDLE both[2] = {e, autoReset};
  // Waiting for all takes both, which clears the auto-reset event.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_TIMEOUT);  // auto-reset was taken
  // Waiting for any succeeds on index 0, the manual event that is still set.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0);
  CloseHandle(e);
  CloseHandle(autoReset);
}

TEST(ThreadWait, ServesSentMessagesWhileWaiting) {
  // A fake pump: the "sent message" is a flag another thread raises and the waiting thread
  // must serve before the signal can ever be set.
  WaitSignal done;
  WaitSignal pending;
  int served = 0;
  ThreadPump pump;
  // The descriptor is non-blocking so the pump's read returns at once even when there is nothing
  // to drain.
  pump.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::atomic<bool> request{false};
  // The pump drains the wake count, then serves the request if one was raised, which releases the
  // worker.
  pump.serveSentMessages = [&] {
    std::uint64_t v;
    [[maybe_unused]] auto r = ::read(pump.wakeFd, &v, sizeof v);
    if (request.exchange(false)) {
      ++served;
      pending.Set();
    }
  };
  // The pump is installed for the test thread, the one that waits below.
  SetThreadPump(&pump);
  std::thread worker([&] {
    // The request is raised before the wake is written, so the pump sees it when woken.
    request = true;
    std::uint64_t one = 1;
    [[maybe_unused]] auto w = ::write(pump.wakeFd, &one, sizeof one);
    // The worker waits for its message to be served, then finishes.
    pending.Wait();
    done.Set();
  });
  // The worker sets done only after its message is served, so this wait must run the pump while
  // blocked or it would never return.
  EXPECT_TRUE(done.Wait());
  worker.join();
  // The pump is removed before its descriptor is closed.
  SetThreadPump(nullptr);
  ::close(pump.wakeFd);
  EXPECT_EQ(served, 1);
}

TEST(ThreadWait, TimesOut) {
  WaitSignal s;
  // With nothing set, a timed wait returns false.
  EXPECT_FALSE(s.Wait(1));
  s.Set();
  EXPECT_TRUE(s.Wait(0));
  // Reset clears the signal, and it stays clear until the next Set.
  s.Reset();
  EXPECT_FALSE(s.IsSet());
}
