#pragma once
// One downloadable file of the resource set (the boot files, the PE, the driver database, the
// daemon, the Windows 7 fixes) as the maker's API describes it, and the resource map that holds
// one record per resource key. The environment test fills the map; the download steps of both
// workflows copy it and fetch, place and verify each file from its record.
#include <cstdint>
#include <map>
#include <string>

struct ResourceFileInfo {
  std::string key;        // the resource key the API was asked for ("boot", "Devices_Win10x64_db")
  std::string url;        // download URL (UTF-8), used unchanged
  std::string file_name;  // name of the file in its folder (UTF-8)
  std::uint64_t file_size = 0;  // expected size in bytes
  std::string file_md5;   // expected MD5 digest as hexadecimal text, compared ignoring case

  ResourceFileInfo() = default;
  ResourceFileInfo(const ResourceFileInfo&) = default;
  ResourceFileInfo& operator=(const ResourceFileInfo&) = default;
  ResourceFileInfo(ResourceFileInfo&&) = default;
  ResourceFileInfo& operator=(ResourceFileInfo&&) = default;
  ~ResourceFileInfo() = default;
};

// Resource key -> record, keys in ascending byte order ("DaemonX64_v1.1" before "boot": upper-case
// letters sort first). `at` of a key the map lacks throws std::out_of_range.
using ResourceMap = std::map<std::string, ResourceFileInfo>;
