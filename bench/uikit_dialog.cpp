// A masked dialog over a main window, off-screen: the time to open it (mask, dialog window,
// first frame) and end it again. Beside it, in the same run, the reference: the toolkit's own
// modal dialog over the same window with no mask, no stack and no tooltips of ours (the floor
// our additions sit on). Goal: under 20 ms per masked dialog.
//
// Usage: bench_uikit_dialog [rounds]. The resource package is the build's "uires".
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/core/LeakSuppressions.h"
#include "platform/window/Window.h"
#include "toolkit/SApplication.h"
#include "toolkit/render/RenderCairo.h"
#include "toolkit/res/SResProvider.h"
#include "toolkit/window/SHostDialog.h"
#include "uikit/SDlgBase.h"
#include "uikit/SDlgBaseWnd.h"
#include "uikit/SMgrTooltip.h"
#include "uikit/ThemeStyle.h"

using namespace SOUI;

extern "C" const char* __lsan_default_suppressions() { return platform::kFontLibraryLeaks; }
using Clock = std::chrono::steady_clock;

namespace {

const wchar_t* kDialog =
    L"<SOUI title='bench' width='360' height='200'><root colorBkgnd='#FFFFFF' layout='vbox' padding='16'>"
    L"<text size='-2,-2' weight='1' multiLines='1' text='这是一个模态对话框'/>"
    L"<button name='ok' id='1' size='90,32' text='确定'/></root></SOUI>";

class Factory : public TObjRefImpl<IToolTipFactory> {
 public:
  IToolTip* CreateToolTip(HWND host) override { return SMgrTooltip::WantsToolTip(host) ? new SMgrTooltip() : nullptr; }
  void DestroyToolTip(IToolTip* tip) override { delete tip; }
};

constexpr UINT kEndNow = WM_USER + 900;

// Ends itself from inside its own loop, once its first frame is out.
template <class Base>
class SelfEnding : public Base {
 public:
  SelfEnding() { this->SetLayoutXml(kDialog); }
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD id) override {
    if (msg == WM_INITDIALOG) platform::PostMessageW(hwnd, kEndNow, 0, 0);
    if (msg == kEndNow) {
      this->EndDialog(1);
      return TRUE;
    }
    return Base::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, id);
  }
};

template <class Base>
double OpenAndEnd(HWND parent) {
  auto t0 = Clock::now();
  SelfEnding<Base> dlg;
  INT_PTR code = dlg.DoModal(parent);
  auto t1 = Clock::now();
  if (code != 1) std::fprintf(stderr, "dialog ended with %ld\n", static_cast<long>(code));
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  char tmpl[] = "/tmp/sandpiper-bench-XXXXXX";
  std::filesystem::path machine = ::mkdtemp(tmpl);
  std::filesystem::create_directories(machine / "drives" / "C");
  std::ofstream(machine / "machine.ini") << "[drives]\nC=drives/C\n";
  ::setenv("SANDPIPER_MACHINE", machine.c_str(), 1);

  std::filesystem::path uires = std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "uires";
  SAutoRefPtr<IRenderFactory> factory = CreateCairoRenderFactory();
  SApplication app(factory);
  SAutoRefPtr<SResProviderFiles> package = MakeRef<SResProviderFiles>();
  if (!package->Init(uires)) {
    std::fprintf(stderr, "no resource package at %s\n", uires.c_str());
    return 1;
  }
  app.LoadSystemNamedResource(package);
  app.AddResProvider(package, L"uidef:xml_init");
  pugi::xml_document global;
  if (app.LoadXmlDocument(global, L"UIDEFGLOBAL:global_theme_style"))
    ApplyThemeStyle(global.document_element(), L"default", nullptr);
  SAutoRefPtr<Factory> tips = MakeRef<Factory>();
  app.SetToolTipFactory(tips);

  SDlgBaseWnd main;
  main.SetLayoutXml(L"<SOUI title='main' width='960' height='640'><root colorBkgnd='#F5F5F5'/></SOUI>");
  HWND mainH = main.Create(nullptr, WS_POPUP, 0, 100, 100, 960, 640);
  main.ShowWindow(SW_SHOWNORMAL);
  platform::SetForegroundWindow(mainH);

  std::vector<double> ours, reference;
  OpenAndEnd<SDlgBase>(mainH);  // warm the caches (fonts, layouts) for both
  OpenAndEnd<SHostDialog>(mainH);
  for (int i = 0; i < rounds; ++i) {
    ours.push_back(OpenAndEnd<SDlgBase>(mainH));
    reference.push_back(OpenAndEnd<SHostDialog>(mainH));
  }
  std::printf("masked dialog open+end, median of %d: ours (SDlgBase with mask) %.2f ms, "
              "reference (toolkit SHostDialog, no mask) %.2f ms; goal < 20 ms\n",
              rounds, Median(ours), Median(reference));
  main.DestroyWindow();
  app.SetToolTipFactory(nullptr);
  std::filesystem::remove_all(machine);
  return 0;
}
