// node.dll, the stand-in web engine: every wke…/js… entry point of platform/module/Wke.h.
//
// Pages are well-formed XHTML with absolutely placed boxes (Page.h), drawn with cairo and pango
// into a 32-bit premultiplied DIB section that wkeGetViewDC hands out; scripts run in a
// Duktape heap per page (Script.h). Loads run on one fetch worker (Fetch.h); every callback is
// made on the thread that initialised the engine, from a message-only window of the program's
// window system, never inside the call that started the load, in this order:
//   success: load-begin, load-end, URL changed, (the page's scripts), paint, finished (succeeded)
//   failure: load-begin, load-fail, finished (failed); a stopped load ends the same way.
// Each view keeps a script log (loads, console output, calls of bound natives with their JSON
// arguments and answers, wkeRunJSW texts), read by the test export wkeTestScriptLog and, when
// machine.ini [webengine] ScriptLog= names a file, appended to it.
#include <algorithm>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Fetch.h"
#include "Page.h"
#include "Script.h"
#include "platform/core/FoldCase.h"
#include "platform/core/Machine.h"
#include "platform/module/HostImports.h"
#include "platform/module/Wke.h"

// Gives each entry point C linkage and default symbol visibility, so the module exports it under
// its plain name.
#define WKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace webengine {
namespace {

// A private message number in the WM_APP range, posted to the dispatch window each time an event
// is queued so that the dispatcher drains the queue on the engine's thread.
constexpr UINT kDoorbell = WM_APP + 0x38;
constexpr wchar_t kWindowClass[] = L"WkeStandInDispatch";
// A view's script log keeps its last lines within both bounds; a longer line is cut.
constexpr std::size_t kMaxLogLines = 20000;
constexpr std::size_t kMaxLogBytes = 8u << 20;
// Longest line the log keeps, in UTF-16 units of the script text; Log cuts at this length and
// marks the cut.
constexpr std::size_t kMaxLogLineUnits = 8192;

// Encodes wide text as UTF-8, one wide unit per code point. Lone surrogate values and values above
// U+10FFFF become U+FFFD. For example, L'é' (0xE9) takes the two-byte form: 0xC0|3 = 0xC3, then
// 0x80|0x29 = 0xA9.
std::string Utf8(const std::wstring& text) {
  std::string out;
  for (wchar_t w : text) {
    char32_t c = static_cast<char32_t>(w);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) out += static_cast<char>(c);
    else if (c < 0x800) out += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    else if (c < 0x10000)
      out += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
              static_cast<char>(0x80 | (c & 0x3F))};
    else
      out += {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
              static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
  }
  return out;
}

// No limit is passed, so the whole text is converted.
std::wstring Wide(const std::string& utf8) { return ScriptTextToWide(utf8.data(), utf8.size(), SIZE_MAX); }

}  // namespace
}  // namespace webengine

// The object behind a wkeString. Callbacks get one built on the stack, so its text is only
// readable while the callback runs.
struct wkeStringObject {
  std::wstring text;
};

namespace webengine {
namespace {

enum class Kind { kUrl, kHtml, kFile };
enum class State { kIdle, kLoading, kSucceeded, kFailed };

struct ViewObject;

struct Event {
  ViewObject* view;
  std::uint64_t serial;  // the view's serial: a later view at the same address is not this one
  // The load number the event belongs to. Handle drops the event once the view has started another
  // load or a stop, since both raise the view's ticket.
  std::uint64_t ticket;
  // kStart and kResult carry a load through its steps, kStopped ends a stopped load, kNewView
  // carries a window.open URL, and kRepaint reports a resize.
  enum { kStart, kResult, kStopped, kNewView, kRepaint } what;
  FetchResult result;
  std::string url;
};

// One web view: the callbacks the program set, its view settings, the running or last load, the
// parsed page with its script heap, the bitmap it paints into, and its script log. As the
// IScriptHost, it answers its own script state.
struct ViewObject : IScriptHost {
  std::uint64_t serial = 0;
  wkeLoadUrlFailCallback onFail = nullptr;
  void* onFailParam = nullptr;
  wkeLoadingFinishCallback onFinish = nullptr;
  void* onFinishParam = nullptr;
  wkeCreateViewCallback onCreateView = nullptr;
  void* onCreateViewParam = nullptr;
  wkePaintUpdatedCallback onPaint = nullptr;
  void* onPaintParam = nullptr;
  wkeLoadUrlBeginCallback onBegin = nullptr;
  void* onBeginParam = nullptr;
  wkeLoadUrlEndCallback onEnd = nullptr;
  void* onEndParam = nullptr;
  wkeURLChangedCallback onUrlChanged = nullptr;
  void* onUrlChangedParam = nullptr;

  bool transparent = false;
  bool newWindows = true;
  unsigned background = 0xFFFFFFFFu;
  std::wstring cookiePath, storagePath;
  HWND handle = nullptr;
  std::map<std::string, std::string> debugConfig;

  // The running or last load.
  Kind kind = Kind::kUrl;
  std::string url;  // the load's URL (UTF-8); "about:blank" for HTML text
  std::wstring file;  // a file load's Windows path
  std::string html;
  std::uint64_t ticket = 0;
  // Shared with the fetch request of the running load. Setting it tells the worker to drop that
  // load, and each new load gets a fresh flag so that an older request cannot see the new one as
  // cancelled.
  std::shared_ptr<std::atomic<bool>> cancelled;
  State state = State::kIdle;
  // Decides NativesAllowed. StartLoad sets it per load: always for HTML text, for files only
  // inside the program's html folder, and for URLs only on a maker origin.
  bool trusted = false;

  Document document;
  std::unique_ptr<ScriptState> script;
  int width = 0, height = 0;
  HDC dc = nullptr;
  HBITMAP dib = nullptr;
  void* bits = nullptr;
  int dibWidth = 0, dibHeight = 0;
  // Box indices into document.boxes, or -1 for none; they are reset when a new document comes in.
  int hover = -1, pressed = -1;
  int caretBox = -1;  // the box last pressed
  bool focused = false;

