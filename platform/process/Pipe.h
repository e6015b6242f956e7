#pragma once
// One-way pipes between the program and its children, overlapped reads and writes on them, and
// the asynchronous procedure calls that carry their completions.
//
// Overlapped operations complete the Windows way: ReadFileEx and WriteFileEx start an operation
// for the calling thread, and its completion routine runs on that same thread, inside one of its
// alertable waits (SleepEx with alertable TRUE), together with the procedures other threads
// queued to it with QueueUserAPC. Closing the last handle of a pipe end cancels its pending
// operations; their routines then run with ERROR_OPERATION_ABORTED.
//
// Writing to a pipe whose reader is gone fails with ERROR_NO_DATA (SIGPIPE is ignored in this
// process from the first pipe on; children start with the default).
#include <string>

#include "platform/core/WinTypes.h"

constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;
constexpr DWORD HANDLE_FLAG_INHERIT = 0x1;
constexpr DWORD WAIT_IO_COMPLETION = 0xC0;

using LPOVERLAPPED = OVERLAPPED*;
using LPOVERLAPPED_COMPLETION_ROUTINE = void (*)(DWORD errorCode, DWORD bytesTransferred, OVERLAPPED* overlapped);
using PAPCFUNC = void (*)(ULONG_PTR data);

namespace platform {

// A one-way pipe named `name` (the name is kept for GetPipeName; the pipe is private to this
// process and its children). Each end may be opened for overlapped I/O (FILE_FLAG_OVERLAPPED);
// any other flag bit fails with ERROR_INVALID_PARAMETER. The buffer size is rounded up to the
// host's smallest pipe buffer.
BOOL CreateNamedPipePair(const std::wstring& name, DWORD bufferSize, DWORD readEndFlags, DWORD writeEndFlags,
                         HANDLE* readEnd, HANDLE* writeEnd);
std::wstring GetPipeName(HANDLE pipeEnd);

// Only HANDLE_FLAG_INHERIT is kept. Children receive only the handles named as their standard
// handles, whatever this flag says.
BOOL SetHandleInformation(HANDLE handle, DWORD mask, DWORD flags);
BOOL GetHandleInformation(HANDLE handle, DWORD* flags);

// Blocking transfers. A read returns what is there (at least one byte), or fails with
// ERROR_BROKEN_PIPE when every writer is gone; a write writes everything.
BOOL ReadPipe(HANDLE pipeEnd, void* buffer, DWORD size, DWORD* bytesRead);
BOOL WritePipe(HANDLE pipeEnd, const void* buffer, DWORD size, DWORD* bytesWritten);
// The number of bytes that can be read now without waiting (buffer may be null: size only).
BOOL PeekNamedPipe(HANDLE pipeEnd, void* buffer, DWORD size, DWORD* bytesRead, DWORD* totalAvailable,
                   DWORD* bytesLeftThisMessage);

// Overlapped transfers on an end opened with FILE_FLAG_OVERLAPPED. A read completes with what is
// there; a write completes when all bytes are written. The buffer and the OVERLAPPED record must
// stay valid until the routine has run.
BOOL ReadFileEx(HANDLE pipeEnd, void* buffer, DWORD size, OVERLAPPED* overlapped,
                LPOVERLAPPED_COMPLETION_ROUTINE routine);
BOOL WriteFileEx(HANDLE pipeEnd, const void* buffer, DWORD size, OVERLAPPED* overlapped,
                 LPOVERLAPPED_COMPLETION_ROUTINE routine);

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

}  // namespace platform
