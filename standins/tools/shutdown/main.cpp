// The shutdown stand-in: records its call in "<machine root>/shutdown.log" (nothing restarts or
// powers off). Exit code: [standins] shutdown.exit= (0).
#include "standins/tools/RecordCall.h"

int main(int argc, char** argv) {
  standin::RecordCall("shutdown", argc, argv);
  return standin::ExitCodeFor("shutdown");
}