  // Oldest line first; logBytes is the sum of the line sizes and is kept in step on each push and
  // pop.
  std::deque<std::string> log;
  std::size_t logBytes = 0;

  void Log(const std::string& line) override;
  wkeWebView View() override { return reinterpret_cast<wkeWebView>(this); }
  bool NativesAllowed() override { return trusted; }
  LocalStore& LocalStorage() override;
  void OpenWindow(const std::string& target) override;
  const Binding* FindBinding(const std::string& name) override;
};

// State shared by all views. It lives in one static and is used on the engine's thread, apart from
// the queue, which the fetch worker also feeds.
struct Engine {
  platform::HostImports imports{};
  bool bound = false;
  bool initialized = false;
  bool highDpi = false;
  HWND window = nullptr;
  // The live views. Every handle from the program is checked against this set before use.
  std::set<ViewObject*> views;
  // Owns each live view; a view enters and leaves this and views together.
  std::vector<std::unique_ptr<ViewObject>> owned;
  std::vector<std::unique_ptr<ViewObject>> graveyard;  // destroyed while a callback ran
  // Depth of the callbacks and dispatches in progress. While it is above zero, destroyed views go
  // to the graveyard instead of being freed, so code that still holds the pointer after a callback
  // can call Alive safely.
  int dispatching = 0;
  std::map<std::string, Binding> bindings;
  // Keyed by origin, so every view showing the same origin shares one store.
  std::map<std::string, LocalStore> storage;  // by origin
  std::unique_ptr<Fetcher> fetcher;
  // Guards queue only. The fetch worker posts results from its own thread.
  std::mutex queueLock;
  std::deque<Event> queue;
};

Engine& TheEngine() {
  static Engine engine;
  return engine;
}

// A handle is the view's address. It is looked up in the live set before anything reads through
// it, so a stale or foreign handle gives null.
ViewObject* Find(wkeWebView handle) {
  auto* view = reinterpret_cast<ViewObject*>(handle);
  return TheEngine().views.count(view) ? view : nullptr;
}

bool Alive(ViewObject* view) { return TheEngine().views.count(view) != 0; }

// Percent of the 96-DPI size. At 144 DPI, 144*100/96 = 150; without high-DPI support it is always
// 100.
int Scale() {
  if (!TheEngine().highDpi) return 100;
  return TheEngine().imports.getDeviceCaps(nullptr, LOGPIXELSX) * 100 / 96;
}

std::filesystem::path ScriptLogFile() { return platform::Machine::GetPath(L"webengine", L"ScriptLog"); }

// Adds one line to the view's log and, when machine.ini names a log file, appends it there too.
// The file setting is read again on each call.
void ViewObject::Log(const std::string& raw) {
  // Script texts come as UTF-16 in CESU-8: the log holds plain UTF-8.
  std::string line = Utf8(ScriptTextToWide(raw.data(), raw.size(), kMaxLogLineUnits));
  if (ScriptTextUnits(raw) > kMaxLogLineUnits) line += " ...(cut)";
  // Evicts the oldest lines until the new line fits both bounds. A single line larger than the
  // byte bound is still kept once the log is empty.
  while (!log.empty() && (log.size() >= kMaxLogLines || logBytes + line.size() > kMaxLogBytes)) {
    logBytes -= log.front().size();
    log.pop_front();
  }
  logBytes += line.size();
  log.push_back(line);
  const std::filesystem::path logFile = ScriptLogFile();
  if (logFile.empty()) return;
  // Each line is prefixed with the view's address, so the lines of several views can be told apart
  // in one file.
  std::ofstream out(logFile, std::ios::app | std::ios::binary);
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "view %p\t", static_cast<void*>(this));
  std::string clean = line;
  // Newlines are flattened only in the file copy, so each entry stays on one file line; the
  // in-memory log keeps them.
  for (char& c : clean)
    if (c == '\n' || c == '\r') c = ' ';
  out << prefix << clean << '\n';
}

// Only URL loads have an origin. HTML text, file pages and URLs without an origin all share the
// store named "local".
LocalStore& ViewObject::LocalStorage() {
  const std::string origin = kind == Kind::kUrl ? OriginOf(url) : std::string();
  return TheEngine().storage[origin.empty() ? "local" : origin];
}

const Binding* ViewObject::FindBinding(const std::string& name) {
  auto& bindings = TheEngine().bindings;
  auto it = bindings.find(name);
  return it == bindings.end() ? nullptr : &it->second;
}

// Queues an event under the lock, then rings the doorbell outside it. With no window yet, the
// event just waits in the queue.
void Post(Event event) {
  Engine& engine = TheEngine();
  {
    std::lock_guard lock(engine.queueLock);
    engine.queue.push_back(std::move(event));
  }
  if (engine.window) engine.imports.postMessage(engine.window, kDoorbell, 0, 0);
}

// Does not open anything now. The kNewView event asks the program's create-view callback later,
// from the dispatcher.
void ViewObject::OpenWindow(const std::string& target) {
  Log("open " + target);
  Post(Event{this, serial, ticket, Event::kNewView, {}, target});
}

// The origins of the maker's sites ([maker] *Url settings): the only hosts pages come from.
bool MakerOrigin(const std::string& origin) {
  // An empty origin never matches, even if some maker setting also yields an empty origin.
  if (origin.empty()) return false;
  for (const std::wstring& key : platform::Machine::Keys(L"maker")) {
    if (OriginOf(Utf8(platform::Machine::GetString(L"maker", key))) == origin) return true;
  }
  return false;
}

// The program's html folder, "<program folder>\html\" folded.
std::wstring HtmlFolder() {
  Engine& engine = TheEngine();
  // Without the import, the folder is empty and no file counts as inside it.
  if (!engine.imports.getModuleFileName) return std::wstring();
  wchar_t buffer[4096] = {};
  const DWORD length = engine.imports.getModuleFileName(nullptr, buffer, 4096);
  // The length is clamped to the buffer, since a truncated path can report the full buffer size.
  std::wstring path(buffer, std::min<DWORD>(length, 4095));
  const std::size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return std::wstring();
  // The returned folder is case-folded, so callers must fold the path they compare as well.
  return platform::FoldCase(path.substr(0, slash + 1) + L"html\\");
}

std::wstring NormaliseWindowsPath(std::wstring path) {
  std::replace(path.begin(), path.end(), L'/', L'\\');
  return path;
}

// True when the case-folded path, with its slashes turned to backslashes, starts with the html
// folder and has no "\..\" step. For example, "<folder>\html\a\..\..\x.exe" is refused.
bool InsideHtmlFolder(const std::wstring& file) {
  const std::wstring folder = HtmlFolder();
  const std::wstring path = platform::FoldCase(NormaliseWindowsPath(file));
  if (folder.empty() || path.rfind(folder, 0) != 0) return false;
  return path.find(L"\\..\\") == std::wstring::npos;
}

// Keeps a memory DC with a 32-bit DIB section of the view's size. Sizes below 1 become 1. The DIB
// is recreated only when the size changes.
void EnsureDib(ViewObject* view) {
  Engine& engine = TheEngine();
  const int w = std::max(1, view->width), h = std::max(1, view->height);
  // Already the right size: nothing to do.
  if (view->dc && view->dib && view->dibWidth == w && view->dibHeight == h) return;
  if (!view->dc) view->dc = engine.imports.createCompatibleDc(nullptr);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = w;
  // A negative height makes the DIB top-down, so row 0 of bits is the top of the page, matching
  // the stride Paint passes.
  info.bmiHeader.biHeight = -h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP dib = engine.imports.createDibSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!dib) return;
  // The new bitmap is selected before the old one is deleted, so the DC never holds a deleted
  // bitmap. If creation failed above, the old bitmap and its size stay.
  engine.imports.selectObject(view->dc, dib);
  if (view->dib) engine.imports.deleteObject(view->dib);
  view->dib = dib;
  view->bits = bits;
  view->dibWidth = w;
  view->dibHeight = h;
}

