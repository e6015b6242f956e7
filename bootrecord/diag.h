#pragma once
// Diagnostics of the boot-record library and the disk layer: a printf-style logger to the
// debugger output, the text of the last Windows error, and a file write that retries.
#include <cstdint>

#include "platform/core/WinTypes.h"

// Formats (UTF-8), strips trailing white space, appends CR LF, writes to the debugger output.
void LogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "[0x%08lX] " and the English text of the calling thread's last error; the buffer belongs to
// the calling thread and stays valid until its next call. The last error is left as it was.
const char* GetLastErrorText();

// Writes every byte or retries up to `attempts` times (0 counts as 1), 5 s apart.
int WriteFileRetry(HANDLE handle, const void* buf, std::uint32_t count, std::uint32_t* written,
                   std::uint32_t attempts);

// FormatMessage into a UTF-8 buffer: bytes stored including the terminator, 0 on failure.
std::uint32_t format_message_utf8(DWORD flags, const void* source, DWORD message_id, DWORD language_id,
                                  char* buffer, DWORD size, void* arguments);

// A newly allocated wide copy (free with std::free); null for null or a failed conversion, an
// empty string for empty text.
wchar_t* utf8_to_wide(const char* text);
