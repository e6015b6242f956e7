// A process that owns one top-level window, for tests of the cross-process window directory.
//   window_peer <class> <title>
// Creates the window minimised, prints "ready <handle in hex>" and runs a message loop until the
// window is closed. WM_COPYDATA is answered with the byte sum of the block plus 1000 times its
// size when it comes from another process, and 0 when the sender claims this process; a message
// WM_USER + 1 answers wParam + lParam; WM_GETTEXT is left to the default handling.
// Endings, for the tests of senders whose peer goes:
// - WM_USER + 2: ends at once (_exit 9) without answering and without any exit handler;
// - WM_USER + 3: prints "closing", waits for a line on its input, then exits normally (code 8);
//   its own last exit handler then prints "held" and waits until its input is closed;
// - WM_USER + 4: answers wParam * 2, posts a quit and ends (_exit 10) as soon as the message loop
//   sees it, before any exit handler could answer.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "platform/core/ThreadId.h"
#include "platform/window/Window.h"

using namespace platform;

namespace {

bool holdAtExit = false;

// Registered before the window system's own handlers, so it runs after them.
void HoldAtExit() {
  if (!holdAtExit) return;
  std::printf("held\n");
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
}

LRESULT PeerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COPYDATA: {
      if (GetMessageSenderProcessId() == GetCurrentProcessId()) return 0;
      auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
      LRESULT sum = 0;
      for (DWORD i = 0; i < cds->cbData; ++i) sum += static_cast<const unsigned char*>(cds->lpData)[i];
      return sum + 1000 * static_cast<LRESULT>(cds->cbData) + static_cast<LRESULT>(cds->dwData);
    }
    case WM_USER + 1:
      return static_cast<LRESULT>(wParam) + lParam;
    case WM_USER + 2:
      _exit(9);
    case WM_USER + 3: {
      holdAtExit = true;
      std::printf("closing\n");
      std::fflush(stdout);
      std::string line;
      std::getline(std::cin, line);
      std::exit(8);
    }
    case WM_USER + 4:
      PostQuitMessage(10);
      return static_cast<LRESULT>(wParam) * 2;
    case WM_DESTROY:
      PostQuitMessage(7);
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

std::wstring Widen(const char* text) {
  std::wstring out;
  for (const char* p = text; *p; ++p) out += static_cast<wchar_t>(static_cast<unsigned char>(*p));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::atexit(HoldAtExit);
  const std::wstring cls = Widen(argv[1]), title = Widen(argv[2]);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = PeerProc;
  wc.lpszClassName = cls.c_str();
  if (!RegisterClassExW(&wc)) return 3;
  HWND hwnd = CreateWindowExW(0, cls.c_str(), title.c_str(), WS_VISIBLE | WS_MINIMIZE, 10, 20, 300, 200, nullptr,
                              nullptr, nullptr, nullptr);
  if (!hwnd) return 4;
  std::printf("ready %llx\n", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(hwnd)));
  std::fflush(stdout);
  MSG msg;
  BOOL r;
  while ((r = GetMessageW(&msg, nullptr, 0, 0)) > 0) DispatchMessageW(&msg);
  if (r == 0 && msg.wParam == 10) _exit(10);
  return r == 0 ? static_cast<int>(msg.wParam) : 5;
}
