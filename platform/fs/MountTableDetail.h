#pragma once
// The mount table as the drive map reads it (PathMap.cpp): one look at every letter.
#include <array>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/fs/MountTable.h"
#include "platform/fs/PathMap.h"

namespace platform::fs::detail {

struct DriveSlot {
  bool defined = false;          // the letter has a definition
  std::filesystem::path folder;  // where its files are (normalised; empty: none reachable)
  bool isVolume = false;         // the definition is a volume
  // The volume, in the process that defined it: its facts are asked of it when wanted (never
  // by a lookup). Otherwise `facts` are the ones recorded when the letter was given.
  std::shared_ptr<IMountedVolume> volume;
  std::optional<DriveFacts> facts;
};

struct DriveSnapshot {
  std::array<DriveSlot, 26> drives;  // A to Z
  const DriveSlot& operator[](wchar_t upperLetter) const { return drives[static_cast<std::size_t>(upperLetter - L'A')]; }
};

// Every letter's definition that counts, taken at once.
DriveSnapshot Snapshot();
// One letter's.
DriveSlot Slot(wchar_t upperLetter);
// The folder machine.ini gives a letter (upper case): its [drives] value; "drives/<L>" when it
// has none and that folder exists; empty otherwise (an empty value, no folder).
std::filesystem::path MachineIniFolder(wchar_t letter);

}  // namespace platform::fs::detail
