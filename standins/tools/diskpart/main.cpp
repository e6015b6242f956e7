// The diskpart stand-in: reads commands (CR LF) from its input until "exit" or the input ends,
// records each line as received in "<machine root>/diskpart.log" (one line each, UTF-8) and
// answers each with diskpart's reply and its "DISKPART> " prompt, after its banner. Nothing on
// the machine's disks changes.
//
// machine.ini [standins] diskpart.answers=N: after N answered lines it stops writing (it still
// reads and records), as a diskpart that hangs does; diskpart.exit= the exit code on "exit" (0).
#include <cctype>
#include <iostream>
#include <string>

#include "standins/tools/RecordCall.h"

namespace {

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool starts(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The last word of a command ("sel disk 1" -> "1").
std::string lastWord(const std::string& s) {
  const auto at = s.find_last_of(' ');
  return at == std::string::npos ? s : s.substr(at + 1);
}

std::wstring wide(const std::string& s) { return platform::codepage::Utf8ToWideBytes(s); }

std::wstring reply(const std::string& line) {
  const std::string c = lower(line);
  if (starts(c, "select volume") || starts(c, "sel vol"))
    return L"Volume " + wide(lastWord(line)) + L" is the selected volume.";
  if (starts(c, "select disk") || starts(c, "sel disk")) return L"Disk " + wide(lastWord(line)) + L" is now the selected disk.";
  if (starts(c, "select partition") || starts(c, "sel par"))
    return L"Partition " + wide(lastWord(line)) + L" is now the selected partition.";
  if (c == "active") return L"DiskPart marked the current partition as active.";
  if (starts(c, "del")) return L"DiskPart successfully deleted the selected partition.";
  if (starts(c, "create")) return L"DiskPart succeeded in creating the specified partition.";
  if (starts(c, "format")) return L"  100 percent completed\r\n\r\nDiskPart successfully formatted the volume.";
  if (starts(c, "assign")) return L"DiskPart successfully assigned the drive letter or mount point.";
  return L"The arguments specified for this command are not valid.";
}

}  // namespace

int main() {
  const long long answers = platform::Machine::GetInt(L"standins", L"diskpart.answers", -1);
  long long answered = 0;
  auto say = [&](const std::wstring& text) {
    if (answers >= 0 && answered >= answers) return;
    standin::Print(text);
  };
  say(L"\r\nMicrosoft DiskPart version 10.0.19041.964\r\n\r\nCopyright (C) Microsoft Corporation.\r\n"
      L"On computer: MINWINPC\r\n\r\nDISKPART> ");
  std::ofstream log(platform::Machine::Root() / "diskpart.log", std::ios::app | std::ios::binary);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    log << line << '\n';
    log.flush();
    if (lower(line) == "exit") {
      say(L"\r\nLeaving DiskPart...\r\n");
      return standin::ExitCodeFor("diskpart");
    }
    say(L"\r\n" + reply(line) + L"\r\n\r\nDISKPART> ");
    ++answered;
  }
  return standin::ExitCodeFor("diskpart");
}
