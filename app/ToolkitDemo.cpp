/*
 * Runs one demo window on a toolkit application that is set up the way the program sets it up,
 * either interactively on an X display or as an off-screen PNG snapshot. RunToolkitDemo checks the
 * page name, loads the "uires" package beside the executable and connects a presenter only for
 * interactive runs. Then, inside one block, it installs the program's toolkit set-up, control ids
 * and global theme values before it builds the chosen window. ShowDemoHost carries the create,
 * position, show and run-or-snapshot steps shared by the toolkit demo and the parts demo; the main
 * page follows its own path.
 */
#include "app/ToolkitDemo.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "Share/AppTheme.h"
#include "Share/Log.h"
#include "Utility/PathFileDisk.h"
#include "Utility/TextConvert.h"
#include "platform/fs/PathMap.h"
#include "app/NameTables.h"
#include "app/PartsDemo.h"
#include "UI/MainDlg.h"
#include "app/SetupRoutines.h"
#include "app/ToolkitSetup.h"
#include "platform/window/Window.h"
#include "toolkit/SApplication.h"
#include "toolkit/demo/SDemoWnd.h"
#include "toolkit/present/SX11Presenter.h"
#include "toolkit/render/RenderCairo.h"

using namespace SOUI;

namespace {

// Opens the host, shows it (centred on the X screen when there is one) and runs it, or writes
// its snapshot. `snapshotMore` runs after the host's own snapshot.
template <class Host>
int ShowDemoHost(Host& demo, SApplication& app, SX11Presenter* presenter, const std::wstring& snapshotPath,
                 const std::wstring& display, const std::function<bool()>& snapshotMore = {}) {
  // When the host cannot be created, the result is 3.
  HWND hwnd = demo.Create(nullptr, 0, 0);
  if (!hwnd) return 3;
  if (presenter) {
    CSize screen = presenter->ScreenSize(), me = demo.GetWindowRect().Size();
    // The host is centred on the whole X screen by hand and clamped at 0; a 1920x1080 screen and
    // an 800x600 host give 560,240, and a host larger than the screen is placed at 0.
    demo.SetWindowPos(nullptr, std::max(0, (screen.cx - me.cx) / 2), std::max(0, (screen.cy - me.cy) / 2), 0, 0,
                      SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  } else {
    demo.CenterWindow();
  }
  demo.ShowWindow(SW_SHOWNORMAL);
  platform::SetForegroundWindow(hwnd);
  // An empty snapshot path means an interactive run: the message loop runs until the host closes,
  // and its result becomes the exit code.
  if (snapshotPath.empty()) {
    LOG_INFO(L"RunToolkitDemo,shown on {}", display);
    return app.Run(hwnd);
  }
  std::string path = WideToUtf8(snapshotPath);
  bool ok = demo.SnapshotToPng(path);
  std::printf("Sandpiper: demo snapshot %s %s\n", ok ? "written to" : "NOT written to", path.c_str());
  // The extra snapshot runs only after the host's own snapshot succeeded, and its failure also
  // turns the result into 3.
  if (ok && snapshotMore) ok = snapshotMore();
  demo.DestroyWindow();
  return ok ? 0 : 3;
}

}  // namespace

int RunToolkitDemo(const std::wstring& snapshotPath, const std::wstring& display, const std::wstring& page) {
  // An unknown page is refused before any toolkit object is made.
  if (!page.empty() && page != L"parts" && page != L"main") {
    std::fprintf(stderr, "Sandpiper: no demo page %s (known: /uidemo, /uidemo=parts, /uidemo=main)\n",
                 WideToUtf8(page).c_str());
    return 3;
  }
  SAutoRefPtr<IRenderFactory> factory = CreateCairoRenderFactory();
  SApplication app(factory);
  auto package = MakeRef<SResProviderFiles>();
  std::wstring uiresWin = Utf8ToWide((GetExeDir() / "uires").string());
  // The Windows-style path is mapped to the host file system; when there is no mapping, the UTF-8
  // form of the same path is used as it stands.
  std::string uires = platform::fs::ToHostPath(uiresWin).value_or(std::filesystem::path(WideToUtf8(uiresWin))).string();
  if (!package->Init(uires)) {
    LOG_ERROR(L"RunToolkitDemo,no resource package,{}", Utf8ToWide(uires));
    std::fprintf(stderr, "Sandpiper: no resource package in %s\n", uires.c_str());
    return 3;
  }
  app.LoadSystemNamedResource(package);
  // The one package serves both the system named resources and the UI definition "uidef:xml_init".
  app.AddResProvider(package, L"uidef:xml_init");

  std::shared_ptr<SX11Presenter> presenter;
  // Only an interactive run connects: /display wins over $DISPLAY. With neither, or when
  // connecting or installing fails, the result is 2.
  if (snapshotPath.empty()) {
    std::string name = WideToUtf8(display);
    if (name.empty() && std::getenv("DISPLAY")) name = std::getenv("DISPLAY");
    if (!name.empty()) presenter = SX11Presenter::Connect(name);
    if (!presenter || !presenter->Install()) {
      std::fprintf(stderr,
                   "Sandpiper: no display to show the demo on (set DISPLAY, run scripts/run.sh /uidemo, "
                   "or give /snapshot=<file.png>)\n");
      return 2;
    }
  }
  int code = 0;
  {
    // A snapshot run has no presenter, so the set-up installs no toolkit message box. The inner
    // block makes the set-up's destructor run before the presenter is uninstalled.
    ProgramToolkitSetup setup(app, presenter != nullptr);
    // The control names' ids, and the global skins, styles, colours and theme styles for the
    // program's theme (the mask's veil among them); a global resource that does not load is
    // skipped.
    RegisterNamedIds(app);
    ThemeValueLoaders themeValues;
    LoadThemeValues(themeValues, app, uires, GetAppTheme());
    if (page == L"parts") {
      CPartsDemoWnd demo(true);
      code = ShowDemoHost(demo, app, presenter.get(), snapshotPath, display, [&] {
        // The tip dialog as it shows over the window, then closed with OK.
        std::filesystem::path tipPath(WideToUtf8(snapshotPath));
        // Example: "out/demo.png" gives "out/demo-tip.png".
        tipPath.replace_filename(tipPath.stem().string() + "-tip" + tipPath.extension().string());
        bool ok = false;
        // The handler snapshots the dialog once it shows and closes it with OK, which lets the
        // modal OpenTip return. The extra step succeeds only when the picture was written and
        // OpenTip reports OK.
        demo.onTipShown = [&](SDlgTipChina& dlg) {
          ok = dlg.SnapshotToPng(tipPath.string());
          std::printf("Sandpiper: tip snapshot %s %s\n", ok ? "written to" : "NOT written to", tipPath.c_str());
          dlg.EndDialog(kTipResultOk);
        };
        return demo.OpenTip(false) == kTipResultOk && ok;
      });
    } else if (page == L"main") {
      // The main window as start-up makes it, shown as its start-up-finished message shows it
      // (the welcome reminder follows on its first timer).
      SHostWnd* main = CMainDlg::Instance();
      // A missing main window, or one without a live window, gives 3.
      if (!main || !main->IsWindow()) {
        code = 3;
      } else {
        // The message is sent synchronously, so the window is in its post-start-up state before it
        // runs or is drawn.
        main->SendMessage(main_window::kStartupFinished);
        if (snapshotPath.empty()) {
          code = app.Run(main->m_hWnd);
        } else {
          const std::string path = WideToUtf8(snapshotPath);
          const bool ok = main->SnapshotToPng(path);
          std::printf("Sandpiper: main window snapshot %s %s\n", ok ? "written to" : "NOT written to", path.c_str());
          code = ok ? 0 : 3;
        }
      }
      delete main;
    } else {
      SDemoMainWnd demo(true);
      code = ShowDemoHost(demo, app, presenter.get(), snapshotPath, display);
    }
  }
  if (presenter) presenter->Uninstall();
  return code;
}
