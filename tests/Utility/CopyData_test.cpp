// Copy-data messages and the 536-byte command record.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <thread>

#include "Utility/CopyData.h"
#include "platform/codepage/CodePage.h"
#include "platform/core/ThreadId.h"
#include "platform/window/Window.h"
#include "tests/fixtures/TempMachine.h"
#include "tests/fixtures/TestWindow.h"

using namespace sandpiper::test;

namespace {

// Each test gets its own TempMachine, alive for the whole test.
class CopyDataTest : public ::testing::Test {
 protected:
  TempMachine machine_;
};

TEST_F(CopyDataTest, RecordLayoutAndInitialValues) {
  CopyDataCommand record;
  // The code sits at offset 0 and the text starts at offset 4, as the byte checks below show.
  EXPECT_EQ(sizeof record, 536u);
  EXPECT_EQ(record.code, -1);
  EXPECT_EQ(record.pointer, nullptr);
  for (char16_t unit : record.text) EXPECT_EQ(unit, u'\0');
  record.code = 20002;
  record.text[0] = u'\u4e2d';
  unsigned char bytes[536];
  std::memcpy(bytes, &record, sizeof bytes);
  EXPECT_EQ(bytes[0], 0x22);  // 20002 = 0x4E22, little-endian
  EXPECT_EQ(bytes[1], 0x4E);
  EXPECT_EQ(bytes[4], 0x2D);  // U+4E2D as UTF-16LE
  EXPECT_EQ(bytes[5], 0x4E);
}

// A null window makes both senders return false.
TEST_F(CopyDataTest, NullWindowGivesFalseWithoutSending) {
  CopyDataCommand record;
  EXPECT_FALSE(SendCopyDataCommand(record, nullptr, 0));
  EXPECT_FALSE(SendCopyData("x", 1, nullptr, 0));
}

TEST_F(CopyDataTest, ReceiverSeesTheRecordAndItsAnswerDecides) {
  // dwData starts at 99, so the check below proves the sender set it to 0.
  DWORD cbData = 0;
  ULONG_PTR dwData = 99;
  LRESULT answer = 1;
  std::optional<CopyDataCommand> received;
  std::wstring pointed;
  // Only WM_COPYDATA is handled: it records the raw struct fields, decodes the record and returns
  // whatever answer holds at that moment.
  TestWindow w([&](HWND, UINT m, WPARAM, LPARAM l) -> std::optional<LRESULT> {
    if (m != WM_COPYDATA) return std::nullopt;
    auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(l);
    cbData = cds->cbData;
    dwData = cds->dwData;
    CopyDataCommand command;
    if (ReadCopyDataCommand(l, &command)) {
      received = command;
      // The pointed text is copied while still inside the handler, where the sender's string is
      // alive.
      if (command.pointer) pointed = command.pointer;
    }
    return answer;
  });
  const std::wstring script = L"adStatus('shown')";
  CopyDataCommand record;
  record.code = 20002;
  record.pointer = script.c_str();
  EXPECT_TRUE(SendCopyDataCommand(record, w.hwnd(), 0));
  EXPECT_EQ(cbData, 536u);
  EXPECT_EQ(dwData, 0u);
  ASSERT_TRUE(received);
  EXPECT_EQ(received->code, 20002);
  EXPECT_EQ(pointed, script);  // same process: the pointer may be used

  // A zero answer from the receiver makes the send report false. A destroyed window does too, even
  // with answer back at 1.
  answer = 0;
  EXPECT_FALSE(SendCopyDataCommand(record, w.hwnd(), 0));
  HWND gone = w.hwnd();
  platform::DestroyWindow(gone);
  answer = 1;
  EXPECT_FALSE(SendCopyDataCommand(record, gone, 0));
}

TEST_F(CopyDataTest, RecordSentFromAnotherThreadArrivesAsACopy) {
  const void* seenAddress = nullptr;
  std::optional<CopyDataCommand> received;
  TestWindow w([&](HWND, UINT m, WPARAM, LPARAM l) -> std::optional<LRESULT> {
    if (m != WM_COPYDATA) return std::nullopt;
    seenAddress = reinterpret_cast<const COPYDATASTRUCT*>(l)->lpData;
    CopyDataCommand command;
    if (ReadCopyDataCommand(l, &command)) received = command;
    return 1;
  });
  CopyDataCommand record;
  record.code = 20001;
  bool sent = false;
  std::atomic<bool> done{false};
  // The worker blocks in the send until the main thread dispatches WM_COPYDATA. The WM_NULL post
  // afterwards wakes GetMessageW, so the loop can see done and exit instead of waiting forever.
  std::thread worker([&] {
    sent = SendCopyDataCommand(record, w.hwnd(), 0);
    done = true;
    platform::PostMessageW(w.hwnd(), WM_NULL, 0, 0);
  });
  MSG msg;
  while (!done && platform::GetMessageW(&msg, nullptr, 0, 0) > 0) platform::DispatchMessageW(&msg);
  worker.join();
  EXPECT_TRUE(sent);
  ASSERT_TRUE(received);
  EXPECT_EQ(received->code, 20001);
  // A different address shows the receiver got a copy of the record, not the sender's object.
  EXPECT_NE(seenAddress, static_cast<const void*>(&record));
}

TEST_F(CopyDataTest, ReadingAcceptsOnlyWholeRecordsTerminatesTheTextAndDropsForeignPointers) {
  CopyDataCommand record;
  record.code = 7;
  // All 260 units are A, so the reader must write its own terminator into the last unit, leaving
  // 259 characters.
  for (auto& unit : record.text) unit = u'A';  // no terminator at all
  const wchar_t* text = L"local";
  record.pointer = text;
  COPYDATASTRUCT cds{0, sizeof record, &record};
  CopyDataCommand out;

  // With the sender's own process id, the pointer is kept as sent.
  ASSERT_TRUE(ReadCopyDataCommand(reinterpret_cast<LPARAM>(&cds), platform::GetCurrentProcessId(), &out));
  EXPECT_EQ(out.code, 7);
  EXPECT_EQ(out.pointer, text);
  EXPECT_EQ(out.text[259], u'\0');
  EXPECT_EQ(CopyDataCommandText(out), std::wstring(259, L'A'));

  // Any other process id clears the pointer, since it would not point into this process.
  ASSERT_TRUE(ReadCopyDataCommand(reinterpret_cast<LPARAM>(&cds), platform::GetCurrentProcessId() + 1, &out));
  EXPECT_EQ(out.pointer, nullptr);

  // Only exactly 536 bytes is accepted. One byte short, one over, zero and two whole records are
  // all refused.
  for (DWORD size : {0u, 535u, 537u, 1072u}) {
    COPYDATASTRUCT wrong{0, size, &record};
    EXPECT_FALSE(ReadCopyDataCommand(reinterpret_cast<LPARAM>(&wrong), platform::GetCurrentProcessId(), &out))
        << size;
  }
  // A null data pointer and a null LPARAM are refused too.
  COPYDATASTRUCT noData{0, sizeof record, nullptr};
  EXPECT_FALSE(ReadCopyDataCommand(reinterpret_cast<LPARAM>(&noData), platform::GetCurrentProcessId(), &out));
  EXPECT_FALSE(ReadCopyDataCommand(0, platform::GetCurrentProcessId(), &out));
}

TEST_F(CopyDataTest, TextIsReadUpToItsTerminator) {
  CopyDataCommand record;
  // The emoji becomes a surrogate pair, and the default record's zeros after the copied units end
  // the text.
  auto units = platform::codepage::ToUtf16(L"\U0001F600 ok");
  std::copy(units.begin(), units.end(), record.text);
  EXPECT_EQ(CopyDataCommandText(record), L"\U0001F600 ok");
}

}  // namespace
