#pragma once
// The object behind a pipe-end handle (shared by the pipe and process units of this folder).
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/Handles.h"

namespace platform::process {

struct PendingIo;
class ThreadIo;

class PipeEnd final : public KernelObject {
 public:
  PipeEnd(int fd, bool overlapped, std::wstring name) : fd_(fd), overlapped_(overlapped), name_(std::move(name)) {}
  ~PipeEnd() override;

  int Fd() const { return fd_; }
  bool Overlapped() const { return overlapped_; }
  const std::wstring& Name() const { return name_; }
  bool Inherit() const;
  void SetInherit(bool v);

  // Records an operation in flight, so that closing the end can cancel it.
  void AddOperation(const std::shared_ptr<ThreadIo>& thread, const std::shared_ptr<PendingIo>& op);
  void RemoveOperation(const PendingIo* op);
  void OnLastHandleClosed() override;

 private:
  int fd_;
  bool overlapped_;
  std::wstring name_;
  mutable std::mutex mutex_;
  bool inherit_ = false;
  std::vector<std::pair<std::weak_ptr<ThreadIo>, std::weak_ptr<PendingIo>>> operations_;
};

}  // namespace platform::process
