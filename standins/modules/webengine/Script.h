#pragma once
// The script side of the web engine stand-in: one Duktape heap per page, time-bounded and
// capped; console.log, localStorage (in memory), window.open, the engine-wide binding table,
// and the value handles of the js… calls.
#include <cstdint>
#include <deque>
#include <functional>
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

struct Binding {
  jsNativeFunction plain = nullptr;
  wkeJsNativeFunction withParam = nullptr;
  void* param = nullptr;
  unsigned argCount = 0;
};

// What a page's scripts may ask of their view.
class IScriptHost {
 public:
  virtual ~IScriptHost() = default;
  virtual void Log(const std::string& line) = 0;
  virtual wkeWebView View() = 0;
  virtual bool NativesAllowed() = 0;  // the page may call the program's natives
  virtual std::map<std::string, std::string>& LocalStorage() = 0;
  virtual void OpenWindow(const std::string& url) = 0;
  virtual const Binding* FindBinding(const std::string& name) = 0;
};

struct ScriptLimits {
  int timeoutMs = 3000;  // one run (a script, a handler, a call from the program)
  std::size_t heapBytes = 64u << 20;
};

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

  // Used by the script functions.
  IScriptHost* Host() { return host_; }
  duk_context* Context() { return ctx_; }
  jsValue Store();  // pops the top of the stack into a handle
  void Push(jsValue value);  // pushes a handle's value (undefined for a stale one)
  jsValue CallNative(const std::string& name);  // from the dispatcher: args on the stack
  void Arm();  // starts the deadline of one run (nested runs keep the outer one)
  void Disarm();
  bool TimedOut() const;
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
  std::deque<std::wstring> strings_;  // texts handed out, the last 64 kept
};

}  // namespace webengine
