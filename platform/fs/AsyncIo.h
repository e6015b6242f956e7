#pragma once
// Overlapped I/O and asynchronous procedure calls.
//
// A request started with an OVERLAPPED record is tried once at once; when it has to wait, the
// process's I/O thread waits on the object's descriptor and finishes it there. Its outcome is
// kept in the record: Internal holds STATUS_PENDING while it runs, then the outcome (0 for
// success, else the Windows error code as NTSTATUS_FROM_WIN32 would give it), InternalHigh the
// bytes. Then it completes in one of two ways:
// - with a completion routine (ReadFileEx, WriteFileEx): the routine runs on the thread that
//   started the request, inside one of its alertable waits (SleepEx with alertable TRUE),
//   together with the procedures other threads queued to it with QueueUserAPC; the record's
//   hEvent is left to the caller;
// - without one (ReadFile, WriteFile, DeviceIoControl): the record's hEvent, when given, is set,
//   and GetOverlappedResult reports the outcome.
// A request ends as ERROR_OPERATION_ABORTED when it is cancelled (CancelIo, CancelIoEx), when
// the last handle of its object is closed, and when the thread that started it ends (a routine
// is then never run).
#include <memory>

#include "platform/core/WinTypes.h"
#include "platform/fs/IoObject.h"

constexpr DWORD WAIT_IO_COMPLETION = 0xC0;
constexpr ULONG_PTR STATUS_PENDING = 0x103;

using LPOVERLAPPED = OVERLAPPED*;
using LPOVERLAPPED_COMPLETION_ROUTINE = void (*)(DWORD errorCode, DWORD bytesTransferred, OVERLAPPED* overlapped);
using PAPCFUNC = void (*)(ULONG_PTR data);

// Whether the request of a record has finished.
inline bool HasOverlappedIoCompleted(const OVERLAPPED* overlapped) { return overlapped->Internal != STATUS_PENDING; }

namespace platform {

// A new handle to the calling thread, for QueueUserAPC (close it with CloseHandle).
HANDLE OpenCurrentThread();
// Queues a procedure to a thread; it runs in that thread's next alertable wait. Returns 0 with
// ERROR_INVALID_HANDLE for a handle that is not a thread, and 0 with ERROR_INVALID_PARAMETER
// when the thread has ended.
DWORD QueueUserAPC(PAPCFUNC procedure, HANDLE thread, ULONG_PTR data);
// Waits. Alertable: returns WAIT_IO_COMPLETION after running every queued procedure and
// completion routine that was ready, or 0 when the time passed with nothing to run (a real-time
// wait for something to happen). Not alertable: a plain pause on the process clock.
DWORD SleepEx(DWORD milliseconds, BOOL alertable);

// The outcome of a request started on `file` with `overlapped`. Without `wait`, a request
// still running gives ERROR_IO_INCOMPLETE; with it the call waits for the request to finish
// (without consuming the record's event). FALSE with the request's error when it failed.
BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* bytesTransferred, BOOL wait);
// Cancels the requests the calling thread started on `file`.
BOOL CancelIo(HANDLE file);
// Cancels the requests on `file` that use `overlapped` (every request when null); FALSE with
// ERROR_NOT_FOUND when there is none.
BOOL CancelIoEx(HANDLE file, OVERLAPPED* overlapped);

namespace io {

// Starts an overlapped request on an object: the calls of FileApi.h use it, and so can a
// service for a request of its own kind (IoRequest::Kind::Other). With a routine it completes
// through the calling thread's alertable waits (TRUE: started); without one through the record
// (TRUE with the last error ERROR_SUCCESS when it finished at once, FALSE with ERROR_IO_PENDING
// when it runs on, FALSE with its error when it failed at once).
BOOL StartRequest(const std::shared_ptr<IoObject>& object, const IoRequest& request, OVERLAPPED* overlapped,
                  LPOVERLAPPED_COMPLETION_ROUTINE routine);

// Cancels an object's requests (those using `overlapped` when it is not null; those the calling
// thread started when `callingThreadOnly`). Returns how many were cancelled. When it returns,
// no cancelled request touches its buffer any more.
int CancelRequests(const IoObject* object, const OVERLAPPED* overlapped, bool callingThreadOnly);

// The Internal value of an outcome and back.
ULONG_PTR StatusOf(DWORD error);
DWORD ErrorOf(ULONG_PTR status);

}  // namespace io

}  // namespace platform
