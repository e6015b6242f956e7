/*
 * Helpers for finding, activating and placing windows through the Win32 window API, plus small
 * text and machine queries. The waiting functions poll. WaitForWindow sleeps between lookups.
 * ActivateWindowAndWait spins until the window is in front, the cancel flag reads 1, or the time
 * runs out. Activation goes through ForceForegroundWindow, and the centering functions all end in
 * CenterWindowInRect.
 */
#include "Utility/WindowHelpers.h"

#include "Utility/TextConvert.h"
#include "platform/core/Clock.h"
#include "platform/core/Machine.h"
#include "platform/core/ThreadId.h"
#include "platform/net/ConnectedState.h"
#include "platform/window/Window.h"

namespace {

constexpr DWORD kFindRetryMs = 100;
constexpr int kTextChars = MAX_PATH;

}  // namespace

HWND FindWindowByName(const std::wstring& className, const std::wstring& title) {
  // An empty class name or title is passed as null, which matches any window.
  return platform::FindWindowW(className.empty() ? nullptr : className.c_str(), title.empty() ? nullptr : title.c_str());
}

HWND WaitForWindow(const std::wstring& className, const std::wstring& title, DWORD timeoutMs) {
  const DWORD start = platform::GetTickCount();
  for (;;) {
    if (HWND window = FindWindowByName(className, title)) return window;
    // Unsigned subtraction keeps the elapsed time correct across a tick-count wrap. A timeout of 0
    // allows only one lookup.
    if (static_cast<DWORD>(platform::GetTickCount() - start) >= timeoutMs) return nullptr;
    platform::Sleep(kFindRetryMs);
  }
}

bool FindAndActivateWindow(const std::wstring& className, const std::wstring& title, DWORD timeoutMs) {
  HWND window = WaitForWindow(className, title, timeoutMs);
  if (!window) return false;
  ForceForegroundWindow(window);
  return true;
}

int ForceForegroundWindow(HWND window) {
  platform::ShowWindow(window, SW_SHOW);
  if (platform::IsIconic(window) == 1) {
    // A minimized window is restored through its system command and then shown again.
    platform::SendMessageW(window, WM_SYSCOMMAND, SC_RESTORE, 0);
    platform::ShowWindow(window, SW_SHOW);
  }
  const DWORD foregroundThread = platform::GetWindowThreadProcessId(platform::GetForegroundWindow(), nullptr);
  const DWORD self = platform::GetCurrentThreadId();
  if (foregroundThread == self) return platform::SetForegroundWindow(window);
  // Attaching this thread's input to the foreground thread lets SetForegroundWindow take effect
  // from a thread that is not in front. The input is detached again afterwards.
  const BOOL attached = platform::AttachThreadInput(foregroundThread, self, TRUE);
  const BOOL result = platform::SetForegroundWindow(window);
  if (attached == 1) return platform::AttachThreadInput(foregroundThread, self, FALSE);
  return result;
}

