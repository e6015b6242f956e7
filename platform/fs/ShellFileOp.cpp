#include "platform/fs/ShellFileOp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/Errors.h"
#include "platform/core/Machine.h"
#include "platform/fs/PathMap.h"

namespace platform {

namespace {

namespace sfs = std::filesystem;

std::vector<std::wstring> splitList(const wchar_t* list) {
  std::vector<std::wstring> out;
  if (!list) return out;
  while (*list) {
    std::wstring item(list);
    list += item.size() + 1;
    out.push_back(std::move(item));
  }
  return out;
}

bool isHostText(std::wstring text) { return fs::TakeHostPathText(text); }

// Drops trailing separators but keeps a root ("C:\", "/").
std::wstring trimSeparators(std::wstring text) {
  while (text.size() > 1 && (text.back() == L'\\' || text.back() == L'/')) {
    if (text.size() == 3 && text[1] == L':') break;
    text.pop_back();
  }
  return text;
}

// A drive folder, the machine root or the host's root.
bool isProtectedRoot(const sfs::path& host) {
  sfs::path n = host.lexically_normal();
  if (n.has_filename() == false && n.has_parent_path()) n = n.parent_path();
  if (n == n.root_path()) return true;
  if (n == Machine::Root().lexically_normal()) return true;
  for (wchar_t l = L'A'; l <= L'Z'; ++l) {
    sfs::path f = fs::DriveFolder(l);
    if (!f.empty() && f.lexically_normal() == n) return true;
  }
  return false;
}

bool present(const sfs::path& p, struct stat* st = nullptr) {
  struct stat s {};
  bool ok = ::lstat(p.c_str(), &s) == 0;
  if (st) *st = s;
  return ok;
}

// The entry of `folder` named `name` without regard to case (the name itself when none).
sfs::path childNoCase(const sfs::path& folder, const std::wstring& name) {
  sfs::path exact = folder / fs::WideToHostName(name);
  if (present(exact)) return exact;
  std::error_code ec;
  for (auto it = sfs::directory_iterator(folder, ec); !ec && it != sfs::directory_iterator(); it.increment(ec))
    if (fs::EqualNoCase(fs::HostNameToWide(it->path().filename().string()), name)) return it->path();
  return exact;
}

int errorOf(const std::error_code& ec) {
  if (!ec) return 0;
  if (ec.value() == ENOSPC) return static_cast<int>(ERROR_DISK_FULL);
  return static_cast<int>(ErrnoToWin32(ec.value()));
}

int errnoError(int e) { return e == ENOSPC ? static_cast<int>(ERROR_DISK_FULL) : static_cast<int>(ErrnoToWin32(e)); }

// The first free name "stem (N).ext" beside `target`.
sfs::path freeName(const sfs::path& target, bool isFolder) {
  std::wstring name = fs::HostNameToWide(target.filename().string());
  std::wstring stem = name, ext;
  if (!isFolder) {
    std::size_t dot = name.find_last_of(L'.');
    if (dot != std::wstring::npos && dot > 0) {
      stem = name.substr(0, dot);
      ext = name.substr(dot);
    }
  }
  for (int n = 2;; ++n) {
    std::wstring candidate = stem + L" (" + std::to_wstring(n) + L")" + ext;
    sfs::path p = childNoCase(target.parent_path(), candidate);
    if (!present(p)) return p;
  }
}

int copyTree(const sfs::path& from, const sfs::path& to) {
  struct stat st {}, dst {};
  if (!present(from, &st)) return static_cast<int>(ERROR_FILE_NOT_FOUND);
  const bool targetExists = present(to, &dst);
  std::error_code ec;
  if (S_ISLNK(st.st_mode)) {
    if (targetExists) {
      if (S_ISDIR(dst.st_mode)) return DE_FILEDESTISFLD;
      sfs::remove(to, ec);
    }
    sfs::copy_symlink(from, to, ec);
    return errorOf(ec);
  }
  if (S_ISDIR(st.st_mode)) {
    if (targetExists && !S_ISDIR(dst.st_mode)) return DE_FLDDESTISFILE;
    if (!targetExists && ::mkdir(to.c_str(), (st.st_mode & 07777) | S_IRWXU) != 0) return errnoError(errno);
    std::vector<sfs::path> children;
    for (auto it = sfs::directory_iterator(from, ec); !ec && it != sfs::directory_iterator(); it.increment(ec))
      children.push_back(it->path());
    if (ec) return errorOf(ec);
    for (const auto& c : children) {
      int r = copyTree(c, childNoCase(to, fs::HostNameToWide(c.filename().string())));
      if (r) return r;
    }
    return 0;
  }
  if (targetExists) {
    if (S_ISDIR(dst.st_mode)) return DE_FILEDESTISFLD;
    if (dst.st_dev == st.st_dev && dst.st_ino == st.st_ino) return DE_SAMEFILE;
    if (!(dst.st_mode & S_IWUSR)) ::chmod(to.c_str(), (dst.st_mode & 07777) | S_IWUSR);
  }
  sfs::copy_file(from, to, sfs::copy_options::overwrite_existing, ec);
  if (ec) return errorOf(ec);
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  ::utimensat(AT_FDCWD, to.c_str(), times, 0);
  return 0;
}

int removeTree(const sfs::path& p) {
  std::error_code ec;
  sfs::remove_all(p, ec);
  return errorOf(ec);
}

int moveTree(const sfs::path& from, const sfs::path& to) {
  struct stat st {}, dst {};
  if (!present(from, &st)) return static_cast<int>(ERROR_FILE_NOT_FOUND);
  const bool targetExists = present(to, &dst);
  if (!targetExists || (!S_ISDIR(st.st_mode) && !S_ISDIR(dst.st_mode))) {
    if (targetExists && (S_ISDIR(dst.st_mode) != S_ISDIR(st.st_mode))) return DE_FILEDESTISFLD;
    const wchar_t a = fs::DriveOfHostPath(from), b = fs::DriveOfHostPath(to);
    if (a == b && ::rename(from.c_str(), to.c_str()) == 0) return 0;
    if (a == b && errno != EXDEV) return errnoError(errno);
    int r = copyTree(from, to);
    return r ? r : removeTree(from);
  }
  if (!S_ISDIR(st.st_mode)) return DE_FILEDESTISFLD;
  if (!S_ISDIR(dst.st_mode)) return DE_FLDDESTISFILE;
  // Folder onto folder: merge the children, then drop the emptied source.
  std::error_code ec;
  std::vector<sfs::path> children;
  for (auto it = sfs::directory_iterator(from, ec); !ec && it != sfs::directory_iterator(); it.increment(ec))
    children.push_back(it->path());
  if (ec) return errorOf(ec);
  for (const auto& c : children) {
    int r = moveTree(c, childNoCase(to, fs::HostNameToWide(c.filename().string())));
    if (r) return r;
  }
  if (::rmdir(from.c_str()) != 0) return errnoError(errno);
  return 0;
}

struct Source {
  sfs::path host;
  std::wstring name;
};

// Expands one source text. `wildcard` tells whether its last component was a pattern.
int expand(const std::wstring& text, bool filesOnly, std::vector<Source>& out, bool& wildcard) {
  std::wstring t = text;
  fs::TakeHostPathText(t);
  t = trimSeparators(t);
  std::size_t cut = t.find_last_of(isHostText(t) ? L"/\\" : L"\\/");
  std::wstring last = cut == std::wstring::npos ? t : t.substr(cut + 1);
  wildcard = fs::HasWildcard(last);
  if (cut != std::wstring::npos && fs::HasWildcard(t.substr(0, cut + 1))) return DE_INVALIDFILES;
  if (!wildcard) {
    auto h = fs::ToHostPath(t);
    if (!h) return static_cast<int>(ERROR_BAD_NETPATH);
    if (!present(*h)) return static_cast<int>(ERROR_FILE_NOT_FOUND);
    out.push_back({*h, fs::HostNameToWide(h->filename().string())});
    return 0;
  }
  std::wstring folderText = cut == std::wstring::npos ? L"." : t.substr(0, cut + 1);
  auto folder = fs::ToHostPath(folderText);
  if (!folder) return static_cast<int>(ERROR_BAD_NETPATH);
  std::error_code ec;
  if (!sfs::is_directory(*folder, ec)) return static_cast<int>(ERROR_PATH_NOT_FOUND);
  std::vector<Source> found;
  for (auto it = sfs::directory_iterator(*folder, ec); !ec && it != sfs::directory_iterator(); it.increment(ec)) {
    std::wstring name = fs::HostNameToWide(it->path().filename().string());
    if (!fs::MatchWildcard(last, name)) continue;
    if (filesOnly && it->is_directory(ec) && !it->is_symlink(ec)) continue;
    found.push_back({it->path(), name});
  }
  std::sort(found.begin(), found.end(), [](const Source& a, const Source& b) { return fs::FoldCase(a.name) < fs::FoldCase(b.name); });
  out.insert(out.end(), found.begin(), found.end());
  return 0;
}

// Creating folders must never create a drive: the drive's own folder has to exist already.
bool onExistingDrive(const sfs::path& host) {
  wchar_t l = fs::DriveOfHostPath(host);
  if (!l) return true;
  std::error_code ec;
  return sfs::is_directory(fs::DriveFolder(l), ec);
}

bool inside(const sfs::path& child, const sfs::path& folder) {
  auto rel = child.lexically_normal().lexically_relative(folder.lexically_normal());
  return !rel.empty() && *rel.begin() != "..";
}

int transfer(UINT func, const Source& src, sfs::path target, bool renameOnCollision) {
  struct stat st {}, dst {};
  if (!present(src.host, &st)) return static_cast<int>(ERROR_FILE_NOT_FOUND);
  if (func == FO_MOVE && isProtectedRoot(src.host)) return DE_ROOTDIR;
  const bool isFolder = S_ISDIR(st.st_mode);
  const bool same = present(target, &dst) && dst.st_dev == st.st_dev && dst.st_ino == st.st_ino;
  if (isFolder && !same && inside(target, src.host)) return DE_DESTSUBTREE;
  if (same) {
    if (!renameOnCollision || func != FO_COPY) return DE_SAMEFILE;
    target = freeName(target, isFolder);
  } else if (renameOnCollision && present(target)) {
    target = freeName(target, isFolder);
  }
  return func == FO_COPY ? copyTree(src.host, target) : moveTree(src.host, target);
}

}  // namespace

int SHFileOperationW(SHFILEOPSTRUCTW* op) {
  if (!op) return static_cast<int>(ERROR_INVALID_PARAMETER);
  op->fAnyOperationsAborted = FALSE;
  const std::vector<std::wstring> sources = splitList(op->pFrom);
  if (sources.empty()) return DE_ROOTDIR;
  for (const auto& s : sources)
    if (trimSeparators(s).empty()) return DE_ROOTDIR;
  const bool filesOnly = op->fFlags & FOF_FILESONLY;

  if (op->wFunc == FO_DELETE) {
    // Check every source before deleting anything.
    std::vector<Source> all;
    for (const auto& s : sources) {
      bool wildcard = false;
      std::vector<Source> items;
      int r = expand(s, filesOnly, items, wildcard);
      if (r) return r;
      if (!wildcard && items.empty()) return static_cast<int>(ERROR_FILE_NOT_FOUND);
      for (const auto& i : items)
        if (isProtectedRoot(i.host)) return DE_ROOTDIR;
      all.insert(all.end(), items.begin(), items.end());
    }
    for (const auto& i : all) {
      if (!present(i.host)) continue;  // removed with an earlier folder of the list
      int r = removeTree(i.host);
      if (r) return r;
    }
    return 0;
  }

  if (op->wFunc != FO_COPY && op->wFunc != FO_MOVE && op->wFunc != FO_RENAME)
    return static_cast<int>(ERROR_INVALID_PARAMETER);
  const std::vector<std::wstring> dests = splitList(op->pTo);
  if (dests.empty()) return static_cast<int>(ERROR_INVALID_PARAMETER);
  const bool multiDest = op->fFlags & FOF_MULTIDESTFILES;
  if (multiDest && dests.size() < sources.size()) return static_cast<int>(ERROR_INVALID_PARAMETER);
  const bool renameOnCollision = op->fFlags & FOF_RENAMEONCOLLISION;

  for (std::size_t i = 0; i < sources.size(); ++i) {
    const std::wstring& destText = multiDest ? dests[i] : dests[0];
    bool wildcard = false;
    std::vector<Source> items;
    int r = expand(sources[i], filesOnly, items, wildcard);
    if (r) return r;
    if (items.empty()) return static_cast<int>(ERROR_FILE_NOT_FOUND);
    auto destHost = fs::ToHostPath(trimSeparators(destText));
    if (!destHost) return static_cast<int>(ERROR_BAD_NETPATH);

    if (op->wFunc == FO_RENAME) {
      if (wildcard || items.size() != 1) return DE_INVALIDFILES;
      if (isProtectedRoot(items[0].host)) return DE_ROOTDIR;
      if (present(*destHost)) return static_cast<int>(ERROR_ALREADY_EXISTS);
      if (::rename(items[0].host.c_str(), destHost->c_str()) != 0) return errnoError(errno);
      continue;
    }

    std::error_code ec;
    if (!onExistingDrive(*destHost)) return static_cast<int>(ERROR_PATH_NOT_FOUND);
    const bool intoFolder = wildcard || (sources.size() > 1 && !multiDest) || sfs::is_directory(*destHost, ec);
    if (intoFolder) {
      struct stat dst {};
      if (present(*destHost, &dst) && !S_ISDIR(dst.st_mode)) return DE_FLDDESTISFILE;
      sfs::create_directories(*destHost, ec);
      if (ec) return errorOf(ec);
    } else {
      sfs::create_directories(destHost->parent_path(), ec);
      if (ec) return errorOf(ec);
    }
    for (const auto& item : items) {
      sfs::path target = intoFolder ? childNoCase(*destHost, item.name) : *destHost;
      r = transfer(op->wFunc, item, target, renameOnCollision);
      if (r) return r;
    }
  }
  return 0;
}

int SHCreateDirectoryExW(HWND, const wchar_t* path, SECURITY_ATTRIBUTES*) {
  if (!path || !*path) return static_cast<int>(ERROR_BAD_PATHNAME);
  std::wstring t(path);
  fs::WindowsPathParts parts = fs::ParseWindowsPath(t);
  if (!isHostText(t) && parts.kind != fs::PathKind::DriveAbsolute && parts.kind != fs::PathKind::Unc)
    return static_cast<int>(ERROR_BAD_PATHNAME);
  auto h = fs::ToHostPath(t);
  if (!h) return static_cast<int>(ERROR_BAD_NETPATH);
  struct stat st {};
  if (present(*h, &st)) {
    if (S_ISDIR(st.st_mode) || (S_ISLNK(st.st_mode) && sfs::is_directory(*h)))
      return static_cast<int>(ERROR_ALREADY_EXISTS);
    return static_cast<int>(ERROR_FILE_EXISTS);
  }
  if (!onExistingDrive(*h)) return static_cast<int>(ERROR_PATH_NOT_FOUND);
  std::error_code ec;
  sfs::create_directories(*h, ec);
  if (ec) {
    if (ec.value() == ENOTDIR || ec.value() == EEXIST) return static_cast<int>(ERROR_PATH_NOT_FOUND);
    return errorOf(ec);
  }
  return 0;
}

}  // namespace platform
