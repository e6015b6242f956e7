#pragma once
// The object behind a pipe-end handle (shared by the pipe and process units of this folder).
#include <mutex>
#include <string>

#include "platform/fs/IoObject.h"

namespace platform::process {

// What PeekNamedPipe asks of a pipe object: the pipe ends of this folder and the named-pipe
// instances of platform/ipc. The arguments are those of PeekNamedPipe.
class IPeekablePipe {
 public:
  virtual BOOL Peek(void* buffer, DWORD size, DWORD* bytesRead, DWORD* totalAvailable, DWORD* bytesLeftThisMessage) = 0;

 protected:
  ~IPeekablePipe() = default;
};

class PipeEnd final : public IoObject, public IPeekablePipe {
 public:
  PipeEnd(int fd, bool overlapped, std::wstring name) : fd_(fd), overlapped_(overlapped), name_(std::move(name)) {}
  ~PipeEnd() override;

  int Fd() const { return fd_; }
  const std::wstring& Name() const { return name_; }
  bool Inherit() const;
  void SetInherit(bool v);

  BOOL Read(void* buffer, DWORD size, DWORD* done) override;
  BOOL Write(const void* buffer, DWORD size, DWORD* done) override;
  BOOL Flush() override { return TRUE; }
  bool Overlapped() const override { return overlapped_; }
  bool TryRequest(IoRequest& request, DWORD& status) override;
  int WaitFd(const IoRequest& request, short& events) const override;
  BOOL Peek(void* buffer, DWORD size, DWORD* bytesRead, DWORD* totalAvailable, DWORD* bytesLeftThisMessage) override;

 private:
  int fd_;
  bool overlapped_;
  std::wstring name_;
  mutable std::mutex mutex_;
  bool inherit_ = false;
};

}  // namespace platform::process
