#pragma once
// The boot-menu manager's bcdedit runners: listing the boot manager's display order, reading an
// entry's description, deleting an entry. (The dialog over them comes next.)
#include <string>
#include <vector>

#include "platform/core/WinTypes.h"

// One boot-menu entry.
struct BcdMenuItem {
  std::string id;           // as bcdedit prints it, braces included (ANSI code page)
  std::string description;  // ANSI code page
  bool current = false;     // id is exactly "{current}"
};

namespace BcdEdit {

// "<first character of the Windows folder>:\Windows\System32\bcdedit.exe"; empty when the
// Windows folder cannot be read.
std::string ToolPath();

// Every wait for bcdedit is bounded: a tool that outlives the limit is ended and the runner
// throws std::runtime_error. Sets the limit (milliseconds) and returns the one in force before.
DWORD SetWaitLimit(DWORD milliseconds);

// The ids of the "displayorder" line and the blank-led lines after it, each the text from its
// first '{' to its first '}' (empty for a line without braces); empty without such a line.
std::vector<std::string> ParseDisplayOrder(const std::string& output);
// The value of the last "description" line (its text from the 25th character on, less one
// trailing CR); empty when there is none.
std::string ParseDescription(const std::string& output);
// Whether a text may be handed to bcdedit as an entry id: a braced GUID or a braced well-known
// name of letters ("{current}", "{bootmgr}", "{memdiag}", ...).
bool IsEntryId(const std::string& id);

// bcdedit without arguments; the display order's ids that are entry ids. No child or no output:
// empty.
std::vector<std::string> ListDisplayOrder();
// bcdedit /enum <id>: the entry's description. Throws std::invalid_argument for a text that is
// no entry id.
std::string GetDescription(const std::string& id);
// bcdedit /delete <id>. Throws std::invalid_argument for "{current}", "{bootmgr}" and anything
// that is not an entry id: the running system and the boot manager are never deleted.
void DeleteEntry(const std::string& id);

}  // namespace BcdEdit
