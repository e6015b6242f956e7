#pragma once
// Window and process helpers of the general utility unit: finding, activating and placing
// top-level windows, reading a window's class and text, and the message text of a caught
// exception. Free functions without state; no function keeps or closes a window handle.
#include <atomic>
#include <cstdint>
#include <exception>
#include <string>

#include "platform/window/WindowTypes.h"

// Finding and activating windows.
// FindWindowW with null in place of an empty class name or title.
HWND FindWindowByName(const std::wstring& className, const std::wstring& title);
// Tries, then every 100 ms until found or the time-out has passed since the first attempt.
HWND WaitForWindow(const std::wstring& className, const std::wstring& title, DWORD timeoutMs);
bool FindAndActivateWindow(const std::wstring& className, const std::wstring& title, DWORD timeoutMs);
// Shows (restoring a minimised window) and makes the window the foreground window, joining the
// input of the foreground thread for the moment it takes.
int ForceForegroundWindow(HWND window);
int BringWindowToTopEx(HWND window, HWND insertAfter);
// Activates the window, then (time-out not 0) waits until it is the foreground window, the
// cancel flag becomes 1 or the time-out passes.
bool ActivateWindowAndWait(HWND window, HWND insertAfter, DWORD timeoutMs, const std::atomic<std::uint8_t>* cancel);
void MinimizeAndHideWindow(HWND window);

// Placing windows.
HWND SetWindowParent(HWND child, HWND parent);
void ReparentWindow(HWND child, HWND parent);
// false when the window already stands centred (unless force) or, for the work area, when the
// window is on no monitor.
bool CenterWindowInRect(HWND window, const RECT& rect, bool asynchronous, bool force);
bool CenterWindowInWorkArea(HWND window, bool asynchronous, bool force);
bool CenterWindowOver(HWND window, HWND reference, bool asynchronous, bool force);

// Reading windows (empty for a null window).
std::wstring GetWindowClassName(HWND window);
std::string GetWindowClassNameA(HWND window);
std::wstring GetWindowTitle(HWND window);
std::string GetWindowTitleA(HWND window);
// WM_GETTEXT sent with a time limit, so a hung window cannot hold the caller longer.
std::wstring GetWindowTextTimeout(HWND window, DWORD timeoutMs);

// Exceptions and process facts.
// The message read as ANSI text; empty when it cannot be converted.
std::wstring GetExceptionTextW(const std::exception& error);
// The message read as UTF-8.
std::wstring GetExceptionTextUtf8W(const std::exception& error);
bool IsInternetConnected(DWORD* flags);
// Whether this process is a 32-bit process on 64-bit Windows.
int IsWow64();
