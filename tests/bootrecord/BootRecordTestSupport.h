#pragma once
// Disk-image files for the boot-record tests: sparse files in a temporary folder, opened as
// platform handles.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/WinTypes.h"

namespace bootrecord_test {

class ImageFile {
 public:
  explicit ImageFile(std::uint64_t size, const std::string& name = "disk.img");
  ~ImageFile();
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // Opens the image; write access unless readOnly.
  HANDLE Open(bool readOnly = false);
  std::vector<std::uint8_t> Read(std::uint64_t offset, std::size_t len) const;
  void Write(std::uint64_t offset, const std::vector<std::uint8_t>& bytes) const;
  void FillPattern() const;  // a byte pattern over the whole image

 private:
  std::filesystem::path dir_;
  std::filesystem::path path_;
  std::vector<HANDLE> handles_;
};

// Debug-output lines (UTF-8) written since the last call.
std::vector<std::string> TakeLog();

}  // namespace bootrecord_test
