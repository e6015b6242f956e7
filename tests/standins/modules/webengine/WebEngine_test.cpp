/*
 * Drives the web engine in node.dll through its resolved entry points and checks how it loads,
 * calls back, runs scripts, stores data and paints. The fixture starts a TLS server with routes
 * for a page, a 404, a 500 and a stalled reply, a second server with a self-signed certificate,
 * and a port with nothing listening. It names them in the machine's INI with the CA bundle and
 * script limits, then initializes the engine, binds "mark" and creates one view whose callbacks
 * append to g_events. Tests load something, pump messages until the last event is a finish, and
 * compare the events, the script log or the server's requests.
 */
#include <cairo.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/LeakSuppressions.h"
#include "platform/core/Machine.h"
#include "platform/gdiplus/Gdi.h"
#include "standins/maker-api/MakerApiServer.h"
#include "standins/maker-api/TestCertificates.h"
#include "tests/fixtures/GoldenImage.h"
#include "tests/fixtures/TempMachine.h"
#include "tests/standins/modules/webengine/WebEngineHarness.h"

using sandpiper::test::PumpUntil;
using sandpiper::test::ScriptLog;
using sandpiper::test::TempMachine;
using sandpiper::test::Wke;

// LeakSanitizer calls this hook for its default suppressions; listing the font library's known
// leaks keeps them from failing the run.
extern "C" const char* __lsan_default_suppressions() { return platform::kFontLibraryLeaks; }

namespace {

// Every callback appends here. SetUp and each case clear it, and Finished reads its last entry.
std::vector<std::string> g_events;

// Keeps ASCII characters and turns every other character unit into '?'; a null text gives an empty
// string.
std::string Narrow(const wchar_t* text) {
  std::string out;
  for (; text && *text; ++text) out += static_cast<char>(*text < 0x80 ? *text : '?');
  return out;
}

bool OnBegin(wkeWebView, void*, const char* url, wkeNetJob) {
  g_events.push_back(std::string("begin ") + url);
  return false;
}
void OnEnd(wkeWebView, void*, const char*, wkeNetJob, void*, int) { g_events.push_back("end"); }
// Records the URL, but the callback-order test reduces this entry to "url" before comparing.
void OnUrl(wkeWebView, void*, const wkeString url) { g_events.push_back("url " + Narrow(Wke().wkeToStringW(url))); }
void OnPaint(wkeWebView, void*, HDC, int, int, int, int) { g_events.push_back("paint"); }
void OnFail(wkeWebView, void*, const char*, wkeNetJob) { g_events.push_back("fail"); }
void OnFinish(wkeWebView, void*, const wkeString, wkeLoadingResult result, const wkeString) {
  g_events.push_back(result == WKE_LOADING_SUCCEEDED ? "finish ok" : "finish failed");
}
// Bound as "mark" in SetUp. kPage's script calls mark('script'), which puts "script" between "url"
// and "paint" in a successful load.
jsValue Mark(jsExecState es) {
  g_events.push_back(Narrow(Wke().jsToStringW(es, Wke().jsArg(es, 0))));
  return Wke().jsUndefined();
}

// rfind at position 0 tests for a prefix, so both "finish ok" and "finish failed" end a pump.
bool Finished() { return !g_events.empty() && g_events.back().rfind("finish", 0) == 0; }

// Its body is 300 by 120 CSS pixels, the content size checked after the loads.
const char kPage[] =
    "<html><body style=\"width:300px;height:120px\">"
    "<div id=\"a\" style=\"position:absolute;left:0;top:0;width:100px;height:40px;background-color:#2f80ed\">A</div>"
    "<script>mark('script');</script></body></html>";

class WebEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Wke().missing, 0) << "node.dll or some of its entry points are missing";
    machine_ = std::make_unique<TempMachine>();
    certs_ = makerapi::MakeCaAndServerCertificate(machine_->Root() / "tls");
    server_.Route("GET", "/page", [](const makerapi::SApiRequest&, makerapi::SApiReply& reply) {
      reply.body = kPage;
      reply.AddHeader("Content-Type", "text/html");
    });
    server_.Route("GET", "/missing", [](const makerapi::SApiRequest&, makerapi::SApiReply& reply) {
      reply.SetText(404, "none");
    });
    server_.Route("GET", "/error", [](const makerapi::SApiRequest&, makerapi::SApiReply& reply) {
      reply.SetText(500, "broken");
    });
    server_.Route("GET", "/stall", [](const makerapi::SApiRequest&, makerapi::SApiReply& reply) {
      // The page padded with 4096 spaces; the stall fault set on this path holds the reply, so the
      // load stays in flight.
      reply.body = std::string(kPage) + std::string(4096, ' ');
    });
    server_.SetFault(makerapi::Fault::kStall, "/stall");
    server_.StartTls({certs_.serverCertificate, certs_.serverKey});
    // Not signed by the CA named in CaBundle, so loads from badServer_ fail the certificate check.
    selfSigned_ = makerapi::MakeSelfSignedCertificate(machine_->Root() / "self");
    badServer_.Route("GET", "/page", [](const makerapi::SApiRequest&, makerapi::SApiReply& reply) { reply.body = kPage; });
    badServer_.StartTls({selfSigned_.serverCertificate, selfSigned_.serverKey});
    {
      makerapi::CMakerApiServer closed;
      closedPort_ = closed.Start();
      closed.Stop();
    }
    // The three URLs point at the good server, the self-signed one and the closed port. Written in
    // SetUp, after derived constructors have set webengineIni_ and extraIni_, so their limits and
    // display settings take effect.
    machine_->WriteIni("[maker]\nAppServerUrl=" + server_.BaseUrl() + "/\nWebManageUrl=" + badServer_.BaseUrl() +
                       "/\nFeedbackUrl=https://127.0.0.1:" + std::to_string(closedPort_) + "/\n[net]\nCaBundle=" +
                       certs_.caCertificate.string() + "\n[webengine]\n" + webengineIni_ +
                       "[program]\nPath=C:\\Program Files\\Sandpiper\\Sandpiper.exe\n" + extraIni_);
    // Initialized per test and shut down in TearDown, so no view or binding carries over to the
    // next test.
    Wke().wkeInitializeEx(nullptr);
    Wke().jsBindFunction("mark", &Mark, 1);
    view_ = Wke().wkeCreateWebView();
    ASSERT_NE(view_, nullptr);
    Wke().wkeOnLoadUrlBegin(view_, &OnBegin, nullptr);
    Wke().wkeOnLoadUrlEnd(view_, &OnEnd, nullptr);
    Wke().wkeOnURLChanged(view_, &OnUrl, nullptr);
    Wke().wkeOnPaintUpdated(view_, &OnPaint, nullptr);
    Wke().wkeOnLoadUrlFail(view_, &OnFail, nullptr);
    Wke().wkeOnLoadingFinish(view_, &OnFinish, nullptr);
    g_events.clear();
  }
  void TearDown() override {
    // Shuts down only when every entry point resolved; otherwise SetUp stopped at its first
    // assertion and nothing was initialized.
    if (Wke().missing == 0) Wke().wkeShutdown();
    server_.Stop();
    badServer_.Stop();
  }

  // Widens byte by byte, which is correct only for ASCII URLs.
  std::wstring Url(const std::string& base, const std::string& path) {
    const std::string url = base + path;
    return std::wstring(url.begin(), url.end());
  }

  std::string extraIni_;
  std::string webengineIni_ = "ScriptTimeoutMs=300\nScriptHeapBytes=1048576\n";
  std::unique_ptr<TempMachine> machine_;
  makerapi::SCertificateFiles certs_, selfSigned_;
  makerapi::CMakerApiServer server_, badServer_;
  std::uint16_t closedPort_ = 0;
  wkeWebView view_ = nullptr;
};

