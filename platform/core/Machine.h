#pragma once
// The machine the program acts on. It is a folder (the machine root), named by the environment
// variable SANDPIPER_MACHINE; machine.ini in it holds what Linux cannot tell (drive map, disks,
// Windows facts, tool locations, the maker's addresses and keys, code pages, ...).
//
// machine.ini is UTF-8 text with [section] headers and key=value lines; ';' and '#' start a
// comment line; sections and keys are matched without regard to case.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class Machine {
 public:
  // The machine root. When SANDPIPER_MACHINE is unset a per-user folder under the system's
  // temporary folder is used (and created).
  static std::filesystem::path Root();

  // Forgets what was read: the next question reads SANDPIPER_MACHINE and machine.ini again
  // (tests call this after building a root). Nothing is read or created before then.
  static void Reload();

  // Typed settings from machine.ini.
  static std::optional<std::wstring> Find(const std::wstring& section, const std::wstring& key);
  static std::wstring GetString(const std::wstring& section, const std::wstring& key,
                                const std::wstring& defaultValue = L"");
  static std::int64_t GetInt(const std::wstring& section, const std::wstring& key, std::int64_t defaultValue);
  static bool GetBool(const std::wstring& section, const std::wstring& key, bool defaultValue);
  // A host path: absolute values are kept, relative ones are taken below the machine root.
  static std::filesystem::path GetPath(const std::wstring& section, const std::wstring& key,
                                       const std::filesystem::path& defaultValue = {});
  // What is wrong with [codepage] ansi= or oem=: a value that is not a code page number, or a
  // code page this machine cannot convert. Empty when both are usable. The program reports it at
  // start-up and stops: text in a code page that cannot be converted is never guessed at.
  static std::wstring CodePageError();

  // Keys of a section in file order (empty when there is no such section).
  static std::vector<std::wstring> Keys(const std::wstring& section);

  // Changes a value in memory and writes machine.ini back (used by tests and tools that keep
  // machine state, such as a drive letter assigned to a new volume).
  static void Set(const std::wstring& section, const std::wstring& key, const std::wstring& value);
  // Removes a key in memory and on disk; nothing happens when it is absent.
  static void Erase(const std::wstring& section, const std::wstring& key);
};

}  // namespace platform
