#pragma once
// The I/O object model: what a handle that ReadFile, WriteFile and the other handle calls of
// FileApi.h act on stands for. Files, pipe ends, and the disk and volume devices are I/O
// objects; the calls find the object behind a handle and call its operation, so a new kind of
// device implements only what it has. An operation an object does not have fails with
// ERROR_INVALID_FUNCTION, as on a device whose driver lacks it (DeviceIoControl on a plain
// file, a seek on a pipe).
//
// The calls check what is common to every object (the handle, a null buffer, a bad seek origin)
// before the object is asked; the object checks its own rules (access, a folder, a full volume)
// and sets the last error itself when it fails.
//
// Overlapped requests (ReadFile, WriteFile and DeviceIoControl with an OVERLAPPED record;
// ReadFileEx and WriteFileEx) are kept by the I/O layer until they complete (AsyncIo.h). An
// object only says how to try a request once without waiting (TryRequest) and which descriptor
// to wait on before trying again (WaitFd). Closing the last handle of an object cancels its
// requests.
#include <sys/types.h>

#include "platform/core/Handles.h"
#include "platform/core/WinTypes.h"

namespace platform {

// One overlapped request as the object sees it.
struct IoRequest {
  enum class Kind { Read, Write, Control, Other };
  Kind kind = Kind::Read;
  char* buffer = nullptr;      // Read: where the bytes go; Write: the bytes; Control: the output
  DWORD size = 0;              // bytes asked for (Control: the output size)
  DWORD done = 0;              // bytes transferred so far (a write may take several tries)
  ULONGLONG offset = 0;        // Offset and OffsetHigh of the OVERLAPPED record
  DWORD code = 0;              // Control: the control code; Other: the object's own request code
  const void* input = nullptr; // Control: the input bytes
  DWORD inputSize = 0;
};

class IoObject : public KernelObject {
 public:
  // ---- Synchronous operations (no OVERLAPPED record) ----
  // Reads up to `size` bytes at the object's position; *done = 0 and TRUE at the end of a file.
  virtual BOOL Read(void* buffer, DWORD size, DWORD* done);
  // Writes the bytes at the object's position.
  virtual BOOL Write(const void* buffer, DWORD size, DWORD* done);
  // The same at an offset, for objects that have positions (Positional()): requests with an
  // OVERLAPPED record give their offset there. The object's own position stays.
  virtual BOOL ReadAt(ULONGLONG offset, void* buffer, DWORD size, DWORD* done);
  virtual BOOL WriteAt(ULONGLONG offset, const void* buffer, DWORD size, DWORD* done);
  // Moves the position (method: FILE_BEGIN, FILE_CURRENT or FILE_END; already checked).
  virtual BOOL Seek(LONGLONG distance, DWORD method, LONGLONG* newPosition);
  virtual BOOL GetSize(LONGLONG* size);
  virtual BOOL SetEnd();
  virtual BOOL Flush();
  // DeviceIoControl: *returned is the count of output bytes written.
  virtual BOOL Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned);

  // Whether the object has positions (files, disks, volumes) rather than a stream (pipes).
  virtual bool Positional() const { return false; }
  // Whether the handle was opened for overlapped I/O (FILE_FLAG_OVERLAPPED).
  virtual bool Overlapped() const { return false; }

  // ---- Overlapped requests ----
  // Tries a request once without blocking: true when it has finished (`status` the Windows error
  // code of the outcome, request.done the bytes), false when it has to wait for WaitFd. The
  // default does the synchronous operation (ReadAt/WriteAt for positional objects, Read/Write
  // otherwise; Control) and finishes at once; Kind::Other finishes with ERROR_INVALID_FUNCTION.
  // Called with the I/O layer's lock held: it must neither start nor cancel requests.
  virtual bool TryRequest(IoRequest& request, DWORD& status);
  // The descriptor to wait on (with `events` for poll) before a request is tried again; -1 for
  // an object whose requests always finish at their first try.
  virtual int WaitFd(const IoRequest& request, short& events) const;

  // Cancels the object's requests; an object that overrides this calls it.
  void OnLastHandleClosed() override;
};

}  // namespace platform
