/*
 * Keeps a per-thread last-error code and translates between errno values, Windows error codes and
 * the system message text for a code. ErrnoToWin32 maps errno values case by case,
 * WriteErrnoToWin32 refines the file-too-large case for writes, and SetLastErrorFromErrno stores a
 * mapped code. FormatMessageW looks a code up through SystemErrorText and copies it with a CR LF
 * into the caller's buffer. FormatMessageUtf8 wraps FormatMessageW and converts that text to
 * UTF-8. Both report their outcome through the same per-thread last-error slot.
 */
#include "platform/core/Errors.h"

#include <sys/resource.h>

#include <algorithm>
#include <vector>

#include "platform/codepage/CodePage.h"
#include <cerrno>
#include <unordered_map>

namespace platform {

namespace {
// Because this is thread_local, each thread reads back only the codes it set itself, and a new
// thread starts at ERROR_SUCCESS.
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD code) { t_lastError = code; }

// Several errno values can share one code; for example, EACCES, EPERM and EROFS all give
// ERROR_ACCESS_DENIED. Any value not listed falls to ERROR_GEN_FAILURE, so every input yields some
// Windows code.
DWORD ErrnoToWin32(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOSPC: return ERROR_DISK_FULL;
    case EFBIG: return ERROR_HANDLE_DISK_FULL;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EBUSY: return ERROR_BUSY;
    case EIO: return ERROR_IO_DEVICE;
    case ENXIO:
    case ENODEV: return ERROR_DEVICE_NOT_CONNECTED;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case ESPIPE: return ERROR_SEEK;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case ECONNREFUSED: return ERROR_CONNECTION_REFUSED;
    case ENOSYS:
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    // An interrupted call is reported as an aborted operation; nothing here retries it.
    case EINTR: return ERROR_OPERATION_ABORTED;
    case ELOOP: return ERROR_BAD_PATHNAME;
    default: return ERROR_GEN_FAILURE;
  }
}

// ENOSPC gives the same code that ErrnoToWin32 would. Every value other than EFBIG is answered
// without consulting resource limits.
DWORD WriteErrnoToWin32(int err) {
  if (err == ENOSPC) return ERROR_DISK_FULL;
  if (err != EFBIG) return ErrnoToWin32(err);
  // EFBIG is decided by whether RLIMIT_FSIZE has a finite soft limit. If getrlimit fails or the
  // limit is RLIM_INFINITY, the result is ERROR_FILE_TOO_LARGE; with a finite limit, the result is
  // ERROR_DISK_FULL.
  struct rlimit limit {};
  const bool limited = ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
  return limited ? ERROR_DISK_FULL : ERROR_FILE_TOO_LARGE;
}

// Stores and returns the same code, so a caller can record the error and return it in one step.
DWORD SetLastErrorFromErrno(int err) {
  DWORD code = ErrnoToWin32(err);
  SetLastError(code);
  return code;
}

