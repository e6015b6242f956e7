#pragma once
// The script side of the web engine stand-in: one Duktape heap per page, time-bounded and
// capped; console.log, localStorage (in memory), window.open, the engine-wide binding table,
// and the value handles of the js… calls.
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <utility>
#include <map>
#include <string>

#include "platform/module/Wke.h"

struct duk_hthread;
using duk_context = duk_hthread;

namespace webengine {

// UTF-16 script text (Duktape's CESU-8, or UTF-8 for characters above U+FFFF) to wide text, pairs
// joined; and back, characters above U+FFFF as surrogate pairs. Both stop at `limit` units.
std::wstring ScriptTextToWide(const char* text, std::size_t length, std::size_t limit);
std::string WideToScriptText(const wchar_t* text, std::size_t limit);

// Longest text a script call hands over or takes (UTF-16 units).
inline constexpr std::size_t kMaxScriptString = 1u << 20;
// What console.log takes of each argument (bytes of script text).
inline constexpr std::size_t kMaxConsoleArgBytes = 64u << 10;

struct Binding {
  jsNativeFunction plain = nullptr;
  wkeJsNativeFunction withParam = nullptr;
  void* param = nullptr;
  unsigned argCount = 0;
};

// One origin's local storage: texts as the script engine holds them, their size counted in
// UTF-16 units of keys and values against the origin's quota, as browsers count it.
class LocalStore {
 public:
  static constexpr std::size_t kQuotaUnits = 5u << 20;

  const std::string* Get(const std::string& key) const;
  // False (and nothing changed) when the store would pass its quota.
  bool Set(const std::string& key, const std::string& value);
  void Remove(const std::string& key);
  void Clear();
  std::size_t Units() const { return units_; }

 private:
  std::map<std::string, std::string> items_;
  std::size_t units_ = 0;
};

// UTF-16 units of a script text (CESU-8, or UTF-8 for characters above U+FFFF).
std::size_t ScriptTextUnits(const std::string& text);

// What a page's scripts may ask of their view.
class IScriptHost {
 public:
  virtual ~IScriptHost() = default;
  virtual void Log(const std::string& line) = 0;
  virtual wkeWebView View() = 0;
  virtual bool NativesAllowed() = 0;  // the page may call the program's natives
  virtual LocalStore& LocalStorage() = 0;
  virtual void OpenWindow(const std::string& url) = 0;
  virtual const Binding* FindBinding(const std::string& name) = 0;
};

struct ScriptLimits {
  int timeoutMs = 3000;  // one run (a script, a handler, a call from the program)
  std::size_t heapBytes = 64u << 20;
};

// New windows one run may ask for; further window.open calls of the run are refused.
inline constexpr int kMaxOpensPerRun = 16;

class ScriptState {
 public:
  ScriptState(IScriptHost* host, const ScriptLimits& limits);
  ~ScriptState();
  ScriptState(const ScriptState&) = delete;
  ScriptState& operator=(const ScriptState&) = delete;

  bool Ok() const { return ctx_ != nullptr; }
  jsExecState Handle() { return reinterpret_cast<jsExecState>(this); }
  static ScriptState* From(jsExecState es);  // null for a state that is gone

  // Defines a global function for a bound name (the table is looked up at each call).
  void DefineNative(const std::string& name);
  // Runs a script text; its value as a handle (0 after an error, which is logged).
  jsValue Run(const std::string& utf8, const char* what);

  // The js… calls.
  int ArgCount() const { return argCount_; }
  jsValue Arg(int index) const;
  int ToInt(jsValue value);
  const wchar_t* ToString(jsValue value);
  jsValue String(const wchar_t* text);
  jsValue Global();
  jsValue Get(jsValue object, const char* name);
  jsValue Call(jsValue fn, jsValue thisObject, const jsValue* args, int count);
  wkeWebView View() { return host_->View(); }
  // Input for the page: calls its global handler (onkeydown, onwheel, ...) with an event of
  // `type` holding the numeric fields, as one run; true when the handler called
  // preventDefault() (the page took the input).
  bool DispatchInput(const char* handler, const char* type,
                     std::initializer_list<std::pair<const char*, double>> fields);

  // Used by the script functions.
  IScriptHost* Host() { return host_; }
  duk_context* Context() { return ctx_; }
  jsValue Store();  // pops the top of the stack into a handle
  void Push(jsValue value);  // pushes a handle's value (undefined for a stale one)
  jsValue CallNative(const std::string& name);  // from the dispatcher: args on the stack
  void Arm();  // starts the deadline of one run (nested runs keep the outer one)
  void Disarm();
  // Whether the running run's deadline has passed (once passed, until the run ends); the
  // second form reads the clock only every so many calls, for checks made at every step.
  bool TimedOut();
  bool DeadlinePassed();
  // Past the deadline: takes `size` bytes from the run's small reserve, false once it is spent.
  bool TakeLateAllocation(std::size_t size);
  static constexpr std::size_t kLateReserve = 256u << 10;
  // Counts a window.open of the running run; false past kMaxOpensPerRun (logged once a run).
  bool AllowOpen();
  std::string Json(jsValue value);

  std::size_t allocated = 0;
  std::size_t heapCap = 0;

 private:
  IScriptHost* host_;
  ScriptLimits limits_;
  duk_context* ctx_ = nullptr;
  std::uint32_t serial_;
  std::uint32_t count_ = 0;  // values held
  std::uint32_t argBase_ = 0;
  int argCount_ = 0;
  int depth_ = 0;
  std::int64_t deadline_ = 0;
  bool expired_ = false;
  std::uint32_t polls_ = 0;
  int opens_ = 0;
  std::size_t lateBytes_ = 0;
  std::deque<std::wstring> strings_;  // texts handed out, the last 64 kept
};

}  // namespace webengine
