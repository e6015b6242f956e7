// The format.com stand-in: records its call in "<machine root>/format.log" and prints what
// "format <letter>: /fs:<fs> /q /y ..." prints for a quick format (no volume is touched).
// Exit code: [standins] format.exit= (0).
#include "standins/tools/RecordCall.h"

int main(int argc, char** argv) {
  const auto args = standin::RecordCall("format", argc, argv);
  std::wstring fs;
  for (const auto& a : args)
    if (a.size() > 4 && (a.compare(0, 4, "/fs:") == 0 || a.compare(0, 4, "/FS:") == 0))
      fs = platform::codepage::Utf8ToWideBytes(a.substr(4));
  standin::Print(L"The type of the file system is RAW.\r\nThe new file system is " + fs +
                 L".\r\nQuickFormatting 100%\r\nCreating file system structures.\r\nFormat complete.\r\n");
  return standin::ExitCodeFor("format");
}
