#include "Share/LogFileSink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs/FileApi.h"

namespace VTLogInit {

LogFileSink::LogFileSink(std::wstring windowsPath, bool truncate, std::uint64_t maxBytes, std::size_t maxFiles)
    : path_(std::move(windowsPath)), maxBytes_(maxBytes), maxFiles_(maxFiles) {
  if (!open(truncate)) throw spdlog::spdlog_ex("cannot open the log file", errno);
}

std::wstring LogFileSink::RotatedName(const std::wstring& path, std::size_t index) {
  if (index == 0) return path;
  const std::size_t slash = path.find_last_of(L"\\/");
  const std::size_t nameStart = slash == std::wstring::npos ? 0 : slash + 1;
  const std::size_t dot = path.rfind(L'.');
  // No extension (or a name that only starts with a dot): the number goes at the end.
  if (dot == std::wstring::npos || dot <= nameStart || dot + 1 == path.size())
    return path + L"." + std::to_wstring(index);
  return path.substr(0, dot) + L"." + std::to_wstring(index) + path.substr(dot);
}

bool LogFileSink::open(bool truncate) {
  fd_.reset(platform::fs::OpenConfined(path_, O_WRONLY | O_CREAT | O_APPEND | (truncate ? O_TRUNC : 0), 0644));
  if (!fd_) return false;
  struct stat st {};
  size_ = ::fstat(fd_.get(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  return true;
}

void LogFileSink::rotate() {
  fd_.reset();
  for (std::size_t i = maxFiles_; i > 0; --i) {
    const std::wstring from = RotatedName(path_, i - 1);
    if (!platform::PathFileExistsW(from.c_str())) continue;
    const std::wstring to = RotatedName(path_, i);
    platform::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING);
  }
  // The file starts afresh whether or not every older one could move.
  open(true);
}

void LogFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t text;
  formatter_->format(msg, text);
  if (maxBytes_ && size_ > 0 && size_ + text.size() > maxBytes_) rotate();
  if (!fd_ && !open(false)) return;  // the file went away and cannot be made again: nothing to write to
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_.get(), p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
    size_ += static_cast<std::uint64_t>(n);
  }
}

}  // namespace VTLogInit
