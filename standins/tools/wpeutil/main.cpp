// The wpeutil stand-in: records its call in "<machine root>/wpeutil.log" (nothing restarts).
// Exit code: [standins] wpeutil.exit= (0).
#include "standins/tools/RecordCall.h"

int main(int argc, char** argv) {
  standin::RecordCall("wpeutil", argc, argv);
  return standin::ExitCodeFor("wpeutil");
}