TEST_F(WebEngineTest, CallbacksComeInOneOrderOnTheUiThreadAfterTheLoadCall) {
  // Expected events after the leading "begin <url>", one list for a successful load and one for a
  // failed load.
  const std::vector<std::string> ok = {"end", "url", "script", "paint", "finish ok"};
  const std::vector<std::string> failed = {"fail", "finish failed"};
  struct Case {
    const char* name;
    std::function<void()> load;
    bool succeeds;
  };
  // The program's own pages may call its natives; "file" pages come from its html folder.
  machine_->WriteFile("drives/C/Program Files/Sandpiper/html/page.html", kPage);
  const std::vector<Case> cases = {
      {"200", [&] { Wke().wkeLoadURLW(view_, Url(server_.BaseUrl(), "/page").c_str()); }, true},
      {"404", [&] { Wke().wkeLoadURLW(view_, Url(server_.BaseUrl(), "/missing").c_str()); }, false},
      {"500", [&] { Wke().wkeLoadURLW(view_, Url(server_.BaseUrl(), "/error").c_str()); }, false},
      {"refused", [&] { Wke().wkeLoadURLW(view_, (L"https://127.0.0.1:" + std::to_wstring(closedPort_) + L"/page").c_str()); }, false},
      {"bad certificate", [&] { Wke().wkeLoadURLW(view_, Url(badServer_.BaseUrl(), "/page").c_str()); }, false},
      {"foreign host", [&] { Wke().wkeLoadURLW(view_, Url("https://localhost:" + std::to_string(server_.Port()), "/page").c_str()); }, false},
      {"HTML", [&] { Wke().wkeLoadHTMLW(view_, std::wstring(kPage, kPage + sizeof kPage - 1).c_str()); }, true},
      {"file", [&] { Wke().wkeLoadFileW(view_, L"C:\\Program Files\\Sandpiper\\html\\page.html"); }, true},
      {"file URL", [&] { Wke().wkeLoadURLW(view_, L"FILE:///C:/Program%20Files/Sandpiper/html/page.html"); }, true},
      {"missing file", [&] { Wke().wkeLoadFileW(view_, L"C:\\ProgramData\\none.html"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_events.clear();
    const std::size_t requests = server_.RequestCount();
    c.load();
    // Loads are asynchronous: callbacks run only from the message pump, never inside the load call
    // itself.
    EXPECT_TRUE(g_events.empty()) << "a callback ran inside the load call";
    ASSERT_TRUE(PumpUntil(Finished));
    ASSERT_FALSE(g_events.empty());
    EXPECT_EQ(g_events.front().rfind("begin ", 0), 0u);
    std::vector<std::string> rest(g_events.begin() + 1, g_events.end());
    // Drops the URL from "url ..." entries, since it differs between cases.
    for (std::string& e : rest) e = e.substr(0, e.find(' ')) == "url" ? "url" : e;
    EXPECT_EQ(rest, c.succeeds ? ok : failed);
    EXPECT_EQ(Wke().wkeIsLoadingSucceeded(view_), c.succeeds);
    // The localhost URL uses the server's own port, yet the server counts no new request, so the
    // engine never sends it there.
    if (std::string(c.name) == "foreign host") {
      EXPECT_EQ(server_.RequestCount(), requests) << "asked a foreign host";
    }
  }
  // What the 200 case loaded: the body's size is the content size.
  EXPECT_EQ(Wke().wkeContentsWidth(view_), 300);
  EXPECT_EQ(Wke().wkeContentsHeight(view_), 120);
}

TEST_F(WebEngineTest, AStoppedLoadFailsAndAnEmptyUrlDoesNothing) {
  // An empty URL adds no event, so once the stalled load starts, only its "begin" is present.
  Wke().wkeLoadURLW(view_, L"");
  Wke().wkeLoadURLW(view_, Url(server_.BaseUrl(), "/stall").c_str());
  // Waits until the server holds the request, so the stop below interrupts a transfer in progress.
  ASSERT_TRUE(PumpUntil([&] { return server_.StalledConnections() == 1; }));
  EXPECT_EQ(g_events.size(), 1u);
  Wke().wkeStopLoading(view_);
  ASSERT_TRUE(PumpUntil(Finished));
  EXPECT_EQ(g_events, (std::vector<std::string>{"begin " + server_.BaseUrl() + "/stall", "fail", "finish failed"}));
  EXPECT_FALSE(Wke().wkeIsLoadingSucceeded(view_));
  // The server sees the stalled connection close, so stopping ends the transfer itself and not
  // only the callbacks.
  EXPECT_TRUE(PumpUntil([&] { return server_.StalledConnections() == 0; })) << "the transfer kept running";
}

TEST_F(WebEngineTest, NoCallbackAfterDestructionEvenFromInsideOne) {
  struct Killer {
    // Destroys its own view while the engine is inside this callback; the test then expects no
    // further event from that view.
    static bool Begin(wkeWebView view, void*, const char*, wkeNetJob) {
      g_events.push_back("begin");
      Wke().wkeDestroyWebView(view);
      return false;
    }
  };
  Wke().wkeOnLoadUrlBegin(view_, &Killer::Begin, nullptr);
  Wke().wkeLoadHTMLW(view_, L"<html><body/></html>");
  // A second view with only a finish callback gives the pump an end; its "finish ok" is the only
  // event after "begin".
  wkeWebView other = Wke().wkeCreateWebView();
  Wke().wkeOnLoadingFinish(other, &OnFinish, nullptr);
  Wke().wkeLoadHTMLW(other, L"<html><body/></html>");
  ASSERT_TRUE(PumpUntil(Finished));
  EXPECT_EQ(g_events, (std::vector<std::string>{"begin", "finish ok"}));
  // Calls on a dead handle do nothing.
  Wke().wkeLoadHTMLW(view_, L"<html/>");
  EXPECT_EQ(Wke().wkeGetViewDC(view_), nullptr);
  EXPECT_FALSE(Wke().wkeIsLoadingSucceeded(view_));
}

// The "go" box covers x 20 to 100 and y 10 to 40, so 30,20 and 31,21 lie inside it and 150,80 lies
// outside.
const wchar_t kClickPage[] =
    L"<html><body style=\"width:200px;height:100px\">"
    L"<div id=\"go\" style=\"position:absolute;left:20px;top:10px;width:80px;height:30px;cursor:pointer\" "
    L"onclick=\"var r = native(42, '\u4e2d\u6587\U0001F600', 3.9); console.log('got ' + r)\">go</div>"
    L"<script>function adStatus(s) { console.log('status ' + s); }"
    L"function updateCpu(v) { console.log('cpu ' + v.usage); }</script></body></html>";

std::vector<std::string> g_calls;
jsValue NativeA(jsExecState) {
  g_calls.push_back("A");
  return Wke().jsUndefined();
}
// For the click this records "B 3 42 3 7": three arguments, 42, 3.9 truncated to 3 by jsToInt, and
// the 7 passed as the binding's parameter.
jsValue NativeB(jsExecState es, void* param) {
  const sandpiper::test::WkeApi& w = Wke();
  g_calls.push_back("B " + std::to_string(w.jsArgCount(es)) + " " + std::to_string(w.jsToInt(es, w.jsArg(es, 0))) +
                    " " + std::to_string(w.jsToInt(es, w.jsArg(es, 2))) + " " +
                    std::to_string(reinterpret_cast<std::intptr_t>(param)));
  EXPECT_EQ(std::wstring(w.jsToStringW(es, w.jsArg(es, 1))), L"\u4e2d\u6587\U0001F600");
  EXPECT_EQ(w.jsGetWebView(es) != nullptr, true);
  // Past the arguments, and stale or foreign handles, read as undefined.
  EXPECT_EQ(std::wstring(w.jsToStringW(es, w.jsArg(es, 3))), L"undefined");
  // A value the engine never issued converts to 0.
  EXPECT_EQ(w.jsToInt(es, 0x7fffffff00000001ll), 0);
  // The returned string is the r that the page logs as "got ...".
  return w.jsString(es, L"\u4e2d\u6587\U0001F600");
}

TEST_F(WebEngineTest, AClickOnABoxCallsTheBoundNativeWithEveryArgument) {
  g_calls.clear();
  Wke().jsBindFunction("native", &NativeA, 1);
  // The second binding of the same name wins, so only NativeB is called below.
  Wke().wkeJsBindFunction("native", &NativeB, reinterpret_cast<void*>(7), 1);  // replaces the first
  Wke().wkeResize(view_, 200, 100);
  Wke().wkeLoadHTMLW(view_, kClickPage);
  ASSERT_TRUE(PumpUntil(Finished));
  // 0x200, 0x201 and 0x202 are the Windows mouse-move, left-button-down and left-button-up
  // messages; moving over the cursor:pointer box gives the hand cursor.
  EXPECT_TRUE(Wke().wkeFireMouseEvent(view_, 0x200, 30, 20, 0));
  EXPECT_EQ(Wke().wkeGetCursorInfoType(view_), WkeCursorInfoHand);
  EXPECT_TRUE(Wke().wkeFireMouseEvent(view_, 0x201, 30, 20, WKE_LBUTTON));
  EXPECT_TRUE(Wke().wkeFireMouseEvent(view_, 0x202, 31, 21, 0));
  // Down at 30,20 and up at 31,21 both fall inside the box, which makes one click and one native
  // call.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"B 3 42 3 7"}));
  // The script log records each native call with its arguments and result as a "call" line, and
  // console output as a "console" line.
  const std::string log = ScriptLog(view_);
  EXPECT_NE(log.find("call native(42,\"\u4e2d\u6587\U0001F600\",3.9) -> \"\u4e2d\u6587\U0001F600\"\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("console got \u4e2d\u6587\U0001F600\n"), std::string::npos) << log;
  // A press outside the box and a release on it is no click.
  EXPECT_FALSE(Wke().wkeFireMouseEvent(view_, 0x201, 150, 80, WKE_LBUTTON));
  Wke().wkeFireMouseEvent(view_, 0x202, 30, 20, 0);
  EXPECT_EQ(g_calls.size(), 1u);
  // Keys and wheels are not taken by these pages.
  EXPECT_FALSE(Wke().wkeFireKeyDownEvent(view_, 9, 0, false));
}

TEST_F(WebEngineTest, TheProgramRunsScriptsAndCallsPageFunctions) {
  Wke().wkeLoadHTMLW(view_, kClickPage);
  ASSERT_TRUE(PumpUntil(Finished));
  // wkeRunJSW logs "run" and the script's text before the console lines the script causes.
  Wke().wkeRunJSW(view_, L"adStatus('1;waiting')");
  jsExecState es = Wke().wkeGlobalExec(view_);
  ASSERT_NE(es, nullptr);
  const sandpiper::test::WkeApi& w = Wke();
  const jsValue global = w.jsGlobalObject(es);
  const jsValue fn = w.jsGet(es, global, "updateCpu");
  const jsValue json = w.jsGet(es, global, "JSON");
  const jsValue parse = w.jsGet(es, json, "parse");
  jsValue arg = w.jsString(es, L"{\"usage\":42}");
  // JSON.parse is called with JSON as this; the object it returns, with usage 42, is passed to
  // updateCpu as its only argument.
  jsValue value = w.jsCall(es, parse, json, &arg, 1);
  w.jsCallGlobal(es, fn, &value, 1);
  const std::string log = ScriptLog(view_);
  EXPECT_NE(log.find("run adStatus('1;waiting')\nconsole status 1;waiting\n"), std::string::npos) << log;
  EXPECT_NE(log.find("console cpu 42\n"), std::string::npos) << log;
}

// jsGet reads as the script's `value.name`: a text has its length (UTF-16 units, a NUL and a
// pair of surrogates counted), undefined has nothing, and a getter that throws answers
// undefined without ending the engine.
TEST_F(WebEngineTest, PropertiesReadAsTheScriptReadsThem) {
  Wke().wkeLoadHTMLW(view_,
                     L"<html><body><script>var t = 'a\\u0000b\\uD83D\\uDE00'; var n = 7;"
                     L"var o = {}; Object.defineProperty(o, 'boom', {get: function () { throw new Error('x'); }});"
                     L"</script></body></html>");
  ASSERT_TRUE(PumpUntil(Finished));
  jsExecState es = Wke().wkeGlobalExec(view_);
  ASSERT_NE(es, nullptr);
  const sandpiper::test::WkeApi& w = Wke();
  const jsValue global = w.jsGlobalObject(es);
  auto text = [&](jsValue value) { return std::wstring(w.jsToStringW(es, value)); };
  // 'a', the NUL, 'b' and the two surrogate halves make 5 units.
  EXPECT_EQ(w.jsToInt(es, w.jsGet(es, w.jsGet(es, global, "t"), "length")), 5);
  // A number's property lookup reaches its prototype, so toFixed reads as a function.
  EXPECT_EQ(text(w.jsGet(es, w.jsGet(es, global, "n"), "toFixed")).rfind(L"function", 0), 0u);
  EXPECT_EQ(text(w.jsGet(es, w.jsGet(es, global, "missing"), "length")), L"undefined");
  EXPECT_EQ(text(w.jsGet(es, w.jsGet(es, global, "o"), "boom")), L"undefined");
  EXPECT_EQ(w.jsToInt(es, w.jsGet(es, global, "n")), 7) << "the engine works on";
}

TEST_F(WebEngineTest, ScriptsAreTimeBoundedCappedAndLocalStorageStaysInMemory) {
  // Both paths name the same file; the test later checks that the file was never created.
  Wke().wkeSetCookieJarFullPath(view_, L"C:\\ProgramData\\Sandpiper\\cookie.dat");
  Wke().wkeSetLocalStorageFullPath(view_, L"C:\\ProgramData\\Sandpiper\\cookie.dat");
  // The first script never ends by itself and the second keeps allocating. Under the 300 ms limit
  // and 1 MiB heap from webengineIni_, both are stopped, the third still runs, and the page
  // finishes ok.
  Wke().wkeLoadHTMLW(view_,
                     L"<html><body><script>while (true) {}</script>"
                     L"<script>var a = []; for (;;) a.push(new Array(20000).join('x') + a.length);</script>"
                     L"<script>localStorage.setItem('k', 'v'); console.log('after ' + localStorage.getItem('k'));"
                     L"</script></body></html>");
  ASSERT_TRUE(PumpUntil(Finished));
  EXPECT_EQ(g_events.back(), "finish ok");
  const std::string log = ScriptLog(view_);
  EXPECT_NE(log.find("error RangeError"), std::string::npos) << log;
  EXPECT_NE(log.find("console after v\n"), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(machine_->DriveC() / "ProgramData" / "Sandpiper" / "cookie.dat"));
}

TEST_F(WebEngineTest, NativesAnswerOnlyTheProgramsOwnPages) {
  g_calls.clear();
  // The page lies under C:\ProgramData, outside the program's html folder, so its call to native
  // throws and NativeA never runs.
  Wke().jsBindFunction("native", &NativeA, 0);
  machine_->WriteFile("drives/C/ProgramData/page.html",
                      "<html><body><script>try { native(); } catch (e) { console.log('denied'); }</script></body></html>");
  Wke().wkeLoadFileW(view_, L"C:\\ProgramData\\page.html");
  ASSERT_TRUE(PumpUntil(Finished));
  EXPECT_TRUE(g_calls.empty());
  EXPECT_NE(ScriptLog(view_).find("console denied"), std::string::npos) << ScriptLog(view_);
}

TEST_F(WebEngineTest, CookiesGoToTheJarOnlyTheUserMayRead) {
  server_.Route("GET", "/login", [](const makerapi::SApiRequest&, makerapi::SApiReply& reply) {
    reply.body = kPage;
    // The cookie set here must come back with the next request to the same server.
    reply.AddHeader("Set-Cookie", "sid=s3cret; Path=/");
  });
  std::filesystem::create_directories(machine_->DriveC() / "ProgramData" / "Sandpiper");
  Wke().wkeSetCookieJarFullPath(view_, L"C:\\ProgramData\\Sandpiper\\cookie.dat");
  Wke().wkeSetLocalStorageFullPath(view_, L"C:\\ProgramData\\Sandpiper\\cookie.dat");
  Wke().wkeLoadURLW(view_, Url(server_.BaseUrl(), "/login").c_str());
  ASSERT_TRUE(PumpUntil(Finished));
  g_events.clear();
  Wke().wkeRunJSW(view_, L"localStorage.setItem('token', 'never-on-disk')");
  Wke().wkeLoadURLW(view_, Url(server_.BaseUrl(), "/page").c_str());
  ASSERT_TRUE(PumpUntil(Finished));
  const auto requests = server_.Requests();
  ASSERT_FALSE(requests.empty());
  // The last request is the /page load, which must carry the cookie from /login.
  EXPECT_EQ(requests.back().Header("Cookie"), "sid=s3cret");
  const auto jar = machine_->DriveC() / "ProgramData" / "Sandpiper" / "cookie.dat";
  ASSERT_TRUE(std::filesystem::exists(jar));
  // Masked to the permission bits: read and write for the owner, nothing for group or others
  // (0600).
  EXPECT_EQ(std::filesystem::status(jar).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::ifstream in(jar);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("s3cret"), std::string::npos);
  // The jar shares its path with local storage, yet only the cookie is written; the localStorage
  // value stays in memory.
  EXPECT_EQ(text.find("never-on-disk"), std::string::npos);
}

// The view's bitmap against its golden picture, within a small tolerance.
void ExpectGolden(HDC dc, const std::string& name) {
  // The bitmap selected into the view's DC. bmBits is non-null only for a DIB whose pixels can be
  // read directly; they are read as 32-bit values, with bmWidthBytes as the row stride.
  HGDIOBJ bitmap = platform::GetCurrentObject(dc, OBJ_BITMAP);
  BITMAP info{};
  ASSERT_EQ(platform::GetObjectW(bitmap, sizeof info, &info), static_cast<int>(sizeof info));
  ASSERT_NE(info.bmBits, nullptr);
  EXPECT_TRUE(sandpiper::test::MatchesGoldenPixels(static_cast<const std::uint32_t*>(info.bmBits), info.bmWidth,
                                                   info.bmHeight, info.bmWidthBytes,
                                                   std::filesystem::path(SANDPIPER_WEBENGINE_GOLDEN_DIR) / (name + ".png"),
                                                   24));
}

// A 240 by 120 white page with an opaque blue box of CJK and Latin text and a half-transparent red
// box, so the picture covers text, fill and blending.
const wchar_t kPaintPage[] =
    L"<html><body style=\"width:240px;height:120px;background-color:#ffffff\">"
    L"<div style=\"position:absolute;left:10px;top:10px;width:100px;height:40px;background-color:#2f80ed;"
    L"color:#ffffff;font-size:16px\">\u767b\u5f55 Sign</div>"
    L"<div style=\"position:absolute;left:120px;top:60px;width:110px;height:50px;background-color:rgba(255,0,0,0.5);"
    L"color:#000;font-size:12px\">half red</div></body></html>";

TEST_F(WebEngineTest, PaintsTheBoxesIntoItsDib) {
  // Transparent mode, with the view sized to the page's CSS size, gives the 100% picture.
  Wke().wkeSetTransparent(view_, true);
  Wke().wkeResize(view_, 240, 120);
  Wke().wkeLoadHTMLW(view_, kPaintPage);
  ASSERT_TRUE(PumpUntil(Finished));
  ExpectGolden(Wke().wkeGetViewDC(view_), "page-100");
}

class WebEngineScaledTest : public WebEngineTest {
 protected:
  // 144 dots per inch is 1.5 times 96, so the 240 by 120 page becomes 360 by 180 engine pixels and
  // is compared with the 150% picture.
  WebEngineScaledTest() { extraIni_ = "[display]\nDpiX=144\n"; }
};

TEST_F(WebEngineScaledTest, EnginePixelsAreCssPixelsTimesTheScreenScale) {
  Wke().wkeEnableHighDPISupport();
  Wke().wkeResize(view_, 360, 180);
  Wke().wkeLoadHTMLW(view_, kPaintPage);
  ASSERT_TRUE(PumpUntil(Finished));
  EXPECT_EQ(Wke().wkeContentsWidth(view_), 360);
  EXPECT_EQ(Wke().wkeContentsHeight(view_), 180);
  ExpectGolden(Wke().wkeGetViewDC(view_), "page-150");
}

int g_newViews = 0;
// Counts each request for a new window; returning null means no view is created for it.
wkeWebView CountNewView(wkeWebView, void*, wkeNavigationType, const wkeString, const wkeWindowFeatures*) {
  ++g_newViews;
  return nullptr;
}

// Hostile scripts under a small time limit and a heap large enough that filling it takes work.
class WebEngineHostileTest : public WebEngineTest {
 protected:
  // Also the base of the timing bound: each row must end within 10 × 200 = 2000 ms.
  static constexpr int kTimeoutMs = 200;
  WebEngineHostileTest() {
    // 33554432 bytes is 32 MiB.
    webengineIni_ = "ScriptTimeoutMs=" + std::to_string(kTimeoutMs) + "\nScriptHeapBytes=33554432\n";
  }
};

// Each way a page can spend time or memory ends within a few times the script limit (the bound
// is ten times it, so a loaded machine still passes), and the page answers a script afterwards.
TEST_F(WebEngineHostileTest, EveryWayAScriptSpendsTimeOrMemoryIsBounded) {
  struct Row {
    const char* what;
    std::wstring script;
    const char* logged;  // what the script log then holds (how the run ended)
  };
  // An array of 2^20 + 1 empty slots joined with 'a' gives 2^20 = 1 048 576 letters.
  const std::wstring many = L"new Array((1 << 20) + 1).join('a')";
  // "error " accepts any error the log reports, for rows that either limit may end.
  const std::vector<Row> rows = {
      {"a loop", L"for (;;) {}", "error RangeError: execution timeout"},
      {"a back-tracking regular expression", L"/^(a+)+$/.test(new Array(40).join('a') + 'b')", "error RangeError"},
      {"a regular expression over 1 MB", L"/a*b/.test(" + many + L")", "error RangeError"},
      {"regular expressions that swallow their errors",
       L"for (;;) { try { /a*b/.test(" + many + L") } catch (e) {} }", "error RangeError"},
      // Ended by the time-out or by the heap's cap, whichever comes first on this machine.
      {"an allocation bomb", L"(function () { var a = []; for (;;) a.push(new Array(20000).join('x') + a.length) })()",
       "error "},
      {"an allocation bomb that swallows its errors",
       L"(function () { var b = []; for (;;) { try { b.push(new Array(100000).join('y') + b.length) } catch (e) {} } })()",
       "error RangeError"},
      // The quota (QuotaExceededError, pinned by the quota test) or the time-out ends it.
      {"a localStorage loop", L"for (var i = 0; ; ++i) localStorage.setItem('k' + i, huge)", "error "},
      {"a localStorage loop that swallows its errors",
       L"for (var j = 0; ; ++j) { try { localStorage.setItem('q' + j, huge) } catch (e) {} }", "error RangeError"},
      {"a string larger than the heap", L"new Array(1 << 30).join('z')", "error "},
      // The megabyte text is made at load, so even a slow machine logs (and cuts) a line before the time-out.
      {"console lines of a megabyte each", L"for (;;) console.log(huge)", "error RangeError"},
  };
  // Texts of 64 Ki and 1 Mi units, made by doubling (a few steps).
  Wke().wkeLoadHTMLW(view_, L"<html><body><script>var big = 's'; while (65536 > big.length) big += big;"
                            L"var huge = big; while (1048576 > huge.length) huge += huge;</script></body></html>");
  ASSERT_TRUE(PumpUntil(Finished));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Only what the log gains during this row is searched, so an earlier row's error cannot
    // satisfy a later one.
    const std::size_t before = ScriptLog(view_).size();
    const auto start = std::chrono::steady_clock::now();
    Wke().wkeRunJSW(view_, row.script.c_str());
    const auto spent = std::chrono::steady_clock::now() - start;
    EXPECT_LT(spent, std::chrono::milliseconds(10 * kTimeoutMs))
        << std::chrono::duration_cast<std::chrono::milliseconds>(spent).count() << " ms";
    // Run after each hostile row to show the page still executes scripts.
    Wke().wkeRunJSW(view_, L"console.log('alive ' + 6 * 7)");
    const std::string log = ScriptLog(view_).substr(before);
    EXPECT_NE(log.find(row.logged), std::string::npos) << log;
    EXPECT_NE(log.find("console alive 42\n"), std::string::npos) << log;
  }
  // What the storage holds stays within the origin's quota, counted in UTF-16 units.
  Wke().wkeRunJSW(view_,
                  L"var units = 0; ['k', 'q'].forEach(function (p) { for (var i = 0; ; ++i) {"
                  L" var v = localStorage.getItem(p + i); if (v === null) break; units += (p + i).length + v.length; } });"
                  L"console.log('units ' + units)");
  const std::string log = ScriptLog(view_);
  const std::size_t at = log.rfind("console units ");
  ASSERT_NE(at, std::string::npos) << log;
  const long long units = std::atoll(log.c_str() + at + 14);
  // At most four items of a megabyte fit (how many the loops stored before the time-out is the
  // machine's; the quota test pins the arithmetic).
  EXPECT_GE(units, 2 + (1ll << 20));
  EXPECT_LE(units, 4 * (2 + (1ll << 20)));
  // The script log keeps a bounded tail: long lines cut, the oldest lines dropped.
  EXPECT_LE(log.size(), std::size_t{8} << 20);
  EXPECT_NE(log.find("...(cut)\n"), std::string::npos);
}

// The quota's arithmetic, with time enough for every step.
class WebEngineQuotaTest : public WebEngineTest {
 protected:
  // A 60 s limit keeps the time-out from ending any step, so only the quota decides.
  WebEngineQuotaTest() { webengineIni_ = "ScriptTimeoutMs=60000\nScriptHeapBytes=33554432\n"; }
};

TEST_F(WebEngineQuotaTest, LocalStorageCountsKeysAndValuesAgainstTheQuota) {
  // 5 Mi units: 79 items of a 4-unit key and a 65 536-unit value leave 65 220 units free.
  Wke().wkeLoadHTMLW(view_, L"<html><body></body></html>");
  ASSERT_TRUE(PumpUntil(Finished));
  Wke().wkeRunJSW(view_,
                  L"var big = 's'; while (big.length < 65536) big += big;"
                  L"function tryJs(f) { try { f(); return 'ok'; } catch (e) { return e.name + ' ' + e.code; } }");
  // Keys k100 to k178 are 4 units each, as the arithmetic above assumes.
  Wke().wkeRunJSW(view_, L"for (var i = 0; i < 79; ++i) localStorage.setItem('k' + (100 + i), big)");
  struct Step {
    const wchar_t* script;
    const char* logged;
  };
  // Each step is a run of its own; the steps after a growth of 100 units fill the rest exactly.
  const Step steps[] = {
      {L"console.log('past ' + tryJs(function () { localStorage.setItem('over', big); }))",
       "console past QuotaExceededError 22\n"},
      {L"console.log('kept ' + localStorage.getItem('k100').length + ' ' + localStorage.getItem('over'))",
       "console kept 65536 null\n"},
      {L"console.log('grown ' + tryJs(function () { localStorage.setItem('k100', big.slice(0, 100) + big); }))",
       "console grown ok\n"},
      {L"console.log('last units ' + tryJs(function () { localStorage.setItem('x', big.slice(0, 65119)); }))",
       "console last units ok\n"},
      {L"console.log('one more ' + tryJs(function () { localStorage.setItem('y', ''); }))",
       "console one more QuotaExceededError 22\n"},
      {L"localStorage.removeItem('k101'); console.log('after remove ' + tryJs(function () { localStorage.setItem('over', big); }))",
       "console after remove ok\n"},
      {L"localStorage.clear(); console.log('after clear ' + tryJs(function () { localStorage.setItem('z', big + big + big); }))",
       "console after clear ok\n"},
  };
  for (const Step& step : steps) {
    Wke().wkeRunJSW(view_, step.script);
    // Each expected line has its own prefix, so searching the whole log after each step cannot
    // match an earlier step.
    EXPECT_NE(ScriptLog(view_).find(step.logged), std::string::npos) << step.logged << ScriptLog(view_);
  }
}

TEST_F(WebEngineHostileTest, NewWindowsAreCappedPerRun) {
  g_newViews = 0;
  // Each requested window reaches CountNewView, which creates none.
  Wke().wkeOnCreateView(view_, &CountNewView, nullptr);
  Wke().wkeLoadHTMLW(view_, L"<html><body><script>for (var i = 0; 100000 > i; ++i) window.open('https://a.invalid/' + i)"
                            L"</script></body></html>");
  ASSERT_TRUE(PumpUntil(Finished));
  // A second run opens again, within the same cap; the page's last load marks the end of the
  // requests before it.
  Wke().wkeRunJSW(view_, L"for (var i = 0; i < 100000; ++i) window.open('https://b.invalid/' + i)");
  // Cleared so that Finished waits for this load's finish rather than the earlier one.
  g_events.clear();
  Wke().wkeLoadHTMLW(view_, L"<html><body></body></html>");
  ASSERT_TRUE(PumpUntil(Finished));
  // The cap is 16 windows per run: 16 from the page's own script and 16 from the wkeRunJSW run.
  EXPECT_EQ(g_newViews, 2 * 16);
  const std::string log = ScriptLog(view_);
  // The log names each opened URL: b.invalid/0 to /15 are opened and /16 is not.
  EXPECT_NE(log.find("open https://b.invalid/15\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("open https://b.invalid/16\n"), std::string::npos) << log;
}

}  // namespace
