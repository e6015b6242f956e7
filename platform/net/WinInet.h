#pragma once
// WinINet: the part the asynchronous image download uses, over libcurl.
//
// InternetOpenW makes a session (agent text, time-outs, status callback, INTERNET_FLAG_ASYNC);
// InternetOpenUrlW starts a GET of an http or https URL on a thread of its own. TLS peers are
// verified against the machine's [net] CaBundle (libcurl's bundle when unset); redirects are
// followed between http and https only; bodies above 10 MiB fail the request.
//
// In an asynchronous session InternetOpenUrlW returns null with ERROR_IO_PENDING; the callback
// then hears INTERNET_STATUS_HANDLE_CREATED (60, the request handle in the
// INTERNET_ASYNC_RESULT) and INTERNET_STATUS_REQUEST_COMPLETE (100) when the reply has begun or
// the request failed (dwError). InternetReadFileExW with IRF_ASYNC gives what has arrived, or
// returns FALSE with ERROR_IO_PENDING and completes the read (dwBufferLength set) with another
// REQUEST_COMPLETE; ERROR_HANDLE_EOF is never given: the end is a read of 0 bytes.
// InternetCloseHandle of a request stops its transfer within 100 ms, then sends
// INTERNET_STATUS_HANDLE_CLOSING (70) before it returns. Callbacks come only for a non-zero
// context, on the request's thread or the closing one.
//
// Time-outs: the connect time-out bounds the connection; the receive time-out bounds every
// wait for the server's next byte (a synchronous session's waits included); the send time-out
// is kept but requests are too small for it to matter. Retries and back-off are taken and
// ignored (there are none).
#include <cstddef>
#include <cstdint>

#include "platform/core/WinTypes.h"

using HINTERNET = void*;
using INTERNET_STATUS_CALLBACK = void (*)(HINTERNET handle, DWORD_PTR context, DWORD status, void* info,
                                          DWORD infoLength);
inline INTERNET_STATUS_CALLBACK const INTERNET_INVALID_STATUS_CALLBACK =
    reinterpret_cast<INTERNET_STATUS_CALLBACK>(static_cast<std::intptr_t>(-1));

constexpr DWORD INTERNET_OPEN_TYPE_PRECONFIG = 0;
constexpr DWORD INTERNET_OPEN_TYPE_DIRECT = 1;

constexpr DWORD INTERNET_FLAG_ASYNC = 0x10000000;
constexpr DWORD INTERNET_FLAG_RELOAD = 0x80000000;
constexpr DWORD INTERNET_FLAG_NO_CACHE_WRITE = 0x04000000;
constexpr DWORD INTERNET_FLAG_NEED_FILE = 0x00000010;

constexpr DWORD INTERNET_OPTION_CONNECT_TIMEOUT = 2;
constexpr DWORD INTERNET_OPTION_CONNECT_RETRIES = 3;
constexpr DWORD INTERNET_OPTION_CONNECT_BACKOFF = 4;
constexpr DWORD INTERNET_OPTION_SEND_TIMEOUT = 5;
constexpr DWORD INTERNET_OPTION_RECEIVE_TIMEOUT = 6;

constexpr DWORD INTERNET_STATUS_HANDLE_CREATED = 60;
constexpr DWORD INTERNET_STATUS_HANDLE_CLOSING = 70;
constexpr DWORD INTERNET_STATUS_REQUEST_COMPLETE = 100;

constexpr DWORD IRF_ASYNC = 0x1;
constexpr DWORD IRF_SYNC = 0x4;
constexpr DWORD IRF_NO_WAIT = 0x8;

struct INTERNET_ASYNC_RESULT {
  DWORD_PTR dwResult;
  DWORD dwError;
};

struct INTERNET_BUFFERSW {
  DWORD dwStructSize;
  INTERNET_BUFFERSW* Next;
  const wchar_t* lpcszHeader;
  DWORD dwHeadersLength;
  DWORD dwHeadersTotal;
  void* lpvBuffer;
  DWORD dwBufferLength;
  DWORD dwBufferTotal;
  DWORD dwOffsetLow;
  DWORD dwOffsetHigh;
};

namespace platform {

HINTERNET InternetOpenW(const wchar_t* agent, DWORD accessType, const wchar_t* proxy, const wchar_t* proxyBypass,
                        DWORD flags);
// The options above on a session (DWORD values); ERROR_INTERNET_INVALID_OPTION for others.
BOOL InternetSetOptionW(HINTERNET handle, DWORD option, void* buffer, DWORD length);
// The previous callback; INTERNET_INVALID_STATUS_CALLBACK for a handle that is not a session.
INTERNET_STATUS_CALLBACK InternetSetStatusCallbackW(HINTERNET session, INTERNET_STATUS_CALLBACK callback);
// A GET of the URL; headers are not sent (none are taken). Flags are the cache flags above,
// which change nothing here (nothing is cached). ERROR_INTERNET_UNRECOGNIZED_SCHEME for a URL
// that is not http or https.
HINTERNET InternetOpenUrlW(HINTERNET session, const wchar_t* url, const wchar_t* headers, DWORD headersLength,
                           DWORD flags, DWORD_PTR context);
BOOL InternetReadFileExW(HINTERNET request, INTERNET_BUFFERSW* buffers, DWORD flags, DWORD_PTR context);
BOOL InternetCloseHandle(HINTERNET handle);

namespace wininet {
// The largest body a request takes.
constexpr std::size_t kMaxBodyBytes = std::size_t{10} << 20;
}  // namespace wininet

}  // namespace platform