int BringWindowToTopEx(HWND window, HWND insertAfter) {
  ForceForegroundWindow(window);
  return platform::SetWindowPos(window, insertAfter, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

bool ActivateWindowAndWait(HWND window, HWND insertAfter, DWORD timeoutMs, const std::atomic<std::uint8_t>* cancel) {
  platform::ShowWindow(window, SW_RESTORE);
  platform::ShowWindow(window, SW_SHOW);
  ForceForegroundWindow(window);
  platform::SetWindowPos(window, insertAfter, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  // A zero timeout checks once, without waiting.
  if (timeoutMs == 0) return platform::GetForegroundWindow() == window;
  const DWORD start = platform::GetTickCount();
  // The loop does not sleep between checks.
  for (;;) {
    if (platform::GetForegroundWindow() == window) return true;
    if (cancel && cancel->load() == 1) return false;
    if (static_cast<DWORD>(platform::GetTickCount() - start) >= timeoutMs) return false;
  }
}

void MinimizeAndHideWindow(HWND window) {
  platform::ShowWindow(window, SW_MINIMIZE);
  platform::ShowWindow(window, SW_HIDE);
}

HWND SetWindowParent(HWND child, HWND parent) { return platform::SetParent(child, parent); }

void ReparentWindow(HWND child, HWND parent) {
  if (platform::GetParent(child) != parent) platform::SetParent(child, parent);
}

bool CenterWindowInRect(HWND window, const RECT& rect, bool asynchronous, bool force) {
  RECT current{};
  platform::GetWindowRect(window, &current);
  const std::int32_t w = current.right - current.left;
  const std::int32_t h = current.bottom - current.top;
  // For example, a rectangle of 0,0,1920,1080 and an 800 by 600 window give x = 0 - 400 + 960 =
  // 560 and y = 0 - 300 + 540 = 240.
  const std::int32_t x = rect.left - w / 2 + (rect.right - rect.left) / 2;
  const std::int32_t y = rect.top - h / 2 + (rect.bottom - rect.top) / 2;
  // Without force, a window already at that spot is left alone, and false reports that nothing
  // moved.
  if (!force && current.left == x && current.top == y) return false;
  // SWP_ASYNCWINDOWPOS lets the call return without waiting for the thread that owns the window.
  if (asynchronous)
    platform::SetWindowPos(window, nullptr, x, y, w, h, SWP_ASYNCWINDOWPOS | SWP_NOSIZE);
  else
    platform::MoveWindow(window, x, y, w, h, TRUE);
  return true;
}

bool CenterWindowInWorkArea(HWND window, bool asynchronous, bool force) {
  // With MONITOR_DEFAULTTONULL, a window that is on no monitor gives false rather than using the
  // nearest monitor. rcWork leaves out the taskbar area.
  HMONITOR monitor = platform::MonitorFromWindow(window, MONITOR_DEFAULTTONULL);
  if (!monitor) return false;
  MONITORINFO info{};
  info.cbSize = sizeof info;
  platform::GetMonitorInfoW(monitor, &info);
  return CenterWindowInRect(window, info.rcWork, asynchronous, force);
}

bool CenterWindowOver(HWND window, HWND reference, bool asynchronous, bool force) {
  RECT rect{};
  platform::GetWindowRect(reference, &rect);
  return CenterWindowInRect(window, rect, asynchronous, force);
}

std::wstring GetWindowClassName(HWND window) {
  if (!window) return {};
  wchar_t buffer[kTextChars] = {};
  platform::GetClassNameW(window, buffer, kTextChars);
  return buffer;
}

std::string GetWindowClassNameA(HWND window) { return WideByte2Acsi(GetWindowClassName(window)); }

std::wstring GetWindowTitle(HWND window) {
  if (!window) return {};
  wchar_t buffer[kTextChars] = {};
  platform::GetWindowTextW(window, buffer, kTextChars);
  return buffer;
}

std::string GetWindowTitleA(HWND window) { return WideByte2Acsi(GetWindowTitle(window)); }

std::wstring GetWindowTextTimeout(HWND window, DWORD timeoutMs) {
  wchar_t buffer[kTextChars];
  buffer[0] = L'\0';
  DWORD_PTR result = 0;
  // SMTO_BLOCK waits for the reply up to the timeout. A window that does not answer leaves the
  // text empty.
  platform::SendMessageTimeoutW(window, WM_GETTEXT, kTextChars, reinterpret_cast<LPARAM>(buffer), SMTO_BLOCK,
                                timeoutMs, &result);
  // The last unit is forced to null, so the buffer is always terminated.
  buffer[kTextChars - 1] = L'\0';
  return buffer;
}

std::wstring GetExceptionTextW(const std::exception& error) {
  std::wstring text;
  // what() is converted as ANSI text, and a failed conversion gives an empty string; the next
  // function reads it as UTF-8 instead.
  if (!Acsi2WideByte(error.what(), text, nullptr)) return {};
  return text;
}

std::wstring GetExceptionTextUtf8W(const std::exception& error) { return Utf8ToWide(error.what()); }

bool IsInternetConnected(DWORD* flags) {
  DWORD state = 0;
  const BOOL connected = platform::InternetGetConnectedState(&state, 0);
  // The state flags are written out even when there is no connection.
  if (flags) *flags = state;
  return connected != 0;
}

int IsWow64() {
  // Only a 32-bit build can run under WOW64; it does when the machine's Windows is 64-bit.
  if constexpr (sizeof(void*) != 4) {
    return 0;
  } else {
    // A missing Architecture value defaults to "x64", so it counts as running under WOW64.
    const std::wstring arch = platform::Machine::GetString(L"windows", L"Architecture", L"x64");
    return arch == L"x64" || arch == L"ARM64" ? 1 : 0;
  }
}