std::wstring SystemErrorText(DWORD code) {
  // The table is built once, on the first call, as a function-local static. Its texts carry no
  // trailing line break; FormatMessageW adds one.
  static const std::unordered_map<DWORD, const wchar_t*> kTexts = {
      {ERROR_SUCCESS, L"The operation completed successfully."},
      {ERROR_INVALID_FUNCTION, L"Incorrect function."},
      {ERROR_FILE_NOT_FOUND, L"The system cannot find the file specified."},
      {ERROR_PATH_NOT_FOUND, L"The system cannot find the path specified."},
      {ERROR_TOO_MANY_OPEN_FILES, L"The system cannot open the file."},
      {ERROR_ACCESS_DENIED, L"Access is denied."},
      {ERROR_INVALID_HANDLE, L"The handle is invalid."},
      {ERROR_NOT_ENOUGH_MEMORY, L"Not enough memory resources are available to process this command."},
      {ERROR_INVALID_DATA, L"The data is invalid."},
      {ERROR_OUTOFMEMORY, L"Not enough memory resources are available to complete this operation."},
      {ERROR_INVALID_DRIVE, L"The system cannot find the drive specified."},
      {ERROR_NOT_SAME_DEVICE, L"The system cannot move the file to a different disk drive."},
      {ERROR_NO_MORE_FILES, L"There are no more files."},
      {ERROR_WRITE_PROTECT, L"The media is write protected."},
      {ERROR_NOT_READY, L"The device is not ready."},
      {ERROR_CRC, L"Data error (cyclic redundancy check)."},
      {ERROR_SEEK, L"The drive cannot locate a specific area or track on the disk."},
      {ERROR_SECTOR_NOT_FOUND, L"The drive cannot find the sector requested."},
      {ERROR_WRITE_FAULT, L"The system cannot write to the specified device."},
      {ERROR_READ_FAULT, L"The system cannot read from the specified device."},
      {ERROR_GEN_FAILURE, L"A device attached to the system is not functioning."},
      {ERROR_SHARING_VIOLATION, L"The process cannot access the file because it is being used by another process."},
      {ERROR_LOCK_VIOLATION, L"The process cannot access the file because another process has locked a portion of the file."},
      {ERROR_HANDLE_EOF, L"Reached the end of the file."},
      {ERROR_HANDLE_DISK_FULL, L"The disk is full."},
      {ERROR_NOT_SUPPORTED, L"The request is not supported."},
      {ERROR_FILE_EXISTS, L"The file exists."},
      {ERROR_INVALID_PARAMETER, L"The parameter is incorrect."},
      {ERROR_BROKEN_PIPE, L"The pipe has been ended."},
      {ERROR_OPEN_FAILED, L"The system cannot open the device or file specified."},
      {ERROR_DISK_FULL, L"There is not enough space on the disk."},
      {ERROR_CALL_NOT_IMPLEMENTED, L"This function is not supported on this system."},
      {ERROR_SEM_TIMEOUT, L"The semaphore timeout period has expired."},
      {ERROR_INSUFFICIENT_BUFFER, L"The data area passed to a system call is too small."},
      {ERROR_INVALID_NAME, L"The filename, directory name, or volume label syntax is incorrect."},
      {ERROR_MOD_NOT_FOUND, L"The specified module could not be found."},
      {ERROR_PROC_NOT_FOUND, L"The specified procedure could not be found."},
      {ERROR_DIR_NOT_EMPTY, L"The directory is not empty."},
      {ERROR_BUSY, L"The requested resource is in use."},
      {ERROR_NOT_LOCKED, L"The segment is already unlocked."},
      {ERROR_BAD_ARGUMENTS, L"One or more arguments are not correct."},
      {ERROR_BAD_PATHNAME, L"The specified path is invalid."},
      {ERROR_ALREADY_EXISTS, L"Cannot create a file when that file already exists."},
      {ERROR_ENVVAR_NOT_FOUND, L"The system could not find the environment option that was entered."},
      {ERROR_FILENAME_EXCED_RANGE, L"The filename or extension is too long."},
      {ERROR_FILE_TOO_LARGE, L"The file size exceeds the limit allowed and cannot be saved."},
      {ERROR_BAD_PIPE, L"The pipe state is invalid."},
      {ERROR_PIPE_BUSY, L"All pipe instances are busy."},
      {ERROR_NO_DATA, L"The pipe is being closed."},
      {ERROR_PIPE_NOT_CONNECTED, L"No process is on the other end of the pipe."},
      {ERROR_MORE_DATA, L"More data is available."},
      {ERROR_WAIT_TIMEOUT, L"The wait operation timed out."},
      {ERROR_NO_MORE_ITEMS, L"No more data is available."},
      {ERROR_DIRECTORY, L"The directory name is invalid."},
      {ERROR_TOO_MANY_POSTS, L"Too many posts were made to a semaphore."},
      {ERROR_PARTIAL_COPY, L"Only part of a ReadProcessMemory or WriteProcessMemory request was completed."},
      {ERROR_STOPPED_ON_SYMLINK, L"The create operation stopped after reaching a symbolic link."},
      {ERROR_OPERATION_ABORTED, L"The I/O operation has been aborted because of either a thread exit or an application request."},
      {ERROR_IO_INCOMPLETE, L"Overlapped I/O event is not in a signaled state."},
      {ERROR_IO_PENDING, L"Overlapped I/O operation is in progress."},
      {ERROR_NOACCESS, L"Invalid access to memory location."},
      {ERROR_INVALID_FLAGS, L"Invalid flags."},
      {ERROR_UNRECOGNIZED_VOLUME, L"The volume does not contain a recognized file system."},
      {ERROR_FILE_INVALID, L"The volume for a file has been externally altered so that the opened file is no longer valid."},
      {ERROR_CANTOPEN, L"The configuration registry key could not be opened."},
      {ERROR_CANTREAD, L"The configuration registry key could not be read."},
      {ERROR_CANTWRITE, L"The configuration registry key could not be written."},
      {ERROR_REGISTRY_CORRUPT, L"The registry is corrupted."},
      {ERROR_KEY_DELETED, L"Illegal operation attempted on a registry key that has been marked for deletion."},
      {ERROR_SERVICE_DOES_NOT_EXIST, L"The specified service does not exist as an installed service."},
      {ERROR_END_OF_MEDIA, L"The physical end of the tape has been reached."},
      {ERROR_NO_UNICODE_TRANSLATION, L"No mapping for the Unicode character exists in the target multi-byte code page."},
      {ERROR_IO_DEVICE, L"The request could not be performed because of an I/O device error."},
      {ERROR_DEVICE_NOT_CONNECTED, L"The device is not connected."},
      {ERROR_NOT_FOUND, L"Element not found."},
      {ERROR_CANCELLED, L"The operation was canceled by the user."},
      {ERROR_CONNECTION_REFUSED, L"The remote computer refused the network connection."},
      {ERROR_NOT_ALL_ASSIGNED, L"Not all privileges or groups referenced are assigned to the caller."},
      {ERROR_PRIVILEGE_NOT_HELD, L"A required privilege is not held by the client."},
      {ERROR_INVALID_WINDOW_HANDLE, L"Invalid window handle."},
      {ERROR_CLASS_ALREADY_EXISTS, L"Class already exists."},
      {ERROR_CLASS_DOES_NOT_EXIST, L"Class does not exist."},
      {ERROR_TIMEOUT, L"This operation returned because the timeout period expired."},
  };
  auto it = kTexts.find(code);
  // An unknown code yields an empty string, which FormatMessageW treats as having no message.
  return it == kTexts.end() ? std::wstring() : std::wstring(it->second);
}

