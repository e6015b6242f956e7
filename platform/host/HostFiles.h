#pragma once
// The host's kernel facts: the one reader of /proc, /sys (block, net, power_supply, dmi, drm,
// cpufreq, ...) and /sys/firmware for the whole platform.
//
// A host path is written from the host's root: "/sys/class/net", "proc/cpuinfo" (the leading
// '/' is optional). machine.ini can put a fixture tree in place of the host's root:
//   [host]
//   root=host        ; relative to the machine root, or absolute; "/" (the real host) by default
// The tree mirrors the host's layout (<root>/sys/class/power_supply/BAT0/capacity, ...).
//
// Every read resolves its path inside the root the way the kernel would inside a chroot: links
// are followed, an absolute link target and ".." start again from the root, so a fixture tree
// can hold links as sysfs does and nothing outside it is ever read. Nothing is cached: every
// call looks at the files again (the root is taken from machine.ini on each call).
//
// The live process table of the program's own processes is not a machine fact and is never
// redirected: see ProcessTable.h.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::host {

// The folder that stands for the host's "/".
std::filesystem::path Root();

// The whole content of a file; nothing when it does not exist or cannot be read (sysfs answers
// some attributes with an error).
std::optional<std::string> ReadText(std::string_view hostPath);

// A one-line attribute: the first line without its line end and trailing blanks.
std::optional<std::string> ReadAttribute(std::string_view hostPath);

// An attribute that holds a decimal number (an optional sign, then digits only); nothing when
// the file is missing or holds anything else.
std::optional<std::int64_t> ReadNumber(std::string_view hostPath);

// The names in a folder (without "." and ".."), sorted by their bytes; nothing when the path
// is not a folder.
std::optional<std::vector<std::string>> ListFolder(std::string_view hostPath);

// The host path a path leads to once every link on the way (the last one included) is
// followed, e.g. "/sys/block/sdb" -> "/sys/devices/pci0000:00/0000:00:14.0/usb2/.../block/sdb";
// nothing when it leads nowhere (a missing component, a link loop).
std::optional<std::string> ResolveLink(std::string_view hostPath);

// What a link itself says, as written and without following it, e.g. "/sys/bus/pci/devices/
// 0000:00:1f.6/driver" -> "../../../bus/pci/drivers/e1000e" (readlink). The folders on the way
// are resolved inside the root as above; the link may lead nowhere. Nothing when the last
// component is not a link.
std::optional<std::string> ReadLink(std::string_view hostPath);

namespace detail {
// The readers above under a root given by the caller (the process table reads the live "/").
std::optional<std::string> ReadTextUnder(const std::filesystem::path& root, std::string_view hostPath);
std::optional<std::vector<std::string>> ListFolderUnder(const std::filesystem::path& root,
                                                        std::string_view hostPath);
}  // namespace detail

}  // namespace platform::host
