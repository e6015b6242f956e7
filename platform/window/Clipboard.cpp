/*
 * Holds the process's clipboard text in a never-destroyed optional behind one mutex; setting,
 * reading and emptying each take that mutex, and reading returns a copy.
 */
#include "platform/window/Clipboard.h"

#include <mutex>

namespace platform {

namespace {
std::mutex g_clipLock;
std::optional<std::wstring>& Content() {
  static auto* content = new std::optional<std::wstring>();
  return *content;
}
}  // namespace

void SetClipboardText(const std::wstring& text) {
  std::lock_guard<std::mutex> g(g_clipLock);
  Content() = text;
}

std::optional<std::wstring> GetClipboardText() {
  std::lock_guard<std::mutex> g(g_clipLock);
  return Content();
}

void EmptyClipboard() {
  std::lock_guard<std::mutex> g(g_clipLock);
  Content().reset();
}

}  // namespace platform
