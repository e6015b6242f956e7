#pragma once
// What an extracted mount folder held when it was mounted, so that the commit sends
// wimlib-imagex only what changed since.
//
// A state lists every entry below the folder (never following a link) with its kind (file,
// folder, link, other), size, change and modification times, inode and, for a link, its text.
// A file or link that differs in any of these is changed; the change time covers writes,
// attribute changes and renames into place. Times come from the file system's clock, which
// may tick coarsely: the state is taken (`taken`, the change time of a file made in the folder
// after the walk) only once that clock has passed the tree's last change, so every later change
// moves an entry's change time. Should the clock not pass within two seconds, an entry whose
// change time is not before `taken` counts as changed at the commit in any case.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace dism_standin {

struct STreeEntry {
  char kind = 'o';  // 'f' file, 'd' folder, 'l' symbolic link, 'o' anything else
  std::uint64_t size = 0;
  std::int64_t modifiedNs = 0;
  std::int64_t changedNs = 0;
  std::uint64_t inode = 0;
  std::string target;  // a link's text
};

struct STreeState {
  std::int64_t takenNs = 0;
  std::map<std::string, STreeEntry> entries;  // by path below the folder, '/'-separated, no leading '/'
};

// The folder's entries now; nullopt when part of the tree cannot be read. `taken` is set by
// marking the folder's clock (a file made and removed in it); without it stays 0.
std::optional<STreeState> ReadTreeState(const std::filesystem::path& folder, bool markTaken);

bool SaveTreeState(const STreeState& state, const std::filesystem::path& file);
std::optional<STreeState> LoadTreeState(const std::filesystem::path& file);

// The wimlib-imagex update commands that turn an image holding `before` (below `folder`) into
// one holding `after`: deletions of what is gone or became another kind (the topmost such
// entry only), then additions of what is new, of another kind or changed (a new folder whole).
// Paths go between double quotes; nullopt when a name holds a double quote or a line end,
// which the command language cannot carry.
std::optional<std::string> ChangeCommands(const STreeState& before, const STreeState& after,
                                          const std::filesystem::path& folder);

}  // namespace dism_standin