// Renders the current document into the DIB at the present scale; it makes no callback.
void Paint(ViewObject* view) {
  EnsureDib(view);
  if (!view->bits) return;
  const int w = std::max(1, view->width), h = std::max(1, view->height);
  // An opaque view forces alpha to 0xFF on its colour. A transparent one clears to 0, which is
  // fully transparent in premultiplied form.
  const std::uint32_t background = view->transparent ? 0u : (view->background | 0xFF000000u);
  Render(view->document, Scale(), background, static_cast<std::uint8_t*>(view->bits), w, h, w * 4);
}

// Fires a callback and tells whether the view survived it.
template <typename Fn>
bool Fire(ViewObject* view, Fn&& fn) {
  // The raised dispatch count keeps the view's memory in the graveyard if the callback destroys
  // it. That is what lets Alive(view) be asked afterwards.
  Engine& engine = TheEngine();
  ++engine.dispatching;
  fn();
  --engine.dispatching;
  return Alive(view);
}

// Sets the final state, logs it, and makes the finished callback with the URL and reason as wide
// strings. Both strings live only for the call.
void Finish(ViewObject* view, bool ok, wkeLoadingResult result, const std::string& reason) {
  wkeStringObject url{Wide(view->url)}, why{Wide(reason)};
  view->state = ok ? State::kSucceeded : State::kFailed;
  view->Log(std::string(ok ? "loaded " : "failed ") + view->url + (reason.empty() ? "" : " (" + reason + ")"));
  if (view->onFinish) Fire(view, [&] { view->onFinish(view->View(), view->onFinishParam, &url, result, &why); });
}

void Fail(ViewObject* view, const std::string& reason, wkeLoadingResult result) {
  // Copied before the callback, because the callback may start another load that changes the
  // view's ticket and URL.
  const std::uint64_t ticket = view->ticket;
  const std::string url = view->url;
  if (view->onFail && !Fire(view, [&] {
        view->onFail(view->View(), view->onFailParam, url.c_str(), reinterpret_cast<wkeNetJob>(ticket));
      }))
    return;
  if (view->ticket != ticket) return;  // the callback started another load
  Finish(view, false, result, reason);
}

// Replaces the view's script heap with a fresh one for the new document, then defines every bound
// native and runs the page's scripts in document order.
void BuildPage(ViewObject* view, const std::string& body, const std::vector<std::string>& externalScripts) {
  view->script.reset();
  ScriptLimits limits;
  // machine.ini may change the limits, clamped to 10–60000 ms per run and to 1 MiB–1 GiB of heap.
  limits.timeoutMs = static_cast<int>(std::clamp<std::int64_t>(
      platform::Machine::GetInt(L"webengine", L"ScriptTimeoutMs", 3000), 10, 60000));
  limits.heapBytes = static_cast<std::size_t>(std::clamp<std::int64_t>(
      platform::Machine::GetInt(L"webengine", L"ScriptHeapBytes", 64ll << 20), 1ll << 20, 1ll << 30));
  view->script = std::make_unique<ScriptState>(view, limits);
  if (!view->script->Ok()) return;
  // Natives bound later are added by Bind, so every bound name exists in every heap.
  for (const auto& [name, binding] : TheEngine().bindings) view->script->DefineNative(name);
  std::size_t external = 0;
  for (const Script& script : view->document.scripts) {
    // A script may destroy the view or replace its heap through a bound native, so this is checked
    // before each script.
    if (!Alive(view) || !view->script) return;
    if (script.src.empty()) {
      view->script->Run(script.source, "inline");
    } else {
      // External texts pair with src scripts by position: the nth script with a src takes the nth
      // fetched text. A missing or empty one is logged and skipped.
      const std::string text = external < externalScripts.size() ? externalScripts[external] : std::string();
      ++external;
      if (text.empty()) view->Log("script not loaded " + script.src);
      else view->script->Run(text, script.src.c_str());
    }
  }
  (void)body;
}

