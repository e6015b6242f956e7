#include "app/ToolkitDemo.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "Share/Log.h"
#include "Utility/PathFileDisk.h"
#include "Utility/TextConvert.h"
#include "platform/fs/PathMap.h"
#include "platform/window/Window.h"
#include "toolkit/SApplication.h"
#include "toolkit/demo/SDemoWnd.h"
#include "toolkit/present/SX11Presenter.h"
#include "toolkit/render/RenderCairo.h"

using namespace SOUI;

int RunToolkitDemo(const std::wstring& snapshotPath, const std::wstring& display) {
  SAutoRefPtr<IRenderFactory> factory = CreateCairoRenderFactory();
  SApplication app(factory);
  auto package = MakeRef<SResProviderFiles>();
  std::wstring uiresWin = Utf8ToWide((GetExeDir() / "uires").string());
  std::string uires = platform::fs::ToHostPath(uiresWin).value_or(std::filesystem::path(WideToUtf8(uiresWin))).string();
  if (!package->Init(uires)) {
    LOG_ERROR(L"RunToolkitDemo,no resource package,{}", Utf8ToWide(uires));
    std::fprintf(stderr, "Sandpiper: no resource package in %s\n", uires.c_str());
    return 3;
  }
  app.LoadSystemNamedResource(package);
  app.AddResProvider(package, L"uidef:xml_init");
  SLayoutSize::SetDefUnit(LayoutUnit::dp);

  std::shared_ptr<SX11Presenter> presenter;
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
    SDemoMainWnd demo(true);
    HWND hwnd = demo.Create(nullptr, 0, 0);
    if (!hwnd) return 3;
    if (presenter) {
      // Centred on the X screen it is shown on.
      CSize screen = presenter->ScreenSize(), me = demo.GetWindowRect().Size();
      demo.SetWindowPos(nullptr, std::max(0, (screen.cx - me.cx) / 2), std::max(0, (screen.cy - me.cy) / 2), 0, 0,
                        SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    } else {
      demo.CenterWindow();
    }
    demo.ShowWindow(SW_SHOWNORMAL);
    platform::SetForegroundWindow(hwnd);
    if (!snapshotPath.empty()) {
      std::string path = WideToUtf8(snapshotPath);
      bool ok = demo.SnapshotToPng(path);
      std::printf("Sandpiper: demo snapshot %s %s\n", ok ? "written to" : "NOT written to", path.c_str());
      demo.DestroyWindow();
      code = ok ? 0 : 3;
    } else {
      LOG_INFO(L"RunToolkitDemo,shown on {}", display);
      code = app.Run(hwnd);
    }
  }
  if (presenter) presenter->Uninstall();
  return code;
}
