#pragma once
// Named pipes between processes of the machine: "\\.\pipe\<name>" is a Unix socket in the
// private folder "<machine root>/pipes" (made 0700; a folder there that another user owns or
// others may enter is refused with ERROR_ACCESS_DENIED). Names compare without regard to case.
//
// Server: CreateNamedPipeW makes an instance. Every instance of one name (in this process)
// listens on the same socket; a client that connects is taken by one instance, the first that
// accepts it: ConnectNamedPipe, or any read, write or peek on an instance that has no client yet
// (a client may connect before ConnectNamedPipe is called, as on Windows). A client of another
// user is refused before any instance sees it (the peer is checked on every connection).
// DisconnectNamedPipe drops the client; the instance may then connect the next one.
//
// Client: CreateFileW on the name connects (ERROR_FILE_NOT_FOUND when no server listens).
// Unlike Windows, a client that comes while every instance is busy waits in the socket's queue
// until an instance takes it instead of failing with ERROR_PIPE_BUSY.
//
// Modes: PIPE_TYPE_BYTE is a stream; PIPE_TYPE_MESSAGE keeps each write one message (a read
// with a smaller buffer gives part of it with ERROR_MORE_DATA, the next read the rest). Both
// ends are I/O objects (platform/fs/IoObject.h): ReadFile, WriteFile with or without an
// OVERLAPPED record, CancelIoEx, GetOverlappedResult; PeekNamedPipe (platform/process/Pipe.h)
// may copy waiting bytes without taking them. A read at the peer's end gives ERROR_BROKEN_PIPE;
// a write to a peer that is gone ERROR_NO_DATA. Only PIPE_WAIT (blocking) handles are offered;
// the open mode's WRITE_DAC and PIPE_REJECT_REMOTE_CLIENTS change nothing (no remote clients
// exist), and buffer sizes and the default time-out are not used.
#include "platform/core/WinTypes.h"
#include "platform/fs/AsyncIo.h"
#include "platform/fs/FileApi.h"  // FILE_FLAG_OVERLAPPED, CreateFileW, ReadFile, WriteFile
#include "platform/process/Pipe.h"  // PeekNamedPipe

constexpr DWORD PIPE_ACCESS_INBOUND = 0x1;
constexpr DWORD PIPE_ACCESS_OUTBOUND = 0x2;
constexpr DWORD PIPE_ACCESS_DUPLEX = 0x3;
constexpr DWORD FILE_FLAG_FIRST_PIPE_INSTANCE = 0x00080000;
constexpr DWORD PIPE_TYPE_BYTE = 0x0;
constexpr DWORD PIPE_TYPE_MESSAGE = 0x4;
constexpr DWORD PIPE_READMODE_BYTE = 0x0;
constexpr DWORD PIPE_READMODE_MESSAGE = 0x2;
constexpr DWORD PIPE_WAIT = 0x0;
constexpr DWORD PIPE_NOWAIT = 0x1;
constexpr DWORD PIPE_ACCEPT_REMOTE_CLIENTS = 0x0;
constexpr DWORD PIPE_REJECT_REMOTE_CLIENTS = 0x8;
constexpr DWORD PIPE_UNLIMITED_INSTANCES = 255;

namespace platform {

// A new instance of the pipe `name` ("\\.\pipe\..."); INVALID_HANDLE_VALUE with the last
// error on failure: ERROR_INVALID_NAME (not a pipe name), ERROR_INVALID_PARAMETER (PIPE_NOWAIT,
// 0 or more than 255 instances, a type other than the first instance's), ERROR_ACCESS_DENIED
// (FILE_FLAG_FIRST_PIPE_INSTANCE and the name exists, here or in another process, or the folder
// is not private), ERROR_PIPE_BUSY (the instance count is reached).
HANDLE CreateNamedPipeW(const wchar_t* name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD outBufferSize,
                        DWORD inBufferSize, DWORD defaultTimeOut, SECURITY_ATTRIBUTES* securityAttributes);

// Waits for a client on a server instance. Without a record it blocks; with one (a handle made
// with FILE_FLAG_OVERLAPPED) it returns FALSE with ERROR_IO_PENDING and completes through the
// record. FALSE with ERROR_PIPE_CONNECTED when a client is already connected.
BOOL ConnectNamedPipe(HANDLE pipe, OVERLAPPED* overlapped);
// Drops the client of a server instance (bytes it has not read are lost).
BOOL DisconnectNamedPipe(HANDLE pipe);

// The process id of the other end: the client of a server instance, the server of a client.
// FALSE with ERROR_PIPE_NOT_CONNECTED / ERROR_PIPE_LISTENING when there is none.
BOOL GetNamedPipeClientProcessId(HANDLE pipe, ULONG* clientProcessId);
BOOL GetNamedPipeServerProcessId(HANDLE pipe, ULONG* serverProcessId);

}  // namespace platform
