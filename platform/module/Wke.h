#pragma once
// The interface of the web engine module ("node.dll"): its handle and value types, its callback
// signatures and every entry point the program resolves from it by name (WKE_ENTRY_POINTS).
//
// Wide text is the program's wide text (wchar_t, UTF-32); narrow text (URLs handed to callbacks)
// is UTF-8. Script strings are UTF-16 inside the engine: surrogate pairs become one wide
// character on the way out and are made again on the way in.
//
// Threads: every call is made on the thread that initialised the engine (the UI thread), and
// every callback arrives there, from that thread's message loop, never inside the call that
// started the work.
#include <cstdint>

#include "platform/core/WinTypes.h"
#include "platform/gdiplus/Gdi.h"
#include "platform/window/WindowTypes.h"

struct wkeWebViewObject;
using wkeWebView = wkeWebViewObject*;
struct wkeStringObject;
using wkeString = wkeStringObject*;
struct wkeNetJobObject;
using wkeNetJob = wkeNetJobObject*;
struct jsExecStateObject;
using jsExecState = jsExecStateObject*;
// A script value: a handle valid in the script state (and the call) that produced it; 0 is
// no value. A stale or foreign handle reads as undefined.
using jsValue = std::int64_t;

struct wkeRect {
  int x;
  int y;
  int w;
  int h;
};

struct wkeSettings {
  unsigned mask;
};

struct wkeViewSettings {
  int size;
  unsigned bgColor;  // 0xAARRGGBB
};

struct wkeWindowFeatures {
  int x;
  int y;
  int width;
  int height;
};

enum wkeLoadingResult { WKE_LOADING_SUCCEEDED = 0, WKE_LOADING_FAILED = 1, WKE_LOADING_CANCELED = 2 };
enum wkeNavigationType { WKE_NAVIGATION_TYPE_LINKCLICK = 0, WKE_NAVIGATION_TYPE_OTHER = 5 };

// Mouse-event flags (the MK_* bits of Windows).
constexpr unsigned WKE_LBUTTON = 0x01;
constexpr unsigned WKE_RBUTTON = 0x02;
constexpr unsigned WKE_SHIFT = 0x04;
constexpr unsigned WKE_CONTROL = 0x08;
constexpr unsigned WKE_MBUTTON = 0x10;
// Key-event flags.
constexpr unsigned WKE_EXTENDED = 0x0100;
constexpr unsigned WKE_REPEAT = 0x4000;

// Cursor kinds of wkeGetCursorInfoType.
enum wkeCursorInfoType {
  WkeCursorInfoPointer = 0,
  WkeCursorInfoCross = 1,
  WkeCursorInfoHand = 2,
  WkeCursorInfoIBeam = 3,
  WkeCursorInfoWait = 4,
  WkeCursorInfoHelp = 5,
};

using wkeLoadUrlFailCallback = void (*)(wkeWebView view, void* param, const char* url, wkeNetJob job);
using wkeLoadingFinishCallback = void (*)(wkeWebView view, void* param, const wkeString url,
                                          wkeLoadingResult result, const wkeString failedReason);
using wkeCreateViewCallback = wkeWebView (*)(wkeWebView view, void* param, wkeNavigationType navigationType,
                                             const wkeString url, const wkeWindowFeatures* features);
using wkePaintUpdatedCallback = void (*)(wkeWebView view, void* param, HDC dc, int x, int y, int cx, int cy);
using wkeLoadUrlBeginCallback = bool (*)(wkeWebView view, void* param, const char* url, wkeNetJob job);
using wkeLoadUrlEndCallback = void (*)(wkeWebView view, void* param, const char* url, wkeNetJob job, void* buffer,
                                       int length);
using wkeURLChangedCallback = void (*)(wkeWebView view, void* param, const wkeString url);

using jsNativeFunction = jsValue (*)(jsExecState es);
using wkeJsNativeFunction = jsValue (*)(jsExecState es, void* param);

