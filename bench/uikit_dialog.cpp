// A masked dialog over a main window, off-screen: the time to open it (mask, dialog window,
// first frame) and end it again. Beside it, in the same run and alternated, the reference: the
// toolkit's own modal dialog over the same window with no mask, no stack and no tooltips of ours
// (the floor our additions sit on), for two dialog sizes. Goal: under 20 ms per masked dialog.
// Then the file-system calls of one dialog of each kind: counted by strace (a second run of this
// program under `strace -f -e trace=%file`, between marks it leaves), and the window directory's
// own count of the files it wrote.
//
// Usage: bench_uikit_dialog [rounds]. The resource package is the build's "uires".
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/LeakSuppressions.h"
#include "platform/process/HostCommand.h"
#include "platform/window/Window.h"
#include "platform/window/WindowDirectory.h"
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

std::wstring DialogLayout(int width, int height) {
  return L"<SOUI title='bench' width='" + std::to_wstring(width) + L"' height='" + std::to_wstring(height) +
         L"'><root colorBkgnd='#FFFFFF' layout='vbox' padding='16'>"
         L"<text size='-2,-2' weight='1' multiLines='1' text='这是一个模态对话框'/>"
         L"<button name='ok' id='1' size='90,32' text='确定'/></root></SOUI>";
}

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
  explicit SelfEnding(const std::wstring& layout) { this->SetLayoutXml(layout); }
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
double OpenAndEnd(HWND parent, const std::wstring& layout) {
  auto t0 = Clock::now();
  SelfEnding<Base> dlg(layout);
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

// Leaves a mark in strace's record: a look for a file that is not there.
void Mark(const char* what) { ::access((std::string("/sandpiper-bench-mark-") + what).c_str(), F_OK); }

// The %file calls strace saw between two marks.
int CallsBetween(const std::string& trace, const char* from, const char* to) {
  std::istringstream in(trace);
  std::string line;
  int calls = 0;
  bool inside = false;
  for (; std::getline(in, line);) {
    if (line.find(std::string("sandpiper-bench-mark-") + from) != std::string::npos) {
      inside = true;
      continue;
    }
    if (line.find(std::string("sandpiper-bench-mark-") + to) != std::string::npos) break;
    if (inside && line.find('(') != std::string::npos && line.find("resumed>") == std::string::npos) ++calls;
  }
  return calls;
}

int main(int argc, char** argv) {
  const bool traced = argc > 1 && std::string(argv[1]) == "--traced";
  int rounds = argc > 1 && !traced ? std::max(1, std::atoi(argv[1])) : 30;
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

  const std::wstring small = DialogLayout(360, 200), large = DialogLayout(720, 480);
  OpenAndEnd<SDlgBase>(mainH, small);  // warm the caches (fonts, layouts) for both
  OpenAndEnd<SHostDialog>(mainH, small);
  if (traced) {
    // One dialog of each kind between marks, for the strace run.
    Mark("masked");
    OpenAndEnd<SDlgBase>(mainH, small);
    Mark("bare");
    OpenAndEnd<SHostDialog>(mainH, small);
    Mark("end");
    main.DestroyWindow();
    app.SetToolTipFactory(nullptr);
    std::filesystem::remove_all(machine);
    return 0;
  }
  for (const std::wstring* layout : {&small, &large}) {
    std::vector<double> ours, reference, ratio;
    const std::uint64_t writesBefore = platform::window_directory::FileWrites();
    for (int i = 0; i < rounds; ++i) {
      ours.push_back(OpenAndEnd<SDlgBase>(mainH, *layout));
      reference.push_back(OpenAndEnd<SHostDialog>(mainH, *layout));
      ratio.push_back(ours.back() / reference.back());
    }
    const std::uint64_t writes = platform::window_directory::FileWrites() - writesBefore;
    std::printf("%s dialog open+end, median of %d alternated: ours (SDlgBase with mask) %.2f ms, "
                "reference (toolkit SHostDialog, no mask) %.2f ms, median ratio %.2f; goal < 20 ms; "
                "window directory files written: %llu\n",
                layout == &small ? "360x200" : "720x480", rounds, Median(ours), Median(reference), Median(ratio),
                static_cast<unsigned long long>(writes));
  }
  main.DestroyWindow();
  app.SetToolTipFactory(nullptr);
  std::filesystem::remove_all(machine);

  // The file-system calls of one dialog of each kind, as strace counts them.
  const auto trace = std::filesystem::temp_directory_path() / ("sandpiper-bench-trace-" + std::to_string(::getpid()));
  platform::process::HostCommand command;
  command.argv = {"strace", "-f", "-qq", "-e", "trace=%file", "-o", trace.string(),
                  std::filesystem::canonical("/proc/self/exe").string(), "--traced"};
  command.timeoutMs = 120000;
  const auto result = platform::process::RunHostCommand(command);
  std::ifstream in(trace);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(trace);
  if (result.exitCode != 0 || text.empty()) {
    std::printf("file-system calls: strace did not run (exit %d)\n", result.exitCode);
    return 0;
  }
  std::printf("file-system calls (strace -f -e trace=%%file) of one dialog: ours (masked) %d, reference (bare) %d\n",
              CallsBetween(text, "masked", "bare"), CallsBetween(text, "bare", "end"));
  return 0;
}
