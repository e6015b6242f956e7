/*
 * Tests the named-pipe emulation with each test inside a TempMachine, whose root holds the "pipes"
 * folder. Servers come from CreateNamedPipeW and clients from CreateFileW, and data moves through
 * WriteFile, ReadFile and PeekNamedPipe. The tests cover byte and message modes, early and
 * overlapped connects, disconnecting, instance limits, name checks, folder permissions and a
 * machine root too long for a socket address. The helpers wrap these calls with fixed buffer sizes
 * and the usual flags.
 */
#include "platform/ipc/NamedPipe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/core/Sync.h"
#include "platform/core/Machine.h"
#include "tests/fixtures/TempMachine.h"

using namespace platform;

namespace {

// Duplex with 4096-byte buffers both ways, timeout 0 and no security attributes; openFlags adds
// overlapped or first-instance.
HANDLE Server(const wchar_t* name, DWORD pipeMode, DWORD instances = 1, DWORD openFlags = 0) {
  return CreateNamedPipeW(name, PIPE_ACCESS_DUPLEX | openFlags, pipeMode, instances, 4096, 4096, 0, nullptr);
}

// Read and write access, no sharing, and only a pipe that already exists.
HANDLE Client(const wchar_t* name, DWORD flags = 0) {
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, flags, nullptr);
}

// True only when every byte is written in one call.
bool Send(HANDLE h, const std::string& bytes) {
  DWORD n = 0;
  return WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) && n == bytes.size();
}

// One ReadFile of up to size bytes. The buffer is cut to what was read, so a failure gives "" or a
// partial message, and error receives ERROR_SUCCESS or the last error.
std::string Receive(HANDLE h, DWORD size, DWORD* error = nullptr) {
  std::string buffer(size, '\0');
  DWORD n = 0;
  const BOOL ok = ReadFile(h, buffer.data(), size, &n, nullptr);
  if (error) *error = ok ? ERROR_SUCCESS : GetLastError();
  buffer.resize(n);
  return buffer;
}