// Handles a fetched body. The callback order is load-end, document swap, URL changed, scripts,
// paint, finished. Each callback can destroy the view or start another load, so current() is
// checked after each one.
void OnResult(ViewObject* view, Event& event) {
  FetchResult& result = event.result;
  if (!result.ok) {
    Fail(view, result.error, WKE_LOADING_FAILED);
    return;
  }
  Document document;
  std::string error;
  // The page is parsed before load-end, so an ill-formed page fails without load-end being called.
  if (!ParseDocument(result.body, &document, &error)) {
    Fail(view, "not well-formed: " + error, WKE_LOADING_FAILED);
    return;
  }
  const std::uint64_t ticket = view->ticket;
  // Still this load: the view is alive and no newer load or stop has raised its ticket.
  const auto current = [&] { return Alive(view) && view->ticket == ticket; };
  if (view->onEnd && !Fire(view, [&] {
        view->onEnd(view->View(), view->onEndParam, view->url.c_str(), reinterpret_cast<wkeNetJob>(ticket),
                    result.body.data(), static_cast<int>(result.body.size()));
      }))
    return;
  if (!current()) return;
  // The new document replaces the old one only after load-end has passed.
  view->document = std::move(document);
  view->hover = view->pressed = -1;
  wkeStringObject url{Wide(view->url)};
  if (view->onUrlChanged &&
      !Fire(view, [&] { view->onUrlChanged(view->View(), view->onUrlChangedParam, &url); }))
    return;
  if (!current()) return;
  // Scripts run under a raised dispatch count, so a view destroyed by a page script stays in
  // memory until current() has been checked.
  ++TheEngine().dispatching;
  BuildPage(view, result.body, result.scripts);
  --TheEngine().dispatching;
  if (!current()) return;
  Paint(view);
  if (view->onPaint && !Fire(view, [&] {
        view->onPaint(view->View(), view->onPaintParam, view->dc, 0, 0, std::max(1, view->width),
                      std::max(1, view->height));
      }))
    return;
  if (!current()) return;
  Finish(view, true, WKE_LOADING_SUCCEEDED, std::string());
}

void StartLoad(ViewObject* view, Kind kind, std::string url, std::wstring file, std::string html);
void LoadUrl(ViewObject* view, const std::wstring& wideUrl);

// Makes the load-begin callback, then gets the body. HTML text and refused URLs come back as a
// posted kResult, so even they reach the program on a later dispatch. Files and maker URLs go to
// the fetch worker.
void OnStart(ViewObject* view, Event&) {
  Engine& engine = TheEngine();
  const std::uint64_t ticket = view->ticket;
  if (view->onBegin && !Fire(view, [&] {
        view->onBegin(view->View(), view->onBeginParam, view->url.c_str(), reinterpret_cast<wkeNetJob>(ticket));
      }))
    return;
  if (view->ticket != ticket) return;
  // HTML text needs no fetch; its body is the stored text.
  if (view->kind == Kind::kHtml) {
    FetchResult result;
    result.ok = true;
    result.body = view->html;
    Post(Event{view, view->serial, ticket, Event::kResult, std::move(result), {}});
    return;
  }
  // A URL off the maker origins fails with this reason and is never fetched.
  if (view->kind == Kind::kUrl && !MakerOrigin(OriginOf(view->url))) {
    FetchResult result;
    result.error = "not a maker host";
    Post(Event{view, view->serial, ticket, Event::kResult, std::move(result), {}});
    return;
  }
  FetchRequest request;
  if (view->kind == Kind::kUrl) {
    request.url = view->url;
    request.cookieJar = view->cookiePath;
  } else {
    request.file = view->file;
  }
  request.cancelled = view->cancelled;
  // Runs on the worker's thread, so it only posts. The serial and ticket are captured by value,
  // and Handle uses them to drop the result if the view or the load has changed by then.
  request.done = [view, serial = view->serial, ticket](FetchResult result) {
    Post(Event{view, serial, ticket, Event::kResult, std::move(result), {}});
  };
  engine.fetcher->Submit(std::move(request));
}

// Drops an event when its view is gone or is a newer view at the same address. Load events whose
// ticket is no longer current are ignored too.
void Handle(Event& event) {
  ViewObject* view = event.view;
  if (!Alive(view) || view->serial != event.serial) return;
  switch (event.what) {
    case Event::kStart:
      if (view->ticket == event.ticket) OnStart(view, event);
      break;
    case Event::kResult:
      // A result is also dropped once the load has left the loading state.
      if (view->ticket == event.ticket && view->state == State::kLoading) OnResult(view, event);
      break;
    case Event::kStopped:
      if (view->ticket == event.ticket) Fail(view, "stopped", WKE_LOADING_CANCELED);
      break;
    case Event::kNewView: {
      wkeWebView target = nullptr;
      wkeStringObject url{Wide(event.url)};
      wkeWindowFeatures features{0, 0, 0, 0};
      // The callback returns the view that should show the opened URL. A null or unknown view
      // drops the URL.
      if (view->onCreateView && !Fire(view, [&] {
            target = view->onCreateView(view->View(), view->onCreateViewParam, WKE_NAVIGATION_TYPE_OTHER, &url,
                                        &features);
          }))
        return;
      if (ViewObject* into = Find(target)) LoadUrl(into, Wide(event.url));
      break;
    }
    case Event::kRepaint:
      // A repaint posted before a later load started is skipped.
      if (view->ticket != event.ticket) break;
      Paint(view);
      if (view->onPaint)
        Fire(view, [&] {
          view->onPaint(view->View(), view->onPaintParam, view->dc, 0, 0, std::max(1, view->width),
                        std::max(1, view->height));
        });
      break;
  }
}