DWORD FormatMessageW(DWORD flags, const void*, DWORD messageId, DWORD, wchar_t* buffer, DWORD size, void*) {
  // Only system-table lookups into a caller-supplied buffer are handled. The source, language and
  // argument parameters are ignored, so inserts are never expanded.
  if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) || !buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::wstring text = SystemErrorText(messageId);
  if (text.empty()) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  text += L"\r\n";
  // Size counts wide characters including the terminator. For ERROR_ACCESS_DENIED, the
  // 17-character text plus CR LF is 19 characters, so size must be at least 20 and the return
  // value is 19.
  if (text.size() + 1 > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = L'\0';
  // Success sets ERROR_SUCCESS explicitly, which FormatMessageUtf8 saves and restores.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(text.size());
}

DWORD FormatMessageUtf8(DWORD flags, const void* source, DWORD messageId, DWORD languageId, char* buffer, DWORD size,
                        void* arguments) {
  if (!buffer || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The wide scratch buffer gets as many characters as the caller has bytes. The wide call
  // therefore fails with ERROR_INSUFFICIENT_BUFFER whenever the text plus terminator exceeds the
  // byte count.
  std::vector<wchar_t> wide(size, L'\0');
  DWORD got = FormatMessageW(flags, source, messageId, languageId, wide.data(), size, arguments);
  // The last error is saved before the conversion, because the conversion can overwrite it.
  DWORD saved = GetLastError();
  DWORD result = 0;
  if (got != 0) {
    // A length of -1 converts through the terminator, so the returned byte count includes the
    // trailing zero, unlike FormatMessageW's count.
    int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), -1, buffer, static_cast<int>(size), nullptr, nullptr);
    if (bytes > 0)
      result = static_cast<DWORD>(bytes);
    else
      saved = GetLastError();
  }
  // Restores the code from whichever step decided the outcome: FormatMessageW's failure or success
  // code, or the conversion's error when the conversion returned 0.
  SetLastError(saved);
  return result;
}

}  // namespace platform
