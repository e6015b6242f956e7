#pragma once
// One-way pipes between the program and its children. A pipe end is an I/O object
// (platform/fs/IoObject.h): ReadFile, WriteFile, ReadFileEx, WriteFileEx, CancelIoEx and
// GetOverlappedResult act on it, and the asynchronous procedure calls that carry overlapped
// completions are in platform/fs/AsyncIo.h (included here).
//
// A read gives what is there (at least one byte), or fails with ERROR_BROKEN_PIPE when every
// writer is gone; a write writes everything. Writing to a pipe whose reader is gone fails with
// ERROR_NO_DATA (SIGPIPE is ignored in this process from the first pipe on; children start with
// the default). A pipe has no position, size or control codes (ERROR_INVALID_FUNCTION);
// FlushFileBuffers succeeds at once.
//
// Pipe names: "\\.\pipe\<name>" names of the pipes made here are known to CreateFileW, which
// fails on them with ERROR_PIPE_BUSY (both ends of a pair are taken); other pipe names give
// ERROR_FILE_NOT_FOUND.
#include <string>

#include "platform/core/WinTypes.h"
#include "platform/fs/AsyncIo.h"
#include "platform/fs/FileApi.h"  // FILE_FLAG_OVERLAPPED, ReadFile, WriteFile, ...

constexpr DWORD HANDLE_FLAG_INHERIT = 0x1;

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

// The number of bytes that can be read now without waiting (buffer may be null: size only).
BOOL PeekNamedPipe(HANDLE pipeEnd, void* buffer, DWORD size, DWORD* bytesRead, DWORD* totalAvailable,
                   DWORD* bytesLeftThisMessage);

}  // namespace platform
