#pragma once
// The bytes of one file held in memory, and writing byte buffers to files. Failures come back
// as null or false; nothing throws or logs. An object belongs to one thread.
#include <cstdint>
#include <memory>
#include <string>

class CFileReadWriteBytes {
 public:
  CFileReadWriteBytes();
  virtual ~CFileReadWriteBytes();
  CFileReadWriteBytes(const CFileReadWriteBytes&) = delete;
  CFileReadWriteBytes& operator=(const CFileReadWriteBytes&) = delete;

  // size = 0 and written = 0; the bytes held stay.
  virtual void Reset();

  // The bytes of the file, followed by one zero byte (not counted in GetSize). Once bytes are
  // held they are returned at once, whatever the path. Null when the file does not open or
  // cannot be read whole; files of 2 GiB or more are refused.
  const unsigned char* Read(const std::wstring& path);
  std::int64_t GetSize() const { return size_; }

  // Writes the bytes ("w+b": created or truncated, or "a+b" when appending) in pieces of 4096
  // bytes. With no bytes the call only creates or truncates the file. The length counts in
  // GetWritten before the write, so a failed write adds to it too.
  bool Write(const std::wstring& path, const void* bytes, std::uint64_t length, bool append);
  bool WriteString(const std::wstring& path, const std::string& text, bool append);

  const std::wstring& GetPath() const { return path_; }
  std::int64_t GetWritten() const { return written_; }

 private:
  std::wstring path_;
  std::unique_ptr<unsigned char[]> data_;
  std::int64_t size_ = 0;
  std::int64_t written_ = 0;
};
