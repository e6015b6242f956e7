#pragma once
// Copy-data messages: small commands that windows of the system hand each other with
// WM_COPYDATA, and the fixed 536-byte record they travel in.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/window/WindowTypes.h"

// The command record (536 bytes).
struct CopyDataCommand {
  std::int32_t code = -1;
  char16_t text[260] = {};  // UTF-16 units
  std::uint32_t reserved = 0;
  // Address of a wide text in the sender's memory; meaningful only inside the sending process.
  const wchar_t* pointer = nullptr;
};
static_assert(sizeof(CopyDataCommand) == 536);
static_assert(offsetof(CopyDataCommand, code) == 0);
static_assert(offsetof(CopyDataCommand, text) == 4);
static_assert(offsetof(CopyDataCommand, reserved) == 524);
static_assert(offsetof(CopyDataCommand, pointer) == 528);

constexpr DWORD kCopyDataCommandSize = sizeof(CopyDataCommand);

// Sends WM_COPYDATA {dwData 0, cbData bytes, lpData data} to the window; true when the receiver
// returned non-zero. A null window gives false without sending.
bool SendCopyData(const void* data, DWORD bytes, HWND target, WPARAM wParam);
bool SendCopyDataCommand(const CopyDataCommand& record, HWND target, WPARAM wParam);

// For receivers: takes a command out of the COPYDATASTRUCT of a WM_COPYDATA message. Accepted
// only when the block is exactly one record; the copy's text is always terminated, and its
// pointer is kept only when the sender is this process (otherwise it is null: an address in
// another process means nothing here). The first form asks the window system who sent the
// message being handled.
bool ReadCopyDataCommand(LPARAM copyData, CopyDataCommand* command);
bool ReadCopyDataCommand(LPARAM copyData, DWORD senderProcessId, CopyDataCommand* command);

// The record's text up to its terminator.
std::wstring CopyDataCommandText(const CopyDataCommand& command);
