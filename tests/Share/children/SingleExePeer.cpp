// A second instance for the single-instance tests:
//   single_exe_peer <mutex name> <window class> <window title>
// Runs the guard (find time-out 10 s) and prints "single=1" or "single=0"; exit code 0.
#include <cstdio>
#include <string>

#include "Share/CSingleExe.h"
#include "platform/codepage/CodePage.h"

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  auto wide = [](const char* text) { return platform::codepage::Utf8ToWideBytes(text); };
  CSingleExe guard(wide(argv[1]), wide(argv[2]), wide(argv[3]));
  guard.SetFindTimeout(10000);
  std::printf("single=%d\n", guard.IsSingle() ? 1 : 0);
  return 0;
}
