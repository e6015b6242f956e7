/*
 * Routes calls from the engine's global script bindings to handlers kept per view, and adds
 * helpers for reading a text argument, quoting script string literals and opening web addresses in
 * the shell. Views() gives each attached view a serial, and Table() keeps each bound name's
 * handlers under those serials. Each engine binding points at Route, with that name's key string
 * as its parameter. A view must be attached before Bind accepts it, and Detach or a repeated
 * Attach drops every handler stored under the old serial.
 */
#include "uikit/WkeBridge.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <utility>

#include "Share/Log.h"
#include "platform/codepage/CodePage.h"
#include "platform/core/ShowCommands.h"
#include "platform/process/ShellExecute.h"
#include "toolkit/core/SStringUtil.h"
#include "uikit/WkeApi.h"

namespace uikit {
namespace {

// Attached views: the engine's handle -> the serial its functions are kept under.
std::map<wkeWebView, std::uint64_t>& Views() {
  // A function-local static is built on first use, so no file's static initialization order can
  // reach it before it exists.
  static std::map<wkeWebView, std::uint64_t> views;
  return views;
}

// name -> view serial -> function.
std::map<std::string, std::map<std::uint64_t, WkeBridge::Handler>>& Table() {
  static std::map<std::string, std::map<std::uint64_t, WkeBridge::Handler>> table;
  return table;
}

// Only the inner entries are erased; the name's outer entry stays because its key string is the
// parameter the engine binding passes to Route.
void ForgetFunctions(std::uint64_t serial) {
  for (auto& [name, views] : Table()) views.erase(serial);
}

// Any miss (the calling view is not attached, the name is unknown, or this view has no handler)
// answers undefined.
jsValue Route(jsExecState es, void* param) {
  const wke::Api& api = wke::Get();
  const auto* name = static_cast<const std::string*>(param);
  auto view = Views().find(api.jsGetWebView(es));
  if (view == Views().end()) return api.jsUndefined();
  auto byName = Table().find(*name);
  if (byName == Table().end()) return api.jsUndefined();
  auto fn = byName->second.find(view->second);
  if (fn == byName->second.end()) return api.jsUndefined();
  const WkeBridge::Handler handler = fn->second;  // the handler may unbind itself
  return handler(es);
}

}  // namespace

void WkeBridge::Bind(wkeWebView view, const std::string& name, Handler fn, unsigned argCount) {
  if (!wke::Ready() || !view || name.empty()) return;
  auto attached = Views().find(view);
  if (attached == Views().end()) {
    LOG_WARN(L"WkeBridge::Bind,view not attached,{}", SOUI::Utf8ToWide(name));
    return;
  }
  auto& table = Table();
  auto it = table.find(name);
  // std::map nodes never move when others are inserted, so the key's address handed to the engine
  // stays valid.
  if (it == table.end()) it = table.emplace(name, std::map<std::uint64_t, Handler>{}).first;
  // Bound again each time (the engine forgets its bindings when it shuts down; a second binding
  // of the name replaces the first). The key lives as long as the table entry, never removed.
  wke::Get().wkeJsBindFunction(it->first.c_str(), &Route, const_cast<std::string*>(&it->first), argCount);
  it->second[attached->second] = std::move(fn);
}

void WkeBridge::Unbind(wkeWebView view) {
  auto attached = Views().find(view);
  if (attached != Views().end()) ForgetFunctions(attached->second);
}

void WkeBridge::Attach(wkeWebView view) {
  if (!view) return;
  // Serials start at 1 and only grow. A view attached, detached and then replaced at the same
  // address goes from serial 1 to serial 2, so no handler follows the address.
  static std::uint64_t serials = 0;
  auto& views = Views();
  auto it = views.find(view);
  // Still attached: its earlier life was never detached; none of its functions carry over.
  if (it != views.end()) ForgetFunctions(it->second);
  views[view] = ++serials;
}

void WkeBridge::Detach(wkeWebView view) {
  auto it = Views().find(view);
  if (it == Views().end()) return;
  ForgetFunctions(it->second);
  Views().erase(it);
}

std::vector<std::string> WkeBridge::BoundNames(wkeWebView view) {
  std::vector<std::string> names;
  auto attached = Views().find(view);
  if (attached == Views().end()) return names;
  // Table is ordered by name, so the result comes out sorted.
  for (const auto& [name, views] : Table())
    if (views.count(attached->second)) names.push_back(name);
  return names;
}

std::optional<std::wstring> PageText(jsExecState es, int index) {
  const wke::Api& api = wke::Get();
  const jsValue value = api.jsArg(es, index);
  // The log line carries only the index and the counts, never the text.
  const auto refuse = [index](std::size_t units, int length) {
    LOG_WARN(L"PageText,refused,argument {},{} of {} units", index, units, length);
    return std::nullopt;
  };
  // Undefined and null have no toString: they come as the engine writes them.
  const jsValue toString = api.jsGet(es, value, "toString");
  // With no toString, only the engine's own spellings "undefined" and "null" pass; anything else
  // is refused with a length of -1.
  if (!toString) {
    const wchar_t* raw = api.jsToTempStringW(es, value);
    const std::wstring text = raw ? raw : L"";
    if (text == L"undefined" || text == L"null") return text;
    return refuse(platform::codepage::Utf16Length(text), -1);
  }
  // The argument as a script text (a text answers itself), whose length no script can change.
  const jsValue written = api.jsCall(es, toString, value, nullptr, 0);
  const wchar_t* raw = written ? api.jsToTempStringW(es, written) : nullptr;
  std::wstring text = raw ? raw : L"";
  // A failed call gives -1, which forces a refusal below.
  const int length = written ? api.jsToInt(es, api.jsGet(es, written, "length")) : -1;
  const std::size_t units = platform::codepage::Utf16Length(text);
  // A script text "a\0b" has length 3, but the engine hands out only "a" (1 unit), so 3 != 1
  // refuses it.
  if (length < 0 || static_cast<std::size_t>(length) != units) return refuse(units, length);
  return text;
}

std::wstring QuoteJsString(const std::wstring& text) {
  std::wstring out = L"'";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    switch (c) {
      case L'\\': out += L"\\\\"; break;
      case L'\'': out += L"\\'"; break;
      case L'"': out += L"\\\""; break;
      case L'\n': out += L"\\n"; break;
      case L'\r': out += L"\\r"; break;
      case L'\t': out += L"\\t"; break;
      // "</script>" becomes "<\/script>", so the literal cannot close an enclosing script tag.
      case L'/': out += (i > 0 && text[i - 1] == L'<') ? L"\\/" : L"/"; break;
      default:
        if (c < 0x20 || c == 0x7F || c == 0x2028 || c == 0x2029) {
          wchar_t escape[8];
          std::swprintf(escape, 8, L"\\u%04x", static_cast<unsigned>(c));
          out += escape;
        } else {
          out += c;
        }
    }
  }
  return out + L"'";
}

bool OpenInShell(const std::wstring& url, HWND owner) {
  const bool web = (url.size() > 7 && SOUI::EqualsNoCase(std::wstring_view(url).substr(0, 7), L"http://")) ||
                   (url.size() > 8 && SOUI::EqualsNoCase(std::wstring_view(url).substr(0, 8), L"https://"));
  bool clean = web;
  for (wchar_t c : url)
    if (c <= 0x20 || c == 0x7F) clean = false;
  if (!clean) {
    LOG_WARN(L"OpenInShell,refused,{}", url);
    return false;
  }
  HINSTANCE result = platform::ShellExecuteW(owner, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  // ShellExecuteW reports success as a value above 32.
  return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace uikit