// Frees views destroyed during callbacks, but only once no callback or dispatch is on the stack.
void Bury() {
  Engine& engine = TheEngine();
  if (engine.dispatching == 0) engine.graveyard.clear();
}

// Window procedure of the dispatch window. On a doorbell, it handles queued events one at a time
// until the queue is empty, so one doorbell can handle many events and the later doorbells find
// nothing to do.
LRESULT DispatchProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Engine& engine = TheEngine();
  if (message != kDoorbell) return engine.imports.defWindowProc(window, message, wParam, lParam);
  for (;;) {
    Event event;
    {
      // Each event is taken under the lock but handled outside it, so callbacks and handlers can
      // post new events without blocking on the lock.
      std::lock_guard lock(engine.queueLock);
      if (engine.queue.empty()) break;
      event = std::move(engine.queue.front());
      engine.queue.pop_front();
    }
    ++engine.dispatching;
    Handle(event);
    --engine.dispatching;
    Bury();
  }
  return 0;
}

// Starts a load. It cancels the running fetch, raises the ticket so every event of the old load
// goes stale, records the load and its trust, and posts kStart so the first callback comes from
// the dispatcher, not from this call.
void StartLoad(ViewObject* view, Kind kind, std::string url, std::wstring file, std::string html) {
  if (view->cancelled) *view->cancelled = true;
  view->cancelled = std::make_shared<std::atomic<bool>>(false);
  ++view->ticket;
  view->kind = kind;
  view->url = std::move(url);
  view->file = std::move(file);
  view->html = std::move(html);
  view->state = State::kLoading;
  // Trust is decided again for each load, so a view keeps native access only while it shows a
  // trusted page.
  if (kind == Kind::kHtml) view->trusted = true;
  else if (kind == Kind::kFile) view->trusted = InsideHtmlFolder(view->file);
  else view->trusted = MakerOrigin(OriginOf(view->url));
  view->Log((kind == Kind::kHtml ? "load html " : kind == Kind::kFile ? "load file " : "load url ") + view->url);
  Post(Event{view, view->serial, view->ticket, Event::kStart, {}, {}});
}

// Turns each "%" followed by two hex digits into that byte and copies everything else unchanged.
// For example, "a%20b" gives "a b".
std::string PercentDecode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

void LoadUrl(ViewObject* view, const std::wstring& wideUrl) {
  if (wideUrl.empty()) return;
  std::string url = Utf8(wideUrl);
  std::string lower = url;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.rfind("file:///", 0) == 0) {
    StartLoad(view, Kind::kFile, url, NormaliseWindowsPath(Wide(PercentDecode(url.substr(8)))), {});
    return;
  }
  StartLoad(view, Kind::kUrl, url, {}, {});
}

std::string FileUrl(const std::wstring& file) {
  std::wstring path = file;
  std::replace(path.begin(), path.end(), L'\\', L'/');
  return "file:///" + Utf8(path);
}

}  // namespace
}  // namespace webengine

using namespace webengine;

// The caller's table must be at least the size this module knows; a shorter table is ignored and
// the engine stays unbound.
WKE_EXPORT void SandpiperBindHostImports(const platform::HostImports* imports) {
  Engine& engine = TheEngine();
  if (!imports || imports->size < sizeof(platform::HostImports)) return;
  engine.imports = *imports;
  engine.bound = true;
}

WKE_EXPORT void wkeInitializeEx(const wkeSettings*) {
  Engine& engine = TheEngine();
  // Runs once, and only after the host imports are bound.
  if (engine.initialized || !engine.bound) return;
  platform::Machine::Reload();  // this module's own reader of machine.ini
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &DispatchProc;
  wc.lpszClassName = kWindowClass;
  engine.imports.registerClassEx(&wc);
  // HWND_MESSAGE makes the window message-only: it exists just to receive the doorbell on this
  // thread.
  engine.window = engine.imports.createWindowEx(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                                nullptr);
  // Without the window the engine stays uninitialised and creates no fetcher.
  if (!engine.window) return;
  engine.fetcher = std::make_unique<Fetcher>();
  engine.initialized = true;
}

WKE_EXPORT void wkeEnableHighDPISupport() { TheEngine().highDpi = true; }

WKE_EXPORT void wkeShutdown() {
  Engine& engine = TheEngine();
  if (!engine.initialized) return;
  // Flags every running fetch first, so the worker stops early before it is joined below.
  for (ViewObject* view : engine.views)
    if (view->cancelled) *view->cancelled = true;
  engine.fetcher.reset();  // joins the worker; its last results go to the queue
  for (auto& view : engine.owned) {
    if (view->dc) engine.imports.deleteDc(view->dc);
    if (view->dib) engine.imports.deleteObject(view->dib);
  }
  engine.views.clear();
  engine.owned.clear();
  // Views destroyed inside a callback that is still running stay in the graveyard.
  if (engine.dispatching == 0) engine.graveyard.clear();
  {
    std::lock_guard lock(engine.queueLock);
    // Results the worker posted while it was being joined are discarded here.
    engine.queue.clear();
  }
  engine.imports.destroyWindow(engine.window);
  engine.window = nullptr;
  engine.bindings.clear();
  engine.storage.clear();
  engine.initialized = false;
  engine.highDpi = false;
}

WKE_EXPORT wkeWebView wkeCreateWebView() {
  Engine& engine = TheEngine();
  if (!engine.initialized) return nullptr;
  // Serials count up from 1 and are never reused, even after a shutdown, so an event for a
  // destroyed view cannot match a new view at the same address.
  static std::uint64_t serials = 0;
  auto view = std::make_unique<ViewObject>();
  view->serial = ++serials;
  ViewObject* raw = view.get();
  engine.owned.push_back(std::move(view));
  engine.views.insert(raw);
  return raw->View();
}