TEST(NamedPipe, ByteModeCarriesBothWaysAndKnowsThePeer) {
  sandpiper::test::TempMachine machine;
  HANDLE server = Server(L"\\\\.\\pipe\\Bytes", PIPE_TYPE_BYTE | PIPE_READMODE_BYTE);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  // Both "PIPE" and "bytes" differ in case from the server's name.
  HANDLE client = Client(L"\\\\.\\PIPE\\bytes");  // names compare without regard to case
  ASSERT_NE(client, INVALID_HANDLE_VALUE);

  // The client came before ConnectNamedPipe.
  EXPECT_FALSE(ConnectNamedPipe(server, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);

  ASSERT_TRUE(Send(client, "hello"));
  DWORD total = 0, read = 0;
  char peeked[8] = {};
  // Asking for 3 of 5 waiting bytes reports 3 read and 5 in total.
  ASSERT_TRUE(PeekNamedPipe(server, peeked, 3, &read, &total, nullptr));
  EXPECT_EQ(total, 5u);
  EXPECT_EQ(read, 3u);
  EXPECT_EQ(std::string(peeked, 3), "hel");
  EXPECT_EQ(Receive(server, 16), "hello");  // the peek took nothing
  ASSERT_TRUE(Send(server, "state:x\n"));
  EXPECT_EQ(Receive(client, 16), "state:x\n");

  // One process holds both ends, so both ids are this process's.
  ULONG pid = 0;
  ASSERT_TRUE(GetNamedPipeClientProcessId(server, &pid));
  EXPECT_EQ(pid, static_cast<ULONG>(::getpid()));
  ASSERT_TRUE(GetNamedPipeServerProcessId(client, &pid));
  EXPECT_EQ(pid, static_cast<ULONG>(::getpid()));

  CloseHandle(client);
  DWORD error = 0;
  // After the client closes, a read gives no bytes and ERROR_BROKEN_PIPE.
  EXPECT_EQ(Receive(server, 16, &error), "");
  EXPECT_EQ(error, ERROR_BROKEN_PIPE);
  EXPECT_FALSE(PeekNamedPipe(server, nullptr, 0, nullptr, &total, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
  CloseHandle(server);
}

// A peek with a buffer while nothing is waiting (the splash channel's greeting not yet sent)
// answers at once with no bytes, in both modes, and leaves the buffer alone.
TEST(NamedPipe, APeekIntoABufferWithNothingWaitingReadsNothing) {
  sandpiper::test::TempMachine machine;
  // Both modes must behave the same here.
  for (DWORD mode : {DWORD{PIPE_TYPE_BYTE | PIPE_READMODE_BYTE}, DWORD{PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE}}) {
    SCOPED_TRACE(mode);
    HANDLE server = Server(L"\\\\.\\pipe\\quiet", mode);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    HANDLE client = Client(L"\\\\.\\pipe\\quiet");
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    char buffer[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
    // Seeded with 99 so the zeros below show that the call wrote them.
    DWORD read = 99, total = 99, left = 99;
    ASSERT_TRUE(PeekNamedPipe(server, buffer, sizeof buffer, &read, &total, &left));
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(std::string(buffer, sizeof buffer), "xxxxxxxx");
    // Then a message arrives and the same peek sees it.
    ASSERT_TRUE(Send(client, "hello"));
    ASSERT_TRUE(PeekNamedPipe(server, buffer, sizeof buffer, &read, &total, nullptr));
    EXPECT_EQ(read, 5u);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    CloseHandle(client);
    CloseHandle(server);
  }
}

TEST(NamedPipe, MessageModeKeepsRecordsWhole) {
  sandpiper::test::TempMachine machine;
  // Unlimited instances; one is enough for this test.
  HANDLE server = Server(L"\\\\.\\pipe\\1234_hookpipe", PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, PIPE_UNLIMITED_INSTANCES);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  HANDLE client = Client(L"\\\\.\\pipe\\1234_hookpipe");
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  const std::string first(36, 'a'), second(36, 'b');
  ASSERT_TRUE(Send(client, first));
  ASSERT_TRUE(Send(client, second));
  DWORD total = 0, left = 0;
  // The total is the first message's 36 bytes, not the 72 that are queued.
  ASSERT_TRUE(PeekNamedPipe(server, nullptr, 0, nullptr, &total, &left));
  EXPECT_EQ(total, 36u);
  EXPECT_EQ(Receive(server, 100), first);  // one message per read, however large the buffer
  DWORD error = 0;
  // A 20-byte read of a 36-byte message gives the first 20 bytes with ERROR_MORE_DATA; the next
  // read gives the other 16 with success.
  EXPECT_EQ(Receive(server, 20, &error), second.substr(0, 20));
  EXPECT_EQ(error, ERROR_MORE_DATA);
  EXPECT_EQ(Receive(server, 100, &error), second.substr(20));
  EXPECT_EQ(error, ERROR_SUCCESS);
  CloseHandle(client);
  CloseHandle(server);
}

TEST(NamedPipe, OverlappedConnectCompletesWhenAClientComes) {
  sandpiper::test::TempMachine machine;
  HANDLE server = Server(L"\\\\.\\pipe\\late", PIPE_TYPE_MESSAGE, 1, FILE_FLAG_OVERLAPPED);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED o{};
  o.hEvent = event;
  // FALSE with ERROR_IO_PENDING means the connect is waiting; the event stays unsignalled until a
  // client opens.
  EXPECT_FALSE(ConnectNamedPipe(server, &o));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  HANDLE client = Client(L"\\\\.\\pipe\\late");
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  // Up to ten seconds for the client's arrival to signal the event.
  EXPECT_EQ(WaitForSingleObject(event, 10000), WAIT_OBJECT_0);
  DWORD bytes = 0;
  EXPECT_TRUE(GetOverlappedResult(server, &o, &bytes, TRUE));

  // Disconnect, and the next client is taken.
  EXPECT_TRUE(DisconnectNamedPipe(server));
  CloseHandle(client);
  HANDLE again = Client(L"\\\\.\\pipe\\late");
  ASSERT_NE(again, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(Send(again, "x"));
  EXPECT_EQ(Receive(server, 4), "x");
  CloseHandle(again);
  CloseHandle(event);
  CloseHandle(server);
}

TEST(NamedPipe, InstancesAndNamesAreChecked) {
  sandpiper::test::TempMachine machine;
  EXPECT_EQ(Server(L"C:\\pipe\\x", PIPE_TYPE_BYTE), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);

  HANDLE first = Server(L"\\\\.\\pipe\\Sandpiper", PIPE_TYPE_BYTE, 1, FILE_FLAG_FIRST_PIPE_INSTANCE);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  // A second first-instance request gives ERROR_ACCESS_DENIED; without the flag, the limit of one
  // gives ERROR_PIPE_BUSY.
  EXPECT_EQ(Server(L"\\\\.\\pipe\\Sandpiper", PIPE_TYPE_BYTE, 1, FILE_FLAG_FIRST_PIPE_INSTANCE), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Server(L"\\\\.\\pipe\\Sandpiper", PIPE_TYPE_BYTE, 1), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
  CloseHandle(first);

  // Gone with its last instance: no server, no client.
  EXPECT_EQ(Client(L"\\\\.\\pipe\\Sandpiper"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  HANDLE a = Server(L"\\\\.\\pipe\\many", PIPE_TYPE_MESSAGE, 2);
  HANDLE b = Server(L"\\\\.\\pipe\\many", PIPE_TYPE_MESSAGE, 2);
  ASSERT_NE(a, INVALID_HANDLE_VALUE);
  ASSERT_NE(b, INVALID_HANDLE_VALUE);
  // A third instance asking for another type and limit is refused.
  EXPECT_EQ(Server(L"\\\\.\\pipe\\many", PIPE_TYPE_BYTE, 3), INVALID_HANDLE_VALUE);
  // Two clients, each taken by one instance.
  HANDLE c1 = Client(L"\\\\.\\pipe\\many");
  HANDLE c2 = Client(L"\\\\.\\pipe\\many");
  ASSERT_TRUE(Send(c1, "one"));
  ASSERT_TRUE(Send(c2, "two"));
  // Which instance takes which client is not fixed, so both pairings are accepted.
  const std::string gotA = Receive(a, 8), gotB = Receive(b, 8);
  EXPECT_TRUE((gotA == "one" && gotB == "two") || (gotA == "two" && gotB == "one")) << gotA << " " << gotB;
  for (HANDLE h : {c1, c2, a, b}) CloseHandle(h);
}

TEST(NamedPipe, AFolderOthersMayEnterIsRefused) {
  sandpiper::test::TempMachine machine;
  const auto folder = machine.Root() / "pipes";
  std::filesystem::create_directories(folder);
  ::chmod(folder.c_str(), 0777);
  EXPECT_EQ(Server(L"\\\\.\\pipe\\open", PIPE_TYPE_BYTE), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Client(L"\\\\.\\pipe\\open"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(NamedPipe, ALongMachineRootStillReachesThePipe) {
  sandpiper::test::TempMachine machine;
  // Socket addresses hold about a hundred bytes; the pipe folder is reached through its descriptor.
  const std::string longName(150, 'p');
  const auto deep = machine.Root() / longName / longName;
  std::filesystem::create_directories(deep);
  // SANDPIPER_MACHINE plus Reload switches the machine root to the deep folder.
  ASSERT_EQ(::setenv("SANDPIPER_MACHINE", deep.c_str(), 1), 0);
  Machine::Reload();
  HANDLE server = Server(L"\\\\.\\pipe\\deep", PIPE_TYPE_BYTE);
  ASSERT_NE(server, INVALID_HANDLE_VALUE) << GetLastError();
  HANDLE client = Client(L"\\\\.\\pipe\\deep");
  ASSERT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();
  CloseHandle(client);
  CloseHandle(server);
  ::setenv("SANDPIPER_MACHINE", machine.Root().c_str(), 1);
  Machine::Reload();
}

}  // namespace
