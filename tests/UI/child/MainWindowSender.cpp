// A process that sends one message to a window of another process, for the main window's tests
// of private messages from outside.
//   main_window_sender <window handle in hex> <message>
// Sends the message with a wParam that is no address of the receiver (0xDEAD0000) and lParam 0,
// waits at most ten seconds, prints "<handled 0|1> <result>" and ends.
#include <cstdio>
#include <cstdlib>

#include "platform/window/Window.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const auto target = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::strtoull(argv[1], nullptr, 16)));
  const auto message = static_cast<UINT>(std::strtoul(argv[2], nullptr, 10));
  DWORD_PTR result = 0;
  const LRESULT handled =
      platform::SendMessageTimeoutW(target, message, static_cast<WPARAM>(0xDEAD0000u), 0, SMTO_NORMAL, 10000, &result);
  std::printf("%d %llu\n", handled ? 1 : 0, static_cast<unsigned long long>(result));
  return 0;
}
