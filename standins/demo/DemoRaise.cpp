// demo-raise: brings the running program's main window to the front of the machine, restored when
// it was minimised (mapped again where no window manager runs, de-iconified where one does), as a
// second start of the program does: CSingleExe::ActivateExisting with the program's own names.
// Unlike a second start it never takes the single-instance name, so a program that is still
// starting keeps it. scripts/run.sh runs it when it refuses a second demo on a machine.
//
//   SANDPIPER_MACHINE=<root> demo-raise
//
// Exit 0 when the window was found (it may still be coming up: the search lasts as long as the
// program's own) and asked to come forward; 1 when no window of the program is there.
#include <cstdio>

#include "Share/CSingleExe.h"
#include "app/ProgramInstance.h"

int main(int argc, char**) {
  if (argc != 1) {
    std::fprintf(stderr, "usage: SANDPIPER_MACHINE=<root> demo-raise\n");
    return 2;
  }
  CSingleExe instance;
  NameProgramInstance(instance);
  if (!instance.ActivateExisting()) {
    std::fprintf(stderr, "demo-raise: no window of the program on this machine\n");
    return 1;
  }
  return 0;
}
