#pragma once
// What the web dialogs and the main window share around the web engine:
// - WkeBridge::Bind: a script function of one view. The engine's bindings are global; the
//   bridge binds each name once and hands every call to the function the calling page's view
//   registered (calls from other views answer undefined). Functions belong to the view's life,
//   not to its address: the web control attaches a view when it makes it and detaches it when
//   it destroys it, and every function bound for it goes then.
// - PageText: a text argument of a script function, whole or not at all.
// - QuoteJsString: a wide text as a script string literal, safe inside a script the program
//   builds ("adStatus(" + QuoteJsString(text) + ")").
// - OpenInShell: hands an address to the shell, http(s) only.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/module/Wke.h"

namespace uikit {

class WkeBridge {
 public:
  using Handler = std::function<jsValue(jsExecState)>;
  // Binds `name` for `view` (a second Bind of the same view and name replaces the function);
  // argCount is the argument count the binding declares to the engine. A view the web control
  // has not attached (or has detached) gets nothing.
  static void Bind(wkeWebView view, const std::string& name, Handler fn, unsigned argCount = 0);
  // Forgets every function of a view; the view stays attached and can be bound again.
  static void Unbind(wkeWebView view);
  // The web control's side (SWkeWebkit): a view it has just made, and a view it is about to
  // destroy. Calls are routed by a serial given at Attach and never given again, so a later
  // view at a freed view's address starts with no functions.
  static void Attach(wkeWebView view);
  static void Detach(wkeWebView view);
  // The names bound for an attached view, sorted.
  static std::vector<std::string> BoundNames(wkeWebView view);
};

// Argument `index` of a script function as text: the value's own toString (a text is itself,
// a number "42"), undefined and null as the engine writes them ("undefined", "null"). The
// engine hands a text out up to its first NUL, so a text whose length (UTF-16 units) is not the
// length handed out (a NUL inside, or more than the engine hands out at all), or a toString that
// fails or gives no text, is refused: nothing, and a log line without the text.
std::optional<std::wstring> PageText(jsExecState es, int index);

// '…' with \\, \', \", \n, \r, \t, \0, U+2028, U+2029 and other control characters escaped and
// "</" written "<\/"; characters above U+FFFF stay as they are.
std::wstring QuoteJsString(const std::wstring& text);

// True when the address is http:// or https:// (any case) without blanks or control characters
// and the shell took it (owner: the window the shell may use); anything else is refused and
// logged.
bool OpenInShell(const std::wstring& url, HWND owner = nullptr);

}  // namespace uikit