WKE_EXPORT void wkeDestroyWebView(wkeWebView handle) {
  Engine& engine = TheEngine();
  ViewObject* view = Find(handle);
  if (!view) return;
  if (view->cancelled) *view->cancelled = true;
  // Taken out of the live set first, so Find and Alive fail for it from now on.
  engine.views.erase(view);
  // Events still queued for it are dropped when they come up (the view is not alive).
  auto it = std::find_if(engine.owned.begin(), engine.owned.end(), [view](const auto& v) { return v.get() == view; });
  // Always found, since views and owned change together, and Find succeeded above.
  std::unique_ptr<ViewObject> owned = std::move(*it);
  engine.owned.erase(it);
  owned->script.reset();
  if (owned->dc) engine.imports.deleteDc(owned->dc);
  if (owned->dib) engine.imports.deleteObject(owned->dib);
  owned->dc = nullptr;
  owned->dib = nullptr;
  // Inside a callback the object moves to the graveyard so that the caller's pointer stays valid.
  // Otherwise it is freed when this function returns.
  if (engine.dispatching) engine.graveyard.push_back(std::move(owned));
}

// Declares view from the handle and returns result for a handle that is not a live view.
#define VIEW_OR_RETURN(result)      \
  ViewObject* view = Find(handle);        \
  if (!view) return result

WKE_EXPORT void wkeSetTransparent(wkeWebView handle, bool transparent) {
  VIEW_OR_RETURN();
  view->transparent = transparent;
}
WKE_EXPORT void wkeSetNavigationToNewWindowEnable(wkeWebView handle, bool enable) {
  VIEW_OR_RETURN();
  view->newWindows = enable;
}

// Defines one exported setter that stores a callback and its param; the field for the param is the
// callback's field name plus Param.
#define WKE_CALLBACK_SETTER(entry, type, member)                  \
  WKE_EXPORT void entry(wkeWebView handle, type callback, void* param) { \
    VIEW_OR_RETURN();                                             \
    view->member = callback;                                      \
    view->member##Param = param;                                  \
  }
WKE_CALLBACK_SETTER(wkeOnLoadUrlFail, wkeLoadUrlFailCallback, onFail)
WKE_CALLBACK_SETTER(wkeOnLoadingFinish, wkeLoadingFinishCallback, onFinish)
WKE_CALLBACK_SETTER(wkeOnCreateView, wkeCreateViewCallback, onCreateView)
WKE_CALLBACK_SETTER(wkeOnPaintUpdated, wkePaintUpdatedCallback, onPaint)
WKE_CALLBACK_SETTER(wkeOnLoadUrlBegin, wkeLoadUrlBeginCallback, onBegin)
WKE_CALLBACK_SETTER(wkeOnLoadUrlEnd, wkeLoadUrlEndCallback, onEnd)
WKE_CALLBACK_SETTER(wkeOnURLChanged, wkeURLChangedCallback, onUrlChanged)

WKE_EXPORT void wkeSetCookieJarFullPath(wkeWebView handle, const wchar_t* path) {
  VIEW_OR_RETURN();
  view->cookiePath = path ? path : L"";
}
WKE_EXPORT void wkeSetLocalStorageFullPath(wkeWebView handle, const wchar_t* path) {
  VIEW_OR_RETURN();
  // Local storage stays in memory: never written to this path (which may be the cookie jar).
  view->storagePath = path ? path : L"";
}
WKE_EXPORT void wkeSetViewSettings(wkeWebView handle, const wkeViewSettings* settings) {
  VIEW_OR_RETURN();
  // Only the colour is taken; Paint gives it full alpha unless the view is transparent.
  if (settings) view->background = settings->bgColor;
}

WKE_EXPORT void wkeLoadURLW(wkeWebView handle, const wchar_t* url) {
  VIEW_OR_RETURN();
  if (url) LoadUrl(view, url);
}
WKE_EXPORT void wkeLoadHTMLW(wkeWebView handle, const wchar_t* html) {
  VIEW_OR_RETURN();
  if (html) StartLoad(view, Kind::kHtml, "about:blank", {}, Utf8(html));
}
WKE_EXPORT void wkeLoadFileW(wkeWebView handle, const wchar_t* file) {
  VIEW_OR_RETURN();
  if (!file || !*file) return;
  StartLoad(view, Kind::kFile, FileUrl(file), NormaliseWindowsPath(file), {});
}
WKE_EXPORT void wkeStopLoading(wkeWebView handle) {
  VIEW_OR_RETURN();
  // Only a loading view can be stopped; otherwise this call does nothing.
  if (view->state != State::kLoading) return;
  if (view->cancelled) *view->cancelled = true;
  // The new ticket makes the running load's queued events stale, while the kStopped event carries
  // it and still matches. The program then gets load-fail and finished, canceled.
  ++view->ticket;
  Post(Event{view, view->serial, view->ticket, Event::kStopped, {}, {}});
}
WKE_EXPORT bool wkeIsLoadingSucceeded(wkeWebView handle) {
  VIEW_OR_RETURN(false);
  return view->state == State::kSucceeded;
}
// A null string gives an empty text, never null.
WKE_EXPORT const wchar_t* wkeToStringW(const wkeString string) { return string ? string->text.c_str() : L""; }

WKE_EXPORT HDC wkeGetViewDC(wkeWebView handle) {
  VIEW_OR_RETURN(nullptr);
  // The first request paints once, so the DC holds a bitmap even before any load.
  if (!view->dib) Paint(view);
  return view->dc;
}
WKE_EXPORT void wkeResize(wkeWebView handle, int width, int height) {
  VIEW_OR_RETURN();
  // Sizes are clamped to 0–16384; 0 still paints a 1×1 bitmap.
  width = std::clamp(width, 0, 16384);
  height = std::clamp(height, 0, 16384);
  if (width == view->width && height == view->height) return;
  view->width = width;
  view->height = height;
  // Painted at once so wkeGetViewDC has the new size. The onPaint callback comes later, from the
  // kRepaint event.
  Paint(view);
  Post(Event{view, view->serial, view->ticket, Event::kRepaint, {}, {}});
}

