/*
 * Tests the pipe pairs from CreateNamedPipePair and the I/O on them: blocking calls, overlapped
 * requests with events, completion routines through ReadFileEx and WriteFileEx, cancellation, the
 * file calls a pipe refuses, pipe names seen by CreateFileW, and QueueUserAPC. The third and
 * fourth arguments of CreateNamedPipePair are the flags of the read end and the write end.
 * Completion routines run only inside an alertable SleepEx on the thread that issued the request;
 * Record gets its Completion back through OVERLAPPED.hEvent, which the routine-based calls leave
 * free for the caller.
 */
#include "platform/process/Pipe.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/core/Sync.h"
#include "platform/fs/FileApi.h"

namespace {

struct Completion {
  // Starts at a value no call here reports, so a routine that never ran is not mistaken for
  // ERROR_SUCCESS.
  DWORD error = 0xFFFF;
  DWORD bytes = 0;
  std::thread::id thread;
  int calls = 0;
};

void Record(DWORD error, DWORD bytes, OVERLAPPED* o) {
  auto* c = static_cast<Completion*>(o->hEvent);
  c->error = error;
  c->bytes = bytes;
  c->thread = std::this_thread::get_id();
  ++c->calls;
}

TEST(Pipe, RefusesFlagsOtherThanOverlapped) {
  HANDLE r = nullptr, w = nullptr;
  // Only FILE_FLAG_OVERLAPPED is accepted; any other flag on either end fails and leaves both
  // output handles null.
  EXPECT_FALSE(platform::CreateNamedPipePair(L"x", 4096, 0, 0x80, &r, &w));
  EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(platform::CreateNamedPipePair(L"x", 4096, 0x1, 0, &r, &w));
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(w, nullptr);
}

TEST(Pipe, OverlappedReadCompletesOnTheIssuingThreadInsideAnAlertableWait) {
  HANDLE r, w;
  ASSERT_TRUE(platform::CreateNamedPipePair(L"\\\\.\\Pipe\\t", 4096, FILE_FLAG_OVERLAPPED, 0, &r, &w));
  // The name is kept exactly as given.
  EXPECT_EQ(platform::GetPipeName(r), L"\\\\.\\Pipe\\t");
  char buf[16] = {};
  Completion c;
  OVERLAPPED o{};
  o.hEvent = &c;
  ASSERT_TRUE(platform::ReadFileEx(r, buf, sizeof buf, &o, &Record));
  // An alertable wait with no timeout returns 0 when no completion is queued, and the routine has
  // not run.
  EXPECT_EQ(platform::SleepEx(0, TRUE), 0u);  // nothing there yet
  EXPECT_EQ(c.calls, 0);

  std::thread writer([w] {
    DWORD n;
    platform::WriteFile(w, "hello", 5, &n, nullptr);
  });
  // The wait ends with WAIT_IO_COMPLETION after running the routine here, not on the writer
  // thread.
  EXPECT_EQ(platform::SleepEx(INFINITE, TRUE), WAIT_IO_COMPLETION);
  writer.join();
  EXPECT_EQ(c.calls, 1);
  EXPECT_EQ(c.error, ERROR_SUCCESS);
  EXPECT_EQ(c.bytes, 5u);
  EXPECT_EQ(std::string(buf, 5), "hello");
  EXPECT_EQ(c.thread, std::this_thread::get_id());

  // The writer gone: the next read ends with a broken pipe.
  platform::CloseHandle(w);
  ASSERT_TRUE(platform::ReadFileEx(r, buf, sizeof buf, &o, &Record));
  EXPECT_EQ(platform::SleepEx(INFINITE, TRUE), WAIT_IO_COMPLETION);
  EXPECT_EQ(c.error, ERROR_BROKEN_PIPE);
  EXPECT_EQ(c.bytes, 0u);
  platform::CloseHandle(r);
}

TEST(Pipe, ClosingTheHandleCancelsAPendingRead) {
  HANDLE r, w;
  ASSERT_TRUE(platform::CreateNamedPipePair(L"t", 4096, FILE_FLAG_OVERLAPPED, 0, &r, &w));
  char buf[16];
  Completion c;
  OVERLAPPED o{};
  o.hEvent = &c;
  ASSERT_TRUE(platform::ReadFileEx(r, buf, sizeof buf, &o, &Record));
  // Closing from another thread cancels the pending read, and its routine still runs in this
  // thread's wait with ERROR_OPERATION_ABORTED.
  std::thread closer([r] { platform::CloseHandle(r); });
  EXPECT_EQ(platform::SleepEx(INFINITE, TRUE), WAIT_IO_COMPLETION);
  closer.join();
  EXPECT_EQ(c.calls, 1);
  EXPECT_EQ(c.error, ERROR_OPERATION_ABORTED);
  platform::CloseHandle(w);
}

TEST(Pipe, OverlappedWriteCompletesWhenEveryByteIsTaken) {
  HANDLE r, w;
  ASSERT_TRUE(platform::CreateNamedPipePair(L"t", 4096, 0, FILE_FLAG_OVERLAPPED, &r, &w));
  std::string big(200000, 'x');
  Completion c;
  OVERLAPPED o{};
  o.hEvent = &c;
  // 200000 bytes cannot fit a 4096-byte pipe, so the write stays pending until the reader has
  // taken every byte, and only then reports the full count.
  ASSERT_TRUE(platform::WriteFileEx(w, big.data(), static_cast<DWORD>(big.size()), &o, &Record));
  std::string got;
  std::thread reader([r, &got] {
    char buf[4096];
    DWORD n;
    while (got.size() < 200000 && platform::ReadFile(r, buf, sizeof buf, &n, nullptr)) got.append(buf, n);
  });
  while (c.calls == 0) platform::SleepEx(INFINITE, TRUE);
  reader.join();
  EXPECT_EQ(c.error, ERROR_SUCCESS);
  EXPECT_EQ(c.bytes, 200000u);
  EXPECT_EQ(got, big);
  DWORD avail = 1;
  // Everything written has been read, so nothing is left; once the writer closes, peeking fails
  // with a broken pipe.
  EXPECT_TRUE(platform::PeekNamedPipe(r, nullptr, 0, nullptr, &avail, nullptr));
  EXPECT_EQ(avail, 0u);
  platform::CloseHandle(w);
  EXPECT_FALSE(platform::PeekNamedPipe(r, nullptr, 0, nullptr, &avail, nullptr));
  EXPECT_EQ(platform::GetLastError(), ERROR_BROKEN_PIPE);
  platform::CloseHandle(r);
}

TEST(Pipe, WritingToAPipeWithoutReaderFails) {
  HANDLE r, w;
  ASSERT_TRUE(platform::CreateNamedPipePair(L"t", 4096, 0, 0, &r, &w));
  platform::CloseHandle(r);
  DWORD n = 5;
  EXPECT_FALSE(platform::WriteFile(w, "abc", 3, &n, nullptr));
  // A write with the read end closed fails with ERROR_NO_DATA.
  EXPECT_EQ(platform::GetLastError(), ERROR_NO_DATA);
  platform::CloseHandle(w);
}

TEST(Pipe, OverlappedReadWithARecordSetsItsEventAndTellsTheOutcome) {
  HANDLE r, w;
  ASSERT_TRUE(platform::CreateNamedPipePair(L"t", 4096, FILE_FLAG_OVERLAPPED, 0, &r, &w));
  HANDLE event = platform::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  char buf[16] = {};
  OVERLAPPED o{};
  o.hEvent = event;
  // The pipe is empty, so the request is pending and the manual-reset event stays unsignalled
  // until it completes; the byte count pointer may be null here.
  EXPECT_FALSE(platform::ReadFile(r, buf, sizeof buf, nullptr, &o));
  EXPECT_EQ(platform::GetLastError(), ERROR_IO_PENDING);
  EXPECT_FALSE(HasOverlappedIoCompleted(&o));
  DWORD n = 99;
  EXPECT_FALSE(platform::GetOverlappedResult(r, &o, &n, FALSE));
  EXPECT_EQ(platform::GetLastError(), ERROR_IO_INCOMPLETE);
  EXPECT_EQ(platform::WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  ASSERT_TRUE(platform::WriteFile(w, "ping", 4, &n, nullptr));
  EXPECT_EQ(platform::WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
  ASSERT_TRUE(platform::GetOverlappedResult(r, &o, &n, FALSE));
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(std::string(buf, 4), "ping");

  // Bytes already there: the request finishes at once.
  platform::ResetEvent(event);
  ASSERT_TRUE(platform::WriteFile(w, "pong", 4, &n, nullptr));
  o = OVERLAPPED{};
  o.hEvent = event;
  n = 0;
  // Data already waiting makes ReadFile return TRUE at once, and the event is set as well.
  EXPECT_TRUE(platform::ReadFile(r, buf, sizeof buf, &n, &o));
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(platform::WaitForSingleObject(event, 0), WAIT_OBJECT_0);

  // The writer gone: the request fails with a broken pipe.
  platform::CloseHandle(w);
  o = OVERLAPPED{};
  EXPECT_FALSE(platform::ReadFile(r, buf, sizeof buf, &n, &o));
  EXPECT_EQ(platform::GetLastError(), ERROR_BROKEN_PIPE);
  // Even when told to wait, GetOverlappedResult returns the failure at once rather than blocking.
  EXPECT_FALSE(platform::GetOverlappedResult(r, &o, &n, TRUE));
  EXPECT_EQ(platform::GetLastError(), ERROR_BROKEN_PIPE);
  platform::CloseHandle(r);
  platform::CloseHandle(event);
}

TEST(Pipe, CancellingARequestEndsItAsAborted) {
  HANDLE r, w;
  ASSERT_TRUE(platform::CreateNamedPipePair(L"t", 4096, FILE_FLAG_OVERLAPPED, 0, &r, &w));
  HANDLE event = platform::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  char buf[16];
  OVERLAPPED o{};
  o.hEvent = event;
  ASSERT_FALSE(platform::ReadFile(r, buf, sizeof buf, nullptr, &o));
  ASSERT_EQ(platform::GetLastError(), ERROR_IO_PENDING);
  OVERLAPPED other{};
  // An OVERLAPPED that was never issued on this handle is not found.
  EXPECT_FALSE(platform::CancelIoEx(r, &other));  // not a record of this handle's requests
  EXPECT_EQ(platform::GetLastError(), ERROR_NOT_FOUND);
  EXPECT_TRUE(platform::CancelIoEx(r, &o));
  // Cancelling completes the request at once and sets its event; the result is aborted with 0
  // bytes.
  EXPECT_EQ(platform::WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  DWORD n = 7;
  EXPECT_FALSE(platform::GetOverlappedResult(r, &o, &n, TRUE));
  EXPECT_EQ(platform::GetLastError(), ERROR_OPERATION_ABORTED);
  EXPECT_EQ(n, 0u);
  // A null OVERLAPPED means every request of the handle, and none is left.
  EXPECT_FALSE(platform::CancelIoEx(r, nullptr));
  EXPECT_EQ(platform::GetLastError(), ERROR_NOT_FOUND);

  // CancelIo takes only the calling thread's requests; a thread's requests end with it.
  OVERLAPPED theirs{};
  std::promise<void> started, finish;
  std::thread t([&] {
    platform::ReadFile(r, buf, sizeof buf, nullptr, &theirs);
    started.set_value();
    finish.get_future().wait();
  });
  started.get_future().wait();
  // CancelIo from this thread succeeds but leaves the other thread's request pending.
  EXPECT_TRUE(platform::CancelIo(r));
  EXPECT_FALSE(platform::GetOverlappedResult(r, &theirs, &n, FALSE));
  EXPECT_EQ(platform::GetLastError(), ERROR_IO_INCOMPLETE);
  finish.set_value();
  t.join();
  // Once its thread has ended, the other thread's request is aborted.
  EXPECT_FALSE(platform::GetOverlappedResult(r, &theirs, &n, TRUE));
  EXPECT_EQ(platform::GetLastError(), ERROR_OPERATION_ABORTED);
  platform::CloseHandle(r);
  platform::CloseHandle(w);
  platform::CloseHandle(event);
}

TEST(Pipe, APipeHasNoPositionSizeOrControlCodes) {
  HANDLE r, w;
  ASSERT_TRUE(platform::CreateNamedPipePair(L"t", 4096, 0, 0, &r, &w));
  LARGE_INTEGER zero{}, pos{};
  EXPECT_FALSE(platform::SetFilePointerEx(r, zero, &pos, FILE_BEGIN));
  EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_FUNCTION);
  LARGE_INTEGER size{};
  EXPECT_FALSE(platform::GetFileSizeEx(w, &size));
  EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_FUNCTION);
  DWORD returned = 1;
  // Any control code is refused, while flushing the write end succeeds.
  EXPECT_FALSE(platform::DeviceIoControl(w, 0x2D1400, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_FUNCTION);
  EXPECT_TRUE(platform::FlushFileBuffers(w));
  // ReadFileEx needs an end opened for overlapped I/O.
  OVERLAPPED o{};
  char buf[4];
  // The read end was opened without the overlapped flag.
  EXPECT_FALSE(platform::ReadFileEx(r, buf, sizeof buf, &o, &Record));
  EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_PARAMETER);
  platform::CloseHandle(r);
  platform::CloseHandle(w);
}

TEST(Pipe, PipeNamesAreKnownToCreateFile) {
  // The pid keeps the name apart from other test runs on the same host.
  const std::wstring name = L"\\\\.\\pipe\\sandpiper-test-" + std::to_wstring(::getpid());
  auto open = [](const std::wstring& n) {
    return platform::CreateFileW(n.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  };
  EXPECT_EQ(open(name), INVALID_HANDLE_VALUE);
  EXPECT_EQ(platform::GetLastError(), ERROR_FILE_NOT_FOUND);
  HANDLE r, w;
  ASSERT_TRUE(platform::CreateNamedPipePair(name, 4096, 0, 0, &r, &w));
  // Both ends of the pair are taken.
  EXPECT_EQ(open(name), INVALID_HANDLE_VALUE);
  EXPECT_EQ(platform::GetLastError(), ERROR_PIPE_BUSY);
  // Pipe names match without regard to case.
  EXPECT_EQ(open(L"\\\\.\\PIPE\\SANDPIPER-TEST-" + std::to_wstring(::getpid())), INVALID_HANDLE_VALUE);
  EXPECT_EQ(platform::GetLastError(), ERROR_PIPE_BUSY);
  platform::CloseHandle(r);
  platform::CloseHandle(w);
  // Closing both ends removes the name.
  EXPECT_EQ(open(name), INVALID_HANDLE_VALUE);
  EXPECT_EQ(platform::GetLastError(), ERROR_FILE_NOT_FOUND);
}

// Globals because the APC routine receives only a ULONG_PTR; atomics because the target thread
// writes them and this thread reads them.
std::atomic<int> g_apcValue{0};
std::atomic<std::thread::id> g_apcThread;
void Apc(ULONG_PTR v) {
  g_apcValue = static_cast<int>(v);
  g_apcThread = std::this_thread::get_id();
}

TEST(Pipe, QueuedProceduresRunInTheTargetThreadsAlertableWait) {
  std::promise<HANDLE> ready;
  auto handle = ready.get_future();
  std::thread::id target;
  std::thread t([&] {
    target = std::this_thread::get_id();
    // The handle is sent back before the thread enters its endless alertable wait, which only the
    // queued procedure can end.
    ready.set_value(platform::OpenCurrentThread());
    platform::SleepEx(INFINITE, TRUE);
  });
  HANDLE h = handle.get();
  // A non-zero return means the procedure was queued; it runs in the thread's wait, the wait
  // returns and the thread ends, so the join returns.
  ASSERT_EQ(platform::QueueUserAPC(&Apc, h, 42), 1u);
  t.join();
  EXPECT_EQ(g_apcValue.load(), 42);
  EXPECT_EQ(g_apcThread.load(), target);
  // The thread has ended: nothing more can be queued.
  EXPECT_EQ(platform::QueueUserAPC(&Apc, h, 1), 0u);
  platform::CloseHandle(h);
  EXPECT_EQ(platform::QueueUserAPC(&Apc, h, 1), 0u);
  EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
