#include "Utility/CCmdLineParse.h"

#include <vector>

#include <boost/regex.hpp>

#include "Utility/UtilityText.h"
#include "Utility/StringUtil.h"
#include "platform/process/CommandLine.h"

namespace {

std::wstring withoutOuterQuotes(const std::wstring& value) { return TrimChars(value, L"\""); }

// A quoted value read by the Windows rules: 2n backslashes before its closing quote stand for n
// (what BuildCommandLine writes for a value that ends in backslashes).
std::wstring unquoted(const std::wstring& stored) {
  std::wstring value = withoutOuterQuotes(stored);
  if (stored.size() < 2 || stored.front() != L'"' || stored.back() != L'"' || stored.size() - 2 != value.size())
    return value;
  const std::size_t last = value.find_last_not_of(L'\\');
  const std::size_t run = value.size() - (last == std::wstring::npos ? 0 : last + 1);
  if (run % 2 == 0) value.resize(value.size() - run / 2);
  return value;
}

struct Switch {
  std::size_t keyBegin, keyEnd, valueBegin, valueEnd;
};

// Finds every switch of the form /key=value, each search starting where the previous switch
// ended. The key is a slash and non-blank characters; blanks may stand before "=". The key
// reaches as far as it can: to the end of its run of non-blanks when blanks and "=" follow,
// else to the run's last "=" (so "/a=b=c" is the key "/a=b"). The value is "" followed by a
// blank or the end (empty), else a double-quoted text of at least one character up to the next
// quote, or else the run of non-blanks after "=".
//
// One pass over the text: every position looked at is known from tables built beforehand, so
// a long run of slashes or unclosed quotes costs no more than its length. Blanks are what the
// regular-expression class \s holds in the current locale.
std::vector<Switch> findSwitches(const std::wstring& text) {
  const std::size_t n = text.size();
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  boost::regex_traits<wchar_t> traits;
  const wchar_t spaceName[] = L"s";
  const auto spaceClass = traits.lookup_classname(spaceName, spaceName + 1);
  std::vector<bool> blank(n);
  for (std::size_t i = 0; i < n; ++i) blank[i] = traits.isctype(text[i], spaceClass);

  // nextBlank[i]: the first blank at or after i; nextNonBlank[i]: the first non-blank;
  // nextQuote[i]: the first double quote; lastEquals[i]: the last "=" before i in the run of
  // non-blanks that reaches i (kNone when there is none).
  std::vector<std::size_t> nextBlank(n + 1, n), nextNonBlank(n + 1, n), nextQuote(n + 1, n);
  for (std::size_t i = n; i-- > 0;) {
    nextBlank[i] = blank[i] ? i : nextBlank[i + 1];
    nextNonBlank[i] = blank[i] ? nextNonBlank[i + 1] : i;
    nextQuote[i] = text[i] == L'"' ? i : nextQuote[i + 1];
  }
  std::vector<std::size_t> lastEquals(n + 1, kNone);
  for (std::size_t i = 0; i < n; ++i)
    lastEquals[i + 1] = text[i] == L'=' ? i : (blank[i] ? kNone : lastEquals[i]);

  std::vector<Switch> found;
  std::size_t at = 0;
  while (at < n) {
    if (text[at] != L'/') {
      ++at;
      continue;
    }
    const std::size_t runEnd = nextBlank[at];
    std::size_t equals = kNone;
    if (runEnd >= at + 2 && runEnd < n && nextNonBlank[runEnd] < n && text[nextNonBlank[runEnd]] == L'=') {
      equals = nextNonBlank[runEnd];
      found.push_back({at, runEnd, 0, 0});
    } else if (lastEquals[runEnd] != kNone && lastEquals[runEnd] >= at + 2) {
      equals = lastEquals[runEnd];
      found.push_back({at, equals, 0, 0});
    } else {
      // A later slash of this run has a shorter key to offer and fails as well.
      at = runEnd;
      continue;
    }
    Switch& entry = found.back();
    entry.valueBegin = equals + 1;
    std::size_t closing = n;
    const std::size_t v = entry.valueBegin;
    if (v + 1 < n && text[v] == L'"' && text[v + 1] == L'"' && (v + 2 == n || blank[v + 2]))
      closing = v + 1;  // "" on its own: the empty value, never a text reaching the next switch
    else if (v < n && text[v] == L'"' && v + 2 <= n)
      closing = nextQuote[v + 2];
    entry.valueEnd = closing < n ? closing + 1 : nextBlank[entry.valueBegin];
    at = entry.valueEnd;
  }
  return found;
}

}  // namespace

CCmdLineParse::CCmdLineParse(int argc, const wchar_t* const* argv) {
  for (int i = 1; i < argc && argv; ++i) {
    if (i > 1) commandLine_ += L' ';
    if (argv[i]) commandLine_ += argv[i];
  }
}

bool CCmdLineParse::Parse(const std::wstring& text) {
  entries_.clear();
  const auto switches = findSwitches(text);
  if (switches.empty()) {
    SetErrText(L"Err:无法解析命令行参数\r\n%s", text);
    return false;
  }
  for (const auto& entry : switches) {
    entries_[ToLowerW(text.substr(entry.keyBegin, entry.keyEnd - entry.keyBegin))] =
        Trim(text.substr(entry.valueBegin, entry.valueEnd - entry.valueBegin));
  }
  return true;
}

bool CCmdLineParse::Parse() { return Parse(commandLine_); }

bool CCmdLineParse::GetValue(const std::wstring& key, std::wstring& value) {
  if (key.empty()) return false;
  auto found = entries_.find(ToLowerW(key));
  if (found == entries_.end()) return false;
  value = found->second;
  if (!value.empty()) value = unquoted(value);
  value = Trim(value);
  return true;
}

std::wstring CCmdLineParse::GetValue(const std::wstring& key) {
  std::wstring value;
  return GetValue(key, value) ? value : std::wstring();
}

void CCmdLineParse::SetValue(const std::wstring& key, const std::wstring& value) { entries_[key] = value; }

bool CCmdLineParse::BuildCommandLine(std::wstring& text) {
  text.clear();
  std::wstring line;
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    const std::wstring value = withoutOuterQuotes(it->second);
    // A quote inside a value would let it end early and start switches of its own.
    if (platform::process::HoldsQuote(value)) {
      SetErrText(L"Err:参数有异常\r\n%s", it->first + L"=" + it->second);
      return false;
    }
    if (it != entries_.begin()) line += L' ';
    line += it->first + L"=" + platform::process::QuoteArgument(value, true);
  }
  text = std::move(line);
  return true;
}

std::wstring CCmdLineParse::GetCommandLine() {
  std::wstring text;
  BuildCommandLine(text);
  return text;
}
