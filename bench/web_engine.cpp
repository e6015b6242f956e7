// The stand-in web engine (node.dll): page loads per second from the loopback maker stand-in,
// beside `curl` fetching the same page (one process per fetch, as a browser's first request
// would), and one 960 x 600 paint of a page of boxes and text (goal < 5 ms), beside cairo
// filling the same rectangles with no text.
//
//   bench_web_engine [loads, default 200] [paints, default 50]
//
// The machine root is a fresh temporary folder, removed afterwards.
#include <cairo.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/core/LeakSuppressions.h"
#include "platform/core/Machine.h"
#include "platform/module/Module.h"
#include "platform/module/Wke.h"
#include "platform/process/HostCommand.h"
#include "platform/window/Window.h"
#include "standins/maker-api/MakerApiServer.h"

// Hands LeakSanitizer its default suppression list, so the leak report at exit leaves out the
// leaks named in platform::kFontLibraryLeaks.
extern "C" const char* __lsan_default_suppressions() { return platform::kFontLibraryLeaks; }

namespace {

// Holds one function pointer for each entry that WKE_ENTRY_POINTS lists, typed with that entry's
// result and parameters. Each starts out null until main looks it up in the loaded module.
struct Api {
#define BENCH_WKE_FIELD(name, result, params) result(*name) params = nullptr;
  WKE_ENTRY_POINTS(BENCH_WKE_FIELD)
#undef BENCH_WKE_FIELD
};

// Milliseconds since start on the steady clock, kept as a double so that paints under a
// millisecond still show.
double Ms(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Shared with OnFinish. The load loop clears g_finished before each load, and the callback sets it
// and stores in g_ok whether that load succeeded.
bool g_finished = false;
bool g_ok = false;
void OnFinish(wkeWebView, void*, const wkeString, wkeLoadingResult result, const wkeString) {
  g_finished = true;
  g_ok = result == WKE_LOADING_SUCCEEDED;
}

// Drains and dispatches the thread's messages until the finish callback fires, then returns true.
// It returns false once `seconds` pass without the callback. Between drains it waits at most 10 ms
// for new input, so the deadline is checked often without spinning.
bool Pump(int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!g_finished) {
    MSG msg;
    while (platform::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) platform::DispatchMessageW(&msg);
    // The callback can run during dispatch, and checking here skips one needless 10 ms wait.
    if (g_finished) break;
    if (std::chrono::steady_clock::now() > deadline) return false;
    platform::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return true;
}

// Places 40 boxes of 110 px on a 120 px grid, 8 to a row over 5 rows, filling the 960 x 600 view.
// Box 9, for example, lands at left 125 and top 125. Each box carries a text label, so the paint
// has glyphs to draw.
std::string PageOfBoxes() {
  std::string page = "<html><body style=\"width:960px;height:600px;background-color:#f5f5f5\">";
  for (int i = 0; i < 40; ++i) {
    const int x = (i % 8) * 120, y = (i / 8) * 120;
    page += "<div style=\"position:absolute;left:" + std::to_string(x + 5) + "px;top:" + std::to_string(y + 5) +
            "px;width:110px;height:110px;background-color:#2f80ed;color:#ffffff;font-size:14px\">box " +
            std::to_string(i) + " \xe4\xb8\xad\xe6\x96\x87</div>";
  }
  return page + "</body></html>";
}

}  // namespace

int main(int argc, char** argv) {
  const int loads = argc > 1 ? std::atoi(argv[1]) : 200;
  const int paints = argc > 2 ? std::atoi(argv[2]) : 50;
  if (loads <= 0 || paints <= 0) {
    std::fprintf(stderr, "usage: bench_web_engine [loads] [paints]\n");
    return 2;
  }
  // The process id in the folder name keeps two runs at once from sharing a machine root.
  const auto root = std::filesystem::temp_directory_path() / ("sandpiper-bench-web-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root);
  ::setenv("SANDPIPER_MACHINE", root.c_str(), 1);
  const std::string page = PageOfBoxes();
  makerapi::CMakerApiServer server;
  // Every request gets the same page, so each load and each fetch moves identical bytes.
  server.Route("GET", "/page", [&](const makerapi::SApiRequest&, makerapi::SApiReply& reply) { reply.body = page; });
  server.Start();
  // Points AppServerUrl at the loopback server before Reload, so the machine settings name this
  // server.
  std::FILE* ini = std::fopen((root / "machine.ini").c_str(), "w");
  std::fprintf(ini, "[maker]\nAppServerUrl=%s/\n", server.BaseUrl().c_str());
  std::fclose(ini);
  platform::Machine::Reload();

  HMODULE module = platform::LoadLibraryW(L"node.dll");
  if (!module) {
    std::fprintf(stderr, "node.dll not found\n");
    return 1;
  }
  Api api;
// Looks up each entry by its own name in node.dll and casts the address to that field's pointer
// type.
#define BENCH_WKE_RESOLVE(name, result, params) \
  api.name = reinterpret_cast<result(*) params>(platform::GetProcAddress(module, #name));
  WKE_ENTRY_POINTS(BENCH_WKE_RESOLVE)
#undef BENCH_WKE_RESOLVE
  api.wkeInitializeEx(nullptr);
  wkeWebView view = api.wkeCreateWebView();
  api.wkeOnLoadingFinish(view, &OnFinish, nullptr);
  api.wkeResize(view, 960, 600);

  const std::string url = server.BaseUrl() + "/page";
  const std::wstring wideUrl(url.begin(), url.end());
  int failed = 0;
  // Each load waits for its finish callback (up to 30 s) before the next one starts, so the total
  // is serial load time. A timeout or a failed result adds to failed, and the loop goes on.
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < loads; ++i) {
    g_finished = false;
    api.wkeLoadURLW(view, wideUrl.c_str());
    if (!Pump(30) || !g_ok) ++failed;
  }
  const double oursMs = Ms(start);
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < loads; ++i) {
    platform::process::HostCommand curl;
    // With -f an HTTP error fails the command, and --noproxy * keeps the loopback fetch away from
    // any proxy set in the environment.
    curl.argv = {"curl", "-q", "-s", "-f", "--noproxy", "*", "-o", "/dev/null", url};
    if (!platform::process::RunHostCommand(curl).Succeeded()) ++failed;
  }
  const double curlMs = Ms(start);
  std::printf("loads: %d pages of %zu bytes\n", loads, page.size());
  std::printf("  node.dll  %8.1f loads/s (load, parse, scripts, paint)\n", loads * 1000.0 / oursMs);
  std::printf("  curl      %8.1f fetches/s (fetch only, a process each)\n", loads * 1000.0 / curlMs);

  // Paints: a resize renders the page again at the new size.
  double best = 1e9;
  for (int i = 0; i < paints; ++i) {
    api.wkeResize(view, 960, 601 + (i % 2));
    start = std::chrono::steady_clock::now();
    api.wkeResize(view, 960, 600);
    best = std::min(best, Ms(start));
  }
  double reference = 1e9;
  // The reference times the surface allocation, the background fill and all 40 rectangles filled
  // as one path, then teardown, and keeps the fastest round.
  for (int i = 0; i < paints; ++i) {
    start = std::chrono::steady_clock::now();
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 960, 600);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0.96, 0.96, 0.96);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.18, 0.5, 0.93);
    for (int b = 0; b < 40; ++b) cairo_rectangle(cr, (b % 8) * 120 + 5, (b / 8) * 120 + 5, 110, 110);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    reference = std::min(reference, Ms(start));
  }
  std::printf("paint 960 x 600, 40 boxes with text (goal < 5 ms), best of %d:\n", paints);
  std::printf("  node.dll  %8.2f ms\n", best);
  std::printf("  cairo     %8.2f ms (the same boxes, no text)\n", reference);

  api.wkeDestroyWebView(view);
  api.wkeShutdown();
  server.Stop();
  std::filesystem::remove_all(root);
  // Failures from both the engine loads and the curl fetches are summed here.
  if (failed) std::fprintf(stderr, "%d loads failed\n", failed);
  return failed ? 1 : 0;
}
