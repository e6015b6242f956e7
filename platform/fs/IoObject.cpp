/*
 * Gives every I/O object its defaults. Each synchronous operation fails with
 * ERROR_INVALID_FUNCTION until a subclass overrides it. An overlapped request is run once through
 * those operations and reported finished, so by default the I/O layer never waits on WaitFd's -1.
 */
#include "platform/fs/IoObject.h"

#include "platform/core/Errors.h"
#include "platform/fs/AsyncIo.h"

namespace platform {

namespace {
BOOL notAnOperation() {
  SetLastError(ERROR_INVALID_FUNCTION);
  return FALSE;
}
}  // namespace

BOOL IoObject::Read(void*, DWORD, DWORD*) { return notAnOperation(); }
BOOL IoObject::Write(const void*, DWORD, DWORD*) { return notAnOperation(); }
BOOL IoObject::ReadAt(ULONGLONG, void*, DWORD, DWORD*) { return notAnOperation(); }
BOOL IoObject::WriteAt(ULONGLONG, const void*, DWORD, DWORD*) { return notAnOperation(); }
BOOL IoObject::Seek(LONGLONG, DWORD, LONGLONG*) { return notAnOperation(); }
BOOL IoObject::GetSize(LONGLONG*) { return notAnOperation(); }
BOOL IoObject::SetEnd() { return notAnOperation(); }
BOOL IoObject::Flush() { return notAnOperation(); }
BOOL IoObject::Control(DWORD, const void*, DWORD, void*, DWORD, DWORD*) { return notAnOperation(); }

// n stays 0 when the operation fails or the kind is Other, so request.done is 0 in those cases.
// The status is the last error the operation set.
bool IoObject::TryRequest(IoRequest& r, DWORD& status) {
  DWORD n = 0;
  BOOL ok = FALSE;
  switch (r.kind) {
    case IoRequest::Kind::Read:
      ok = Positional() ? ReadAt(r.offset, r.buffer, r.size, &n) : Read(r.buffer, r.size, &n);
      break;
    case IoRequest::Kind::Write:
      ok = Positional() ? WriteAt(r.offset, r.buffer, r.size, &n) : Write(r.buffer, r.size, &n);
      break;
    case IoRequest::Kind::Control:
      ok = Control(r.code, r.input, r.inputSize, r.buffer, r.size, &n);
      break;
    case IoRequest::Kind::Other:
      SetLastError(ERROR_INVALID_FUNCTION);
      break;
  }
  r.done = n;
  status = ok ? ERROR_SUCCESS : GetLastError();
  // Returning true even on failure ends the request with its error status instead of leaving it to
  // wait.
  return true;
}

int IoObject::WaitFd(const IoRequest&, short&) const { return -1; }

void IoObject::OnLastHandleClosed() { io::CancelRequests(this, nullptr, false); }

}  // namespace platform
