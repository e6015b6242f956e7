// The updater stand-in (QdUpdateEx.exe). It replaces nothing: it records the switches it was
// started with in "<machine root>/updater.log" (one line per switch, "key<TAB>value", the quotes
// taken off, after a first line "start"), then does what machine.ini [standins] updater= says:
//   accept   sends message 2024 with wParam 1 to /msghandle (the program should exit)
//   decline  sends 2024 with wParam 2
//   ask      sends 2024 with wParam 4 and records "due<TAB><answer>", then 2024 with wParam 3
//            (lParam 0: record now), then wParam 2
//   clear    sends 2024 with wParam 3 and lParam 1, then wParam 2
//   exit     (or nothing) ends without a verdict
// Each message sent is recorded as "sent<TAB><wParam><TAB><result>", and a last line "end" just
// before it exits. Exit code:
// [standins] QdUpdateEx.exit= (0).
#include <cstdint>
#include <cstdlib>
#include <cwctype>
#include <fstream>
#include <map>
#include <string>

#include "platform/codepage/CodePage.h"
#include "platform/core/Machine.h"
#include "platform/window/Window.h"
#include "standins/tools/RecordCall.h"

namespace {

constexpr UINT kUpdaterMessage = 2024;

void Line(const std::string& text) {
  std::ofstream log(platform::Machine::Root() / "updater.log", std::ios::app | std::ios::binary);
  log << text << "\n";
}

std::string Utf8(const std::wstring& text) { return platform::codepage::WideToUtf8Bytes(text); }

LRESULT Send(HWND target, WPARAM wParam, LPARAM lParam) {
  const LRESULT result = platform::SendMessageW(target, kUpdaterMessage, wParam, lParam);
  Line("sent\t" + std::to_string(wParam) + "\t" + std::to_string(result));
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  // Each argument is one switch, /key=value (the value's quotes already taken off when the
  // command line was split; any left are removed here).
  std::map<std::wstring, std::wstring> switches;
  for (int i = 1; i < argc; ++i) {
    const std::wstring arg = platform::codepage::Utf8ToWideBytes(argv[i]);
    const std::size_t eq = arg.find(L'=');
    if (eq == std::wstring::npos) continue;
    std::wstring value = arg.substr(eq + 1);
    if (value.size() >= 2 && value.front() == L'"' && value.back() == L'"') value = value.substr(1, value.size() - 2);
    std::wstring key = arg.substr(0, eq);
    for (wchar_t& c : key) c = static_cast<wchar_t>(std::towlower(c));
    switches[key] = value;
  }
  Line("start");
  for (const wchar_t* key : {L"/appfile", L"/company", L"/curver", L"/force", L"/inipath", L"/msghandle", L"/olver",
                             L"/oversea", L"/ppid", L"/urlbasemain", L"/verinfo", L"/wndhandle"}) {
    Line(Utf8(key) + "\t" + Utf8(switches[key]));
  }
  const HWND target = reinterpret_cast<HWND>(
      static_cast<std::uintptr_t>(std::wcstoull(switches[L"/msghandle"].c_str(), nullptr, 16)));
  const std::wstring mode = platform::Machine::GetString(L"standins", L"updater");
  if (mode == L"accept") {
    Send(target, 1, 0);
  } else if (mode == L"decline") {
    Send(target, 2, 0);
  } else if (mode == L"ask") {
    const LRESULT due = Send(target, 4, 0);
    Line("due\t" + std::to_string(due));
    Send(target, 3, 0);
    Send(target, 2, 0);
  } else if (mode == L"clear") {
    Send(target, 3, 1);
    Send(target, 2, 0);
  }
  Line("end");
  return standin::ExitCodeFor("QdUpdateEx");
}
