#pragma once
// Two registrations a window makes with the system that mean nothing on this machine, kept as
// records: the message filter of an elevated process (ChangeWindowMessageFilter) and the shell's
// drop target of a window (RegisterDragDrop). Neither changes what reaches a window: messages
// from other processes arrive as before, and no drag ever starts here. Tests read what was asked.
#include <vector>

#include "platform/window/WindowTypes.h"

namespace platform {

constexpr DWORD MSGFLT_ADD = 1;
constexpr DWORD MSGFLT_REMOVE = 2;
constexpr HRESULT DRAGDROP_E_INVALIDHWND = static_cast<HRESULT>(0x80040102u);
constexpr HRESULT DRAGDROP_E_ALREADYREGISTERED = static_cast<HRESULT>(0x80040101u);

// Records (message, flag); TRUE for MSGFLT_ADD and MSGFLT_REMOVE, FALSE with
// ERROR_INVALID_PARAMETER for any other flag.
BOOL ChangeWindowMessageFilter(UINT message, DWORD flag);
// Records (window, target); S_OK, DRAGDROP_E_INVALIDHWND for a window that does not exist,
// DRAGDROP_E_ALREADYREGISTERED for a window registered before, E_INVALIDARG for a null target,
// or the answer a test forced with SetRegisterDragDropResult.
HRESULT RegisterDragDrop(HWND window, void* dropTarget);
HRESULT RevokeDragDrop(HWND window);

struct MessageFilterCall {
  UINT message = 0;
  DWORD flag = 0;
  bool operator==(const MessageFilterCall&) const = default;
};
struct DragDropRegistration {
  HWND window = nullptr;
  void* dropTarget = nullptr;
};

// What was asked so far in this process, oldest first.
std::vector<MessageFilterCall> MessageFilterCalls();
// The drop targets registered and not revoked.
std::vector<DragDropRegistration> DragDropRegistrations();
// For tests: the next RegisterDragDrop calls answer `result` (S_OK restores the normal checks)
// and record nothing when it is a failure; ResetWindowRegistrations forgets every record.
void SetRegisterDragDropResult(HRESULT result);
void ResetWindowRegistrations();

}  // namespace platform
