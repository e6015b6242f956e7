/*
 * Packs and unpacks the fixed CopyDataCommand record carried by WM_COPYDATA. Senders wrap it in a
 * COPYDATASTRUCT, and receivers copy it out only when the block size matches, terminate its text
 * and drop a pointer from another process.
 */
#include "Utility/CopyData.h"

#include <cstring>

#include "platform/codepage/CodePage.h"
#include "platform/core/ThreadId.h"
#include "platform/window/Window.h"

bool SendCopyData(const void* data, DWORD bytes, HWND target, WPARAM wParam) {
  if (!target) return false;
  // lpData is non-const in COPYDATASTRUCT, hence the cast.
  COPYDATASTRUCT cds{0, bytes, const_cast<void*>(data)};
  return platform::SendMessageW(target, WM_COPYDATA, wParam, reinterpret_cast<LPARAM>(&cds)) != 0;
}

bool SendCopyDataCommand(const CopyDataCommand& record, HWND target, WPARAM wParam) {
  return SendCopyData(&record, kCopyDataCommandSize, target, wParam);
}

bool ReadCopyDataCommand(LPARAM copyData, CopyDataCommand* command) {
  return ReadCopyDataCommand(copyData, platform::GetMessageSenderProcessId(), command);
}

bool ReadCopyDataCommand(LPARAM copyData, DWORD senderProcessId, CopyDataCommand* command) {
  const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(copyData);
  if (!cds || !command || cds->cbData != kCopyDataCommandSize || !cds->lpData) return false;
  std::memcpy(command, cds->lpData, kCopyDataCommandSize);
  command->text[259] = u'\0';
  if (senderProcessId != platform::GetCurrentProcessId()) command->pointer = nullptr;
  return true;
}

std::wstring CopyDataCommandText(const CopyDataCommand& command) {
  std::size_t length = 0;
  while (length < 260 && command.text[length] != u'\0') ++length;
  return platform::codepage::FromUtf16(std::u16string_view(command.text, length));
}
