#include "tests/bootrecord/BootRecordTestSupport.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "platform/codepage/CodePage.h"
#include "platform/core/DebugOutput.h"
#include "platform/core/Handles.h"
#include "platform/fs/FileApi.h"

namespace bootrecord_test {

ImageFile::ImageFile(std::uint64_t size, const std::string& name) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "sandpiper-br-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
  dir_ = tmpl;
  path_ = dir_ / name;
  std::ofstream(path_, std::ios::binary).close();
  std::filesystem::resize_file(path_, size);
}

ImageFile::~ImageFile() {
  for (HANDLE h : handles_) platform::CloseHandle(h);
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

HANDLE ImageFile::Open(bool readOnly) {
  std::wstring p = platform::codepage::Utf8ToWideBytes(path_.string());
  HANDLE h = platform::CreateFileW(p.c_str(), readOnly ? GENERIC_READ : (GENERIC_READ | GENERIC_WRITE),
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open image");
  handles_.push_back(h);
  return h;
}

std::vector<std::uint8_t> ImageFile::Read(std::uint64_t offset, std::size_t len) const {
  std::ifstream in(path_, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::vector<std::uint8_t> out(len);
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(len));
  return out;
}

void ImageFile::Write(std::uint64_t offset, const std::vector<std::uint8_t>& bytes) const {
  std::fstream f(path_, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void ImageFile::FillPattern() const {
  auto size = std::filesystem::file_size(path_);
  std::vector<std::uint8_t> b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>((i * 7 + i / 256) & 0xFF);
  Write(0, b);
}

std::string RunTool(const std::vector<std::string>& argv, int* rc, const std::string& input) {
  int out[2], in[2];
  if (::pipe(out) != 0 || ::pipe(in) != 0) throw std::runtime_error("pipe");
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 2);
    ::close(out[0]);
    ::close(in[1]);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(in[0]);
  if (!input.empty()) [[maybe_unused]] auto w = ::write(in[1], input.data(), input.size());
  ::close(in[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (rc) *rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return text;
}

std::vector<std::string> TakeLog() {
  auto lines = platform::debug_output::Snapshot();
  platform::debug_output::Clear();
  return lines;
}

}  // namespace bootrecord_test