namespace {
// Hit-tests the pointer in page units and tracks hover and press; a press and release on the same
// box runs its onclick. It returns true when the pointer is over a box, except on leave.
bool MouseEvent(ViewObject* view, unsigned message, int x, int y) {
  // Device pixels to page units: at 150%, x = 300 hits at 200.
  const double f = Scale() / 100.0;
  const int hit = HitTest(view->document, x / f, y / f);
  switch (message) {
    case 0x0200:  // move
      view->hover = hit;
      break;
    case 0x0201:  // left down
      view->pressed = hit;
      if (hit >= 0) view->caretBox = hit;
      break;
    case 0x0202: {  // left up: a click when it ends on the box it began on
      const int pressed = view->pressed;
      view->pressed = -1;
      if (hit >= 0 && hit == pressed && view->script) {
        // The box is copied, so its onclick text does not depend on the document while the script
        // runs.
        const Box box = view->document.boxes[static_cast<std::size_t>(hit)];
        if (!box.onclick.empty()) {
          view->Log("click " + (box.id.empty() ? std::to_string(hit) : box.id));
          view->script->Run(box.onclick, "onclick");
        }
      }
      break;
    }
    case 0x02A3:  // leave
      view->hover = -1;
      return false;
    default:
      break;
  }
  return hit >= 0;
}
}  // namespace

WKE_EXPORT bool wkeFireMouseEvent(wkeWebView handle, unsigned message, int x, int y, unsigned) {
  VIEW_OR_RETURN(false);
  return MouseEvent(view, message, x, y);
}
WKE_EXPORT bool wkeMouseEvent(wkeWebView handle, unsigned message, int x, int y, unsigned) {
  VIEW_OR_RETURN(false);
  return MouseEvent(view, message, x, y);
}
WKE_EXPORT bool wkeFireMouseWheelEvent(wkeWebView handle, int x, int y, int delta, unsigned) {
  VIEW_OR_RETURN(false);
  view->Log("wheel " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(delta));
  if (!view->script) return false;
  // A wheel turned away from the user scrolls up: a negative deltaY, in CSS pixels.
  const double f = Scale() / 100.0;
  // For example, a delta of 120 at 100% gives deltaY −120; at 150% it gives −80.
  return view->script->DispatchInput("onwheel", "wheel", {{"clientX", x / f}, {"clientY", y / f}, {"deltaY", -delta / f}});
}

namespace {
// Logs the key, then hands it to the page's handler named "on" plus the type (for example
// onkeydown), with keyCode and repeat as 1 or 0. Without scripts the key is never taken.
bool KeyEvent(ViewObject* view, const char* type, unsigned code, unsigned flags) {
  const bool repeat = (flags & WKE_REPEAT) != 0;
  view->Log(std::string("key ") + type + " " + std::to_string(code) + (repeat ? " repeat" : "") +
            ((flags & WKE_EXTENDED) ? " extended" : ""));
  if (!view->script) return false;
  return view->script->DispatchInput((std::string("on") + type).c_str(), type,
                                     {{"keyCode", static_cast<double>(code)}, {"repeat", repeat ? 1.0 : 0.0}});
}
}  // namespace

WKE_EXPORT bool wkeFireKeyDownEvent(wkeWebView handle, unsigned code, unsigned flags, bool) {
  VIEW_OR_RETURN(false);
  return KeyEvent(view, "keydown", code, flags);
}
WKE_EXPORT bool wkeFireKeyUpEvent(wkeWebView handle, unsigned code, unsigned flags, bool) {
  VIEW_OR_RETURN(false);
  return KeyEvent(view, "keyup", code, flags);
}
WKE_EXPORT bool wkeFireKeyPressEvent(wkeWebView handle, unsigned code, unsigned flags, bool) {
  VIEW_OR_RETURN(false);
  return KeyEvent(view, "keypress", code, flags);
}
WKE_EXPORT void wkeSetFocus(wkeWebView handle) {
  VIEW_OR_RETURN();
  if (!view->focused) view->Log("focus");
  view->focused = true;
}
WKE_EXPORT void wkeKillFocus(wkeWebView handle) {
  VIEW_OR_RETURN();
  if (view->focused) view->Log("blur");
  view->focused = false;
}
WKE_EXPORT wkeRect wkeGetCaret(wkeWebView handle) {
  VIEW_OR_RETURN((wkeRect{0, 0, 0, 0}));
  // As in a text field: one pixel wide at the left edge of the box last pressed.
  if (view->caretBox < 0 || view->caretBox >= static_cast<int>(view->document.boxes.size())) return wkeRect{0, 0, 0, 0};
  const Box& box = view->document.boxes[static_cast<std::size_t>(view->caretBox)];
  const int scale = Scale();
  // Page units scaled to device pixels: a box with left 10 at 150% gives x 15. The width stays 1
  // pixel at any scale.
  return wkeRect{box.left * scale / 100, box.top * scale / 100, 1, box.height * scale / 100};
}
WKE_EXPORT int wkeGetCursorInfoType(wkeWebView handle) {
  VIEW_OR_RETURN(0);
  // The hovered box's cursor, or 0 when no box is hovered or the index lies outside the document.
  if (view->hover < 0 || view->hover >= static_cast<int>(view->document.boxes.size())) return 0;
  return view->document.boxes[static_cast<std::size_t>(view->hover)].cursor;
}
WKE_EXPORT int wkeContentsWidth(wkeWebView handle) {
  VIEW_OR_RETURN(0);
  // The document's size in page units, scaled to device pixels like the caret.
  return view->document.width * Scale() / 100;
}
WKE_EXPORT int wkeContentsHeight(wkeWebView handle) {
  VIEW_OR_RETURN(0);
  return view->document.height * Scale() / 100;
}
WKE_EXPORT void wkeSetHandle(wkeWebView handle, HWND window) {
  VIEW_OR_RETURN();
  view->handle = window;
}
WKE_EXPORT void wkeSetDebugConfig(wkeWebView handle, const char* name, const char* value) {
  VIEW_OR_RETURN();
  // Developer tools are only recorded: there is no inspector here.
  const std::string key = name ? name : "", text = value ? value : "";
  view->debugConfig[key] = text;
  view->Log("debug " + key + " " + text);
}

