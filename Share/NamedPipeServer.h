#pragma once
// The server end of one named-pipe instance (platform/ipc/NamedPipe.h).
#include <string>

#include "platform/core/WinTypes.h"

class NamedPipeServer {
 public:
  // CreateNamedPipeW with exactly these arguments; a failure leaves the handle
  // INVALID_HANDLE_VALUE (later writes fail, no client ever comes).
  NamedPipeServer(const std::wstring& name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD outBufferSize,
                  DWORD inBufferSize, DWORD defaultTimeOut, SECURITY_ATTRIBUTES* security);
  ~NamedPipeServer();
  NamedPipeServer(const NamedPipeServer&) = delete;
  NamedPipeServer& operator=(const NamedPipeServer&) = delete;

  HANDLE GetHandle() const { return pipe_; }
  void Close();
  // Waits up to the time for a client (the handle must be overlapped); the pipe handle when one
  // is connected, INVALID_HANDLE_VALUE otherwise. A wait that times out is cancelled before
  // this returns.
  HANDLE WaitForClient(DWORD milliseconds);

 private:
  HANDLE pipe_;
  HANDLE connected_ = INVALID_HANDLE_VALUE;
};