// X(name, result, (parameters)) for every entry point, in no particular order.
#define WKE_ENTRY_POINTS(X)                                                                              \
  X(wkeInitializeEx, void, (const wkeSettings* settings))                                                \
  X(wkeEnableHighDPISupport, void, ())                                                                   \
  X(wkeShutdown, void, ())                                                                               \
  X(wkeCreateWebView, wkeWebView, ())                                                                    \
  X(wkeDestroyWebView, void, (wkeWebView view))                                                          \
  X(wkeSetTransparent, void, (wkeWebView view, bool transparent))                                        \
  X(wkeSetNavigationToNewWindowEnable, void, (wkeWebView view, bool enable))                             \
  X(wkeOnLoadUrlFail, void, (wkeWebView view, wkeLoadUrlFailCallback callback, void* param))             \
  X(wkeOnLoadingFinish, void, (wkeWebView view, wkeLoadingFinishCallback callback, void* param))         \
  X(wkeOnCreateView, void, (wkeWebView view, wkeCreateViewCallback callback, void* param))               \
  X(wkeOnPaintUpdated, void, (wkeWebView view, wkePaintUpdatedCallback callback, void* param))           \
  X(wkeOnLoadUrlBegin, void, (wkeWebView view, wkeLoadUrlBeginCallback callback, void* param))           \
  X(wkeOnLoadUrlEnd, void, (wkeWebView view, wkeLoadUrlEndCallback callback, void* param))               \
  X(wkeOnURLChanged, void, (wkeWebView view, wkeURLChangedCallback callback, void* param))               \
  X(wkeSetCookieJarFullPath, void, (wkeWebView view, const wchar_t* path))                               \
  X(wkeSetLocalStorageFullPath, void, (wkeWebView view, const wchar_t* path))                            \
  X(wkeSetViewSettings, void, (wkeWebView view, const wkeViewSettings* settings))                        \
  X(wkeLoadURLW, void, (wkeWebView view, const wchar_t* url))                                            \
  X(wkeLoadHTMLW, void, (wkeWebView view, const wchar_t* html))                                          \
  X(wkeLoadFileW, void, (wkeWebView view, const wchar_t* file))                                          \
  X(wkeStopLoading, void, (wkeWebView view))                                                             \
  X(wkeIsLoadingSucceeded, bool, (wkeWebView view))                                                      \
  X(wkeToStringW, const wchar_t*, (const wkeString string))                                              \
  X(wkeGetViewDC, HDC, (wkeWebView view))                                                                \
  X(wkeResize, void, (wkeWebView view, int width, int height))                                           \
  X(wkeFireMouseEvent, bool, (wkeWebView view, unsigned message, int x, int y, unsigned flags))          \
  X(wkeFireMouseWheelEvent, bool, (wkeWebView view, int x, int y, int delta, unsigned flags))            \
  X(wkeFireKeyDownEvent, bool, (wkeWebView view, unsigned code, unsigned flags, bool systemKey))         \
  X(wkeFireKeyUpEvent, bool, (wkeWebView view, unsigned code, unsigned flags, bool systemKey))           \
  X(wkeFireKeyPressEvent, bool, (wkeWebView view, unsigned code, unsigned flags, bool systemKey))        \
  X(wkeMouseEvent, bool, (wkeWebView view, unsigned message, int x, int y, unsigned flags))              \
  X(wkeSetFocus, void, (wkeWebView view))                                                                \
  X(wkeKillFocus, void, (wkeWebView view))                                                               \
  X(wkeGetCaret, wkeRect, (wkeWebView view))                                                             \
  X(wkeGetCursorInfoType, int, (wkeWebView view))                                                        \
  X(wkeContentsWidth, int, (wkeWebView view))                                                            \
  X(wkeContentsHeight, int, (wkeWebView view))                                                           \
  X(wkeSetHandle, void, (wkeWebView view, HWND window))                                                  \
  X(wkeSetDebugConfig, void, (wkeWebView view, const char* name, const char* value))                    \
  X(wkeRunJSW, jsValue, (wkeWebView view, const wchar_t* script))                                        \
  X(wkeGlobalExec, jsExecState, (wkeWebView view))                                                       \
  X(wkeJsBindFunction, void, (const char* name, wkeJsNativeFunction fn, void* param, unsigned argCount)) \
  X(jsBindFunction, void, (const char* name, jsNativeFunction fn, unsigned argCount))                    \
  X(jsArgCount, int, (jsExecState es))                                                                   \
  X(jsArg, jsValue, (jsExecState es, int index))                                                         \
  X(jsToInt, int, (jsExecState es, jsValue value))                                                       \
  X(jsToStringW, const wchar_t*, (jsExecState es, jsValue value))                                        \
  X(jsToTempStringW, const wchar_t*, (jsExecState es, jsValue value))                                    \
  X(jsString, jsValue, (jsExecState es, const wchar_t* text))                                            \
  X(jsUndefined, jsValue, ())                                                                            \
  X(jsGetWebView, wkeWebView, (jsExecState es))                                                          \
  X(jsGlobalObject, jsValue, (jsExecState es))                                                           \
  X(jsGet, jsValue, (jsExecState es, jsValue object, const char* name))                                  \
  X(jsCall, jsValue, (jsExecState es, jsValue fn, jsValue thisObject, jsValue* args, int argCount))     \
  X(jsCallGlobal, jsValue, (jsExecState es, jsValue fn, jsValue* args, int argCount))

// The engine's test export (not an engine entry point; the program never resolves it): the
// script log of a view, lines separated by '\n', UTF-8. Answers the bytes the log needs (with
// its terminating zero); writes at most `size` of them.
using wkeTestScriptLogProc = int (*)(wkeWebView view, char* buffer, int size);
inline constexpr char kWkeTestScriptLogExport[] = "wkeTestScriptLog";
