#pragma once
// Resource providers: where "TYPE:NAME" resources (layouts, UI definitions, value tables,
// images, icons) come from. The program's resources are a package folder (installed beside the
// executable at build time) with an index file, index.txt:
//
//   # comment
//   LAYOUT:XML_MAINWND   layout/main.xml
//   include gen/index.txt
//
// Each entry maps a type and a name (both compared without regard to case) to a file below the
// package folder; "include" reads another index file of the package. Paths that leave the
// package folder are refused.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "toolkit/core/SObjRef.h"
#include "toolkit/core/SStringUtil.h"

namespace SOUI {

struct IResProvider : IObjRef {
  virtual bool HasResource(const std::wstring& type, const std::wstring& name) const = 0;
  // The resource's bytes; nullopt when there is no such resource or it cannot be read.
  virtual std::optional<std::string> GetRawBuffer(const std::wstring& type, const std::wstring& name) const = 0;
};

class SResProviderFiles : public TObjRefImpl<IResProvider> {
 public:
  // Reads the package's index; false when the folder or its index.txt is missing. Bad lines
  // are logged and skipped.
  bool Init(const std::filesystem::path& folder);
  bool HasResource(const std::wstring& type, const std::wstring& name) const override;
  std::optional<std::string> GetRawBuffer(const std::wstring& type, const std::wstring& name) const override;
  // The file of a resource (empty when there is none).
  std::filesystem::path GetFilePath(const std::wstring& type, const std::wstring& name) const;
  std::size_t Count() const { return files_.size(); }
  const std::filesystem::path& Folder() const { return folder_; }

 private:
  bool ReadIndex(const std::filesystem::path& file, int depth);
  std::optional<std::filesystem::path> InsidePackage(const std::wstring& rel) const;

  std::filesystem::path folder_;
  std::map<std::pair<std::wstring, std::wstring>, std::filesystem::path> files_;  // (TYPE, NAME) lower case
};

// Splits "TYPE:NAME" at its first colon; nullopt without one or with an empty part.
std::optional<std::pair<std::wstring, std::wstring>> SplitResId(const std::wstring& resId);

}  // namespace SOUI
