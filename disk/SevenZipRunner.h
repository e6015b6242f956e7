#pragma once
// The 7-Zip console program as a child process: the extraction runner that the USB make task
// unpacks the PE archive with (Run7zExtract, RunSevenZipExtract), the reading of 7-Zip's
// progress output (Parse7zProgressLine, Is7zSuccessLine), and Run7zCommand for the other 7-Zip
// commands the PE preparations run (extract one member, add a tree, list an image).
//
// The program is a Windows name or path ("7z.exe" by default, SevenZipSettings); the tool map
// says which host program runs for it (platform/process/ToolMap.h), so the child is never found
// through a search path of the program's own. Every path goes on the command line in quotes by
// the Windows rules (QuoteArgument), so the child's own split gives back exactly the path:
// a final backslash, a quote inside a name and a line far longer than 648 bytes included. Nothing
// is ever cut.
//
// Waits: the caller's thread blocks, but never longer than SevenZipSettings::waitLimitMs on the
// process clock; a child that outlives it, or whose caller asks to stop (the `stop` test, polled
// every 200 ms), is ended, and the result is then ERROR_TIMEOUT or ERROR_CANCELLED. A child that
// cannot be started gives the start's error code (never 0). Otherwise the child's exit code is
// the result: 0 = success.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/WinTypes.h"

struct SevenZipSettings {
  // The program to start: a bare name, mapped by the tool map.
  std::wstring program = L"7z.exe";
  // The longest any one 7-Zip child may run.
  DWORD waitLimitMs = 60 * 60 * 1000;

  // The process-wide record (set up at load; tests may change it).
  static SevenZipSettings& Instance();
};

// Takes a percent; answers true to go on reading. May be empty.
using SevenZipProgressSink = std::function<bool(int percent)>;
// Asked while a child runs; true ends the child (a cancelled task). May be empty.
using SevenZipStopTest = std::function<bool()>;

// "x" of the archive into the folder with progress on (-bsp1) and every question answered yes
// (-y), then the extra text as it is (no blank put in front of it). The sink gets every percent
// read; its false stops the reading but not the child, whose end is still awaited. The reading
// ends at "Everything is Ok"; output of a child that ended before it was read is still passed
// on once (so a quick child's closing 100 is not lost).
std::int32_t Run7zExtract(const std::wstring& archive, const std::wstring& folder, const std::wstring& extra,
                          const SevenZipProgressSink& sink, const SevenZipStopTest& stop = {});
std::int32_t RunSevenZipExtract(const std::wstring& archive, const std::wstring& folder,
                                const SevenZipProgressSink& sink, const SevenZipStopTest& stop = {});

// One piece of 7-Zip's output: 100 when it holds "Everything is Ok"; else the number in the three
// characters before its first '%' (the last two when the first is a blank); no call of the sink
// without a '%', with fewer than three characters before it, or without a number from 0 to 100
// there. The sink's answer, or true.
bool Parse7zProgressLine(std::string_view text, const SevenZipProgressSink& sink);
bool Is7zSuccessLine(std::string_view text);

// Any other 7-Zip command: the program (a Windows path or name, through the tool map) with the
// arguments, each quoted by the Windows rules. The child's whole output lands in `output` when
// given. Same waits and results as above.
std::int32_t Run7zCommand(const std::wstring& program, const std::vector<std::wstring>& arguments,
                          const SevenZipStopTest& stop = {}, std::string* output = nullptr);

// The command line Run7zExtract gives its child (after the program name).
std::wstring SevenZipExtractArguments(const std::wstring& archive, const std::wstring& folder,
                                      const std::wstring& extra);
