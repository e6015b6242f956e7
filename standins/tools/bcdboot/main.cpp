// The bcdboot stand-in: records its call in "<machine root>/bcdboot.log" and answers as bcdboot
// does when the boot files were made. Exit code: [standins] bcdboot.exit= (0).
#include "standins/tools/RecordCall.h"

int main(int argc, char** argv) {
  standin::RecordCall("bcdboot", argc, argv);
  standin::Print(L"Boot files successfully created.\r\n");
  return standin::ExitCodeFor("bcdboot");
}
