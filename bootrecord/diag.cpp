/*
 * Formats log lines and error text and writes files with retries. LogPrintf formats into a
 * per-thread buffer, ends the line with CRLF, converts it from UTF-8 to wide and sends it to the
 * debug output. GetLastErrorText builds "[0xCODE] message" from the system message table in its
 * own per-thread buffer, then restores the last error. WriteFileRetry uses both to report each
 * failed write; when it could read the file position, it rewinds there and tries again after a 5 s
 * pause.
 */
#include "bootrecord/diag.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/codepage/CodePage.h"
#include "platform/core/Clock.h"
#include "platform/core/DebugOutput.h"
#include "platform/core/Errors.h"
#include "platform/fs/FileApi.h"

namespace {
constexpr std::size_t kLogBufferSize = 4096;
// Leaves room after the formatted text for the CR, LF and new terminator appended below: 4092 + 2
// + 1 = 4095 bytes, within the 4096.
constexpr std::size_t kLogTextLimit = 4093;  // including the terminating zero
constexpr std::size_t kErrorBufferSize = 256;

// Both buffers belong to the calling thread, so two threads logging at once cannot mix their
// lines or overwrite each other's error text.
thread_local char t_logBuffer[kLogBufferSize];
thread_local char t_errorBuffer[kErrorBufferSize];
}  // namespace

// LogPrintf releases the returned string with std::free.
wchar_t* utf8_to_wide(const char* text) { return platform::codepage::Utf8ToWideAlloc(text); }

void LogPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(t_logBuffer, kLogTextLimit, format, args);
  va_end(args);
  // After a formatting error the buffer contents are undefined, so it is reset and the line
  // becomes a bare CRLF.
  if (n < 0) t_logBuffer[0] = '\0';
  // vsnprintf keeps the terminator inside the limit, so long text is cut to 4092 bytes.
  std::size_t len = std::strlen(t_logBuffer);
  while (len > 0 && std::strchr(" \t\r\n\v\f", t_logBuffer[len - 1])) --len;
  // Trailing whitespace, including any newline from the caller, has already been cut, so each line
  // ends in exactly one CRLF. For example, "done\n" becomes "done\r\n".
  t_logBuffer[len++] = '\r';
  t_logBuffer[len++] = '\n';
  t_logBuffer[len] = '\0';
  wchar_t* wide = utf8_to_wide(t_logBuffer);
  // When conversion fails, the line is dropped without output.
  if (!wide) return;
  platform::OutputDebugStringW(wide);
  std::free(wide);
}

std::uint32_t format_message_utf8(DWORD flags, const void* source, DWORD message_id, DWORD language_id,
                                  char* buffer, DWORD size, void* arguments) {
  return platform::FormatMessageUtf8(flags, source, message_id, language_id, buffer, size, arguments);
}

const char* GetLastErrorText() {
  DWORD code = platform::GetLastError();
  // Messages of vdsutil, wimgapi and wininet come from those modules' own tables, which are
  // never loaded here; the system table is used for every code.
  std::snprintf(t_errorBuffer, kErrorBufferSize, "[0x%08lX] ", static_cast<unsigned long>(code));
  std::size_t used = std::strlen(t_errorBuffer);
  // Only the low 16 bits are looked up, in language 0x409. For 0x80070005 that looks up 5. The
  // text goes after the bracketed prefix, within the space left.
  std::uint32_t n = format_message_utf8(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        code & 0xFFFF, 0x409, t_errorBuffer + used,
                                        static_cast<DWORD>(kErrorBufferSize - used), nullptr);
  // Cuts the CR, LF and spaces that system messages end with.
  if (n > 0) {
    std::size_t len = std::strlen(t_errorBuffer);
    while (len > 0 && std::strchr("\r\n ", t_errorBuffer[len - 1])) t_errorBuffer[--len] = '\0';
  } else {
    // Read at once, so it gives the reason the lookup failed.
    DWORD failure = platform::GetLastError();
    if (failure == 0)
      std::snprintf(t_errorBuffer, kErrorBufferSize, "[0x%08lX] (No Windows Error String)",
                    static_cast<unsigned long>(code));
    else if (failure == ERROR_MR_MID_NOT_FOUND || failure == ERROR_MUI_FILE_NOT_FOUND ||
             failure == ERROR_MUI_FILE_NOT_LOADED)
      std::snprintf(t_errorBuffer, kErrorBufferSize,
                    "[0x%08lX] (NB: This system was unable to provide an English error message)",
                    static_cast<unsigned long>(code));
    else
      std::snprintf(t_errorBuffer, kErrorBufferSize, "[0x%08lX] (FormatMessage error code 0x%08lX)",
                    static_cast<unsigned long>(code), static_cast<unsigned long>(failure));
  }
  // The lookup and snprintf may change the last error, so it is restored for callers who still
  // read it.
  platform::SetLastError(code);
  return t_errorBuffer;
}

// Returns 1 only when one attempt writes all count bytes, and otherwise 0. *written holds the last
// attempt's count, and an attempts value of 0 counts as one.
int WriteFileRetry(HANDLE handle, const void* buf, std::uint32_t count, std::uint32_t* written,
                   std::uint32_t attempts) {
  std::uint32_t localWritten = 0;
  if (!written) written = &localWritten;
  LARGE_INTEGER zero{}, position{};
  // Moving by zero from FILE_CURRENT reads the position without moving, so retries can start where
  // the first attempt began.
  bool havePosition = platform::SetFilePointerEx(handle, zero, &position, FILE_CURRENT) != 0;
  if (!havePosition) LogPrintf("Warning: Could not read file pointer %s", GetLastErrorText());
  if (attempts == 0) attempts = 1;
  for (std::uint32_t attempt = 1; attempt <= attempts; ++attempt) {
    // Each retry restarts at the saved position and writes over any partial bytes from the attempt
    // before.
    if (attempt > 1 && !platform::SetFilePointerEx(handle, position, nullptr, FILE_BEGIN)) {
      LogPrintf("Could not set file pointer - Aborting");
      return 0;
    }
    DWORD n = 0;
    BOOL ok = platform::WriteFile(handle, buf, count, &n, nullptr);
    *written = n;
    if (ok && n == count) return 1;
    if (ok)
      LogPrintf("Wrote %d bytes but requested %d", static_cast<int>(n), static_cast<int>(count));
    else
      LogPrintf("Write error %s", GetLastErrorText());
    // A device that was pulled or cut short takes no write however long one waits.
    if (!ok && platform::GetLastError() == ERROR_DEVICE_NOT_CONNECTED) return 0;
    // Without a known position a retry would land after a partial write, so it stops.
    if (!havePosition) return 0;
    // There is no pause after the last attempt. With attempts = 3 and every write failing, there
    // are two 5 s waits and then a return of 0.
    if (attempt < attempts) {
      LogPrintf("Retrying in %d seconds...", 5);
      platform::Sleep(5000);
    }
  }
  return 0;
}
