/*
 * Defines the process-wide values the program owns: the register page path, the web-dialog size
 * table with its lookup, and a GDI+ session and single-instance guard held at namespace scope and
 * reached through accessors.
 */
#include "app/ProcessConstants.h"

#include "platform/gdiplus/Gdiplus.h"

const std::wstring RegisterPagePath = L"Index/UserLogin/DoRegister?";

const std::map<int, WebDialogSize>& WebDialogSizeTable() {
  // A function-local static is built on the first call, so lookups made during other units' static
  // initialisation still find it filled.
  static const std::map<int, WebDialogSize> table = {
      {1, {400, 480}}, {2, {740, 550}}, {4, {460, 560}}, {5, {750, 470}}, {10, {568, 622}},
  };
  return table;
}

WebDialogSize WebDialogSizeOf(int kind) {
  const auto& table = WebDialogSizeTable();
  const auto found = table.find(kind);
  // Kind 3 is not in the table and gets 400 x 400; kind 10 gets 568 x 622.
  return found == table.end() ? WebDialogSize{400, 400} : found->second;
}

namespace {

class GdiplusSession {
 public:
  GdiplusSession() {
    Gdiplus::GdiplusStartupInput input;
    // On failure token_ goes back to 0, so the destructor skips shutdown.
    if (Gdiplus::GdiplusStartup(&token_, &input, nullptr) != Gdiplus::Ok) token_ = 0;
  }
  ~GdiplusSession() {
    if (token_) Gdiplus::GdiplusShutdown(token_);
  }
  GdiplusSession(const GdiplusSession&) = delete;
  GdiplusSession& operator=(const GdiplusSession&) = delete;
  ULONG_PTR Token() const { return token_; }

 private:
  ULONG_PTR token_ = 0;
};

// Made at load, before the guard: torn down after it at exit.
GdiplusSession gGdiplusSession;
CSingleExe gSingleInstanceGuard;

}  // namespace

CSingleExe& SingleInstanceGuard() { return gSingleInstanceGuard; }

ULONG_PTR GdiplusSessionToken() { return gGdiplusSession.Token(); }
