/*
 * Owns one server pipe instance, opened in the constructor, and lets the caller wait a bounded
 * time for a client. Once WaitForClient records a connection in connected_, later calls return it
 * at once; Close releases the instance and clears both handles.
 */
#include "Share/NamedPipeServer.h"

#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/core/Sync.h"
#include "platform/ipc/NamedPipe.h"

NamedPipeServer::NamedPipeServer(const std::wstring& name, DWORD openMode, DWORD pipeMode, DWORD maxInstances,
                                 DWORD outBufferSize, DWORD inBufferSize, DWORD defaultTimeOut,
                                 SECURITY_ATTRIBUTES* security)
    : pipe_(platform::CreateNamedPipeW(name.c_str(), openMode, pipeMode, maxInstances, outBufferSize, inBufferSize,
                                       defaultTimeOut, security)) {}

NamedPipeServer::~NamedPipeServer() { Close(); }

void NamedPipeServer::Close() {
  if (pipe_ != INVALID_HANDLE_VALUE) platform::CloseHandle(pipe_);
  pipe_ = INVALID_HANDLE_VALUE;
  connected_ = INVALID_HANDLE_VALUE;
}

HANDLE NamedPipeServer::WaitForClient(DWORD milliseconds) {
  if (pipe_ == INVALID_HANDLE_VALUE || connected_ != INVALID_HANDLE_VALUE) return connected_;
  HANDLE event = platform::CreateEventW(nullptr, TRUE, TRUE, nullptr);
  if (!event) return connected_;
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  // A TRUE return, or ERROR_PIPE_CONNECTED (the client opened the pipe before this call), means
  // connected; ERROR_IO_PENDING waits on the event; any other error leaves connected_ unset.
  if (platform::ConnectNamedPipe(pipe_, &overlapped)) {
    connected_ = pipe_;
  } else if (platform::GetLastError() == ERROR_PIPE_CONNECTED) {
    connected_ = pipe_;
  } else if (platform::GetLastError() == ERROR_IO_PENDING) {
    DWORD bytes = 0;
    // Connected only when the event fires within the time and the finished connect reports
    // success.
    if (platform::WaitForSingleObject(event, milliseconds) == WAIT_OBJECT_0 &&
        platform::GetOverlappedResult(pipe_, &overlapped, &bytes, FALSE)) {
      connected_ = pipe_;
    } else {
      // The record lives on this stack: the connect must be over before it goes.
      platform::CancelIoEx(pipe_, &overlapped);
      platform::GetOverlappedResult(pipe_, &overlapped, &bytes, TRUE);
    }
  }
  platform::CloseHandle(event);
  return connected_;
}
