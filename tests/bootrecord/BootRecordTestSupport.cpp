/*
 * Gives the boot-record tests a disk image as a real file: the constructor makes a private
 * temporary folder holding a zero-filled file of the requested size. Open hands out platform
 * handles that the image owns and closes in its destructor before removing the folder. Read and
 * Write go through separate standard streams, independent of those handles. TakeLog drains the
 * debug-output buffer.
 */
#include "tests/bootrecord/BootRecordTestSupport.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "platform/codepage/CodePage.h"
#include "platform/core/DebugOutput.h"
#include "platform/core/Handles.h"
#include "platform/fs/FileApi.h"
#include "platform/fs/PathMap.h"

namespace bootrecord_test {

ImageFile::ImageFile(std::uint64_t size, const std::string& name) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "sandpiper-br-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in the buffer with a unique name. On failure it throws, so an
  // image never exists without its folder.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
  dir_ = tmpl;
  path_ = dir_ / name;
  std::ofstream(path_, std::ios::binary).close();
  // Growing the empty file with resize_file makes every byte read as zero.
  std::filesystem::resize_file(path_, size);
}

ImageFile::~ImageFile() {
  for (HANDLE h : handles_) platform::CloseHandle(h);
  std::error_code ec;
  // The error code keeps the destructor from throwing when the folder cannot be removed.
  std::filesystem::remove_all(dir_, ec);
}

HANDLE ImageFile::Open(bool readOnly) {
  const std::wstring p = platform::fs::HostPathText(path_);  // an image file of the test, not of a drive
  HANDLE h = platform::CreateFileW(p.c_str(), readOnly ? GENERIC_READ : (GENERIC_READ | GENERIC_WRITE),
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open image");
  handles_.push_back(h);
  return h;
}

std::vector<std::uint8_t> ImageFile::Read(std::uint64_t offset, std::size_t len) const {
  std::ifstream in(path_, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  // The vector starts zeroed, so a read past the end of the file leaves zeros in the bytes it
  // could not fill.
  std::vector<std::uint8_t> out(len);
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(len));
  return out;
}

void ImageFile::Write(std::uint64_t offset, const std::vector<std::uint8_t>& bytes) const {
  // Opening for both in and out keeps the existing contents; out alone would truncate the file.
  std::fstream f(path_, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void ImageFile::FillPattern() const {
  auto size = std::filesystem::file_size(path_);
  std::vector<std::uint8_t> b(size);
  // The i / 256 term shifts the pattern in each 256-byte block, for example byte 0 is 0, byte 1 is
  // 7, byte 256 is 1793 & 0xFF = 1, and byte 300 is 2101 & 0xFF = 53.
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>((i * 7 + i / 256) & 0xFF);
  Write(0, b);
}

std::vector<std::string> TakeLog() {
  // Taking a snapshot and then clearing makes each call return only the lines written since the
  // previous call.
  auto lines = platform::debug_output::Snapshot();
  platform::debug_output::Clear();
  return lines;
}

}  // namespace bootrecord_test
