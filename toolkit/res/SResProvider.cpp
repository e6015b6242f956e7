/*
 * Maps "TYPE:NAME" resource ids to files inside a package folder, as listed in index.txt, and
 * serves their bytes. Init canonicalises the folder and reads the top index. ReadIndex follows
 * "include" lines recursively. Every listed path passes through InsidePackage, so only files under
 * the folder are recorded. Lookups fold the type and name before searching the map, matching how
 * the keys were stored.
 */
#include "toolkit/res/SResProvider.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "Share/Log.h"

namespace SOUI {

namespace fs = std::filesystem;

std::optional<std::pair<std::wstring, std::wstring>> SplitResId(const std::wstring& resId) {
  auto parts = SplitFirst(resId, L':');
  if (!parts || parts->first.empty() || parts->second.empty()) return std::nullopt;
  return parts;
}

bool SResProviderFiles::Init(const fs::path& folder) {
  std::error_code ec;
  // A canonical folder lets InsidePackage compare path components with another canonical path.
  // weakly_canonical also succeeds for a missing folder, and is_directory then catches that case.
  folder_ = fs::weakly_canonical(folder, ec);
  // The map is cleared before validation, so a failed Init leaves no entries from an earlier call.
  files_.clear();
  if (ec || !fs::is_directory(folder_)) {
    LOG_ERROR(L"SResProviderFiles::Init,no resource folder,{}", folder.wstring());
    return false;
  }
  return ReadIndex(folder_ / "index.txt", 0);
}

std::optional<fs::path> SResProviderFiles::InsidePackage(const std::wstring& rel) const {
  fs::path p(rel);
  // Empty and absolute paths are refused outright. Relative ones are canonicalised, so "../x" or a
  // link that resolves outside the folder ends up failing the prefix check.
  if (rel.empty() || p.is_absolute()) return std::nullopt;
  std::error_code ec;
  fs::path full = fs::weakly_canonical(folder_ / p, ec);
  if (ec) return std::nullopt;
  auto [end, it] = std::mismatch(folder_.begin(), folder_.end(), full.begin(), full.end());
  // The canonical path must begin with every component of the folder.
  if (end != folder_.end()) return std::nullopt;
  return full;
}

bool SResProviderFiles::ReadIndex(const fs::path& file, int depth) {
  // Stops nesting after eight levels below the top index, so an index that includes itself ends.
  if (depth > 8) {
    LOG_ERROR(L"SResProviderFiles::ReadIndex,includes nest too deep,{}", file.wstring());
    return false;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    LOG_ERROR(L"SResProviderFiles::ReadIndex,cannot read index,{}", file.wstring());
    return false;
  }
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    std::wstring w = Trim(Utf8ToWide(line));
    // Blank lines and lines starting with '#' are skipped.
    if (w.empty() || w[0] == L'#') continue;
    // The key ends at the first space or tab. The rest, trimmed, is the path, so paths may contain
    // inner spaces.
    std::size_t gap = w.find_first_of(L" \t");
    std::wstring key = w.substr(0, gap);
    std::wstring value = gap == std::wstring::npos ? L"" : Trim(std::wstring_view(w).substr(gap));
    if (key == L"include") {
      auto inc = InsidePackage(value);
      if (!inc) {
        LOG_ERROR(L"SResProviderFiles::ReadIndex,include outside the package,{}:{}", file.wstring(), lineNo);
        continue;
      }
      // The nested call's result is not checked. It logs its own failure, and reading of this
      // index continues.
      ReadIndex(*inc, depth + 1);
      continue;
    }
    auto id = SplitResId(key);
    auto path = InsidePackage(value);
    if (!id || !path) {
      LOG_ERROR(L"SResProviderFiles::ReadIndex,bad entry,{}:{},{}", file.wstring(), lineNo, w);
      continue;
    }
    // A later entry with the same folded id replaces an earlier one, including entries read from
    // includes.
    files_[{FoldName(id->first), FoldName(id->second)}] = *path;
  }
  return true;
}

fs::path SResProviderFiles::GetFilePath(const std::wstring& type, const std::wstring& name) const {
  auto it = files_.find({FoldName(type), FoldName(name)});
  return it == files_.end() ? fs::path() : it->second;
}

bool SResProviderFiles::HasResource(const std::wstring& type, const std::wstring& name) const {
  return files_.count({FoldName(type), FoldName(name)}) > 0;
}

std::optional<std::string> SResProviderFiles::GetRawBuffer(const std::wstring& type, const std::wstring& name) const {
  fs::path p = GetFilePath(type, name);
  if (p.empty()) return std::nullopt;
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    LOG_ERROR(L"SResProviderFiles::GetRawBuffer,cannot read,{}:{},{}", type, name, p.wstring());
    return std::nullopt;
  }
  // Binary mode returns the file's bytes unchanged, including line endings.
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace SOUI
