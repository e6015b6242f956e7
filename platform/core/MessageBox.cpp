/*
 * Routes MessageBoxW through one replaceable service, held in a shared_ptr under a mutex. The
 * default service writes the box to the debug output and returns its default button, chosen from
 * the button group in the low four bits and from MB_DEFBUTTON2.
 */
#include "platform/core/MessageBox.h"

#include <mutex>

#include "platform/core/DebugOutput.h"

namespace platform {

namespace {
class DefaultService final : public IMessageBoxService {
 public:
  int Show(const MessageBoxRequest& r) override {
    std::wstring line = L"[MessageBox] " + r.caption + L": " + r.text + L"\n";
    OutputDebugStringW(line.c_str());
    bool second = (r.type & MB_DEFBUTTON2) != 0;
    // E.g. MB_YESNO|MB_DEFBUTTON2 gives IDNO; a third default button is never chosen, so
    // MB_YESNOCANCEL never answers IDCANCEL.
    switch (r.type & 0xF) {
      case MB_OKCANCEL: return second ? IDCANCEL : IDOK;
      case MB_ABORTRETRYIGNORE: return second ? IDRETRY : IDABORT;
      case MB_YESNOCANCEL:
      case MB_YESNO: return second ? IDNO : IDYES;
      case MB_RETRYCANCEL: return second ? IDCANCEL : IDRETRY;
      default: return IDOK;
    }
  }
};

std::mutex g_mutex;
std::shared_ptr<IMessageBoxService>& current() {
  // Never freed, so the service is still there during static destruction.
  static auto* s = new std::shared_ptr<IMessageBoxService>(std::make_shared<DefaultService>());
  return *s;
}
}  // namespace

std::shared_ptr<IMessageBoxService> SetMessageBoxService(std::shared_ptr<IMessageBoxService> service) {
  std::lock_guard lock(g_mutex);
  auto previous = current();
  current() = service ? std::move(service) : std::make_shared<DefaultService>();
  return previous;
}

int MessageBoxW(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type) {
  std::shared_ptr<IMessageBoxService> service;
  {
    std::lock_guard lock(g_mutex);
    // The service is copied out and called after unlocking, so a Show that installs another
    // service does not deadlock.
    service = current();
  }
  // Null text becomes empty and a null caption gets the fixed default caption.
  MessageBoxRequest r{owner, text ? text : L"", caption ? caption : L"错误", type};
  return service->Show(r);
}

}  // namespace platform