WKE_EXPORT jsValue wkeRunJSW(wkeWebView handle, const wchar_t* script) {
  VIEW_OR_RETURN(0);
  if (!script || !view->script) return 0;
  // Cut to kMaxScriptString units. The log shows this same cut text, so it matches what runs.
  const std::string text = WideToScriptText(script, kMaxScriptString);
  view->Log("run " + Utf8(ScriptTextToWide(text.data(), text.size(), kMaxScriptString)));
  return view->script->Run(text, "wkeRunJSW");
}
WKE_EXPORT jsExecState wkeGlobalExec(wkeWebView handle) {
  VIEW_OR_RETURN(nullptr);
  // Null while the view has no working script heap, so the js… calls given that state return their
  // empty results.
  return view->script && view->script->Ok() ? view->script->Handle() : nullptr;
}

namespace {
// Records a native in the engine-wide table. A name that is new is also defined at once in every
// live heap; a known name only has its entry replaced, since the defined functions look it up at
// each call.
void Bind(const char* name, Binding binding) {
  Engine& engine = TheEngine();
  if (!name || !*name) return;
  // Null and empty names were refused above, so only real names reach the table.
  const bool fresh = !engine.bindings.count(name);
  engine.bindings[name] = binding;  // a second binding of a name replaces the first
  if (!fresh) return;
  for (ViewObject* view : engine.views)
    if (view->script) view->script->DefineNative(name);
}
}  // namespace

// Binds a native that gets its param back; only withParam is set, and plain stays null.
WKE_EXPORT void wkeJsBindFunction(const char* name, wkeJsNativeFunction fn, void* param, unsigned argCount) {
  if (!fn) return;
  Binding binding;
  binding.withParam = fn;
  binding.param = param;
  binding.argCount = argCount;
  Bind(name, binding);
}
WKE_EXPORT void jsBindFunction(const char* name, jsNativeFunction fn, unsigned argCount) {
  if (!fn) return;
  Binding binding;
  binding.plain = fn;
  binding.argCount = argCount;
  Bind(name, binding);
}

// Declares state from es and returns result when the state is gone or never got a heap.
#define STATE_OR_RETURN(result)              \
  ScriptState* state = ScriptState::From(es); \
  if (!state || !state->Ok()) return result

WKE_EXPORT int jsArgCount(jsExecState es) {
  STATE_OR_RETURN(0);
  return state->ArgCount();
}
WKE_EXPORT jsValue jsArg(jsExecState es, int index) {
  STATE_OR_RETURN(0);
  return state->Arg(index);
}
WKE_EXPORT int jsToInt(jsExecState es, jsValue value) {
  STATE_OR_RETURN(0);
  return state->ToInt(value);
}
WKE_EXPORT const wchar_t* jsToStringW(jsExecState es, jsValue value) {
  STATE_OR_RETURN(L"");
  return state->ToString(value);
}
// Gives the same result as jsToStringW.
WKE_EXPORT const wchar_t* jsToTempStringW(jsExecState es, jsValue value) {
  STATE_OR_RETURN(L"");
  return state->ToString(value);
}
WKE_EXPORT jsValue jsString(jsExecState es, const wchar_t* text) {
  STATE_OR_RETURN(0);
  return state->String(text ? text : L"");
}
// Handle 0 stands for undefined; Run and the other calls also give 0 after an error.
WKE_EXPORT jsValue jsUndefined() { return 0; }
WKE_EXPORT wkeWebView jsGetWebView(jsExecState es) {
  STATE_OR_RETURN(nullptr);
  return state->View();
}
WKE_EXPORT jsValue jsGlobalObject(jsExecState es) {
  STATE_OR_RETURN(0);
  return state->Global();
}
WKE_EXPORT jsValue jsGet(jsExecState es, jsValue object, const char* name) {
  STATE_OR_RETURN(0);
  return state->Get(object, name);
}
WKE_EXPORT jsValue jsCall(jsExecState es, jsValue fn, jsValue thisObject, jsValue* args, int argCount) {
  STATE_OR_RETURN(0);
  return state->Call(fn, thisObject, args, argCount);
}
WKE_EXPORT jsValue jsCallGlobal(jsExecState es, jsValue fn, jsValue* args, int argCount) {
  STATE_OR_RETURN(0);
  // The global object is used as this.
  return state->Call(fn, state->Global(), args, argCount);
}

// Copies the view's log, one line per '\n', into buffer and returns the size the whole text needs
// with its terminator. A null buffer or a size of 0 only measures.
WKE_EXPORT int wkeTestScriptLog(wkeWebView handle, char* buffer, int size) {
  VIEW_OR_RETURN(0);
  std::string text;
  for (const std::string& line : view->log) text += line + '\n';
  const int needed = static_cast<int>(text.size()) + 1;
  if (buffer && size > 0) {
    // Copies as much as fits and always terminates. For example, with the lines "a" and "bc", the
    // text is 5 bytes and 6 is returned; with size 4, the buffer gets "a\nb" and a NUL.
    const int n = std::min(size - 1, static_cast<int>(text.size()));
    std::memcpy(buffer, text.data(), static_cast<std::size_t>(n));
    buffer[n] = '\0';
  }
  return needed;
}
