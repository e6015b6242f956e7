#include "Utility/CCmdLineParse.h"

#include <cwctype>
#include <vector>

#include "Utility/UtilityText.h"
#include "Utility/StringUtil.h"

namespace {

// Group 1: the key, a slash and non-blank characters; blanks may stand before "=". Group 2: a
// double-quoted text of at least one character (the shortest), or a run of non-blanks.
const wchar_t kSwitchPattern[] = L"(/\\S+)\\s*=(\".+?\"|\\S*)";

std::wstring withoutOuterQuotes(const std::wstring& value) { return TrimChars(value, L"\""); }

}  // namespace

CCmdLineParse::CCmdLineParse(int argc, const wchar_t* const* argv) {
  for (int i = 1; i < argc && argv; ++i) {
    if (i > 1) commandLine_ += L' ';
    if (argv[i]) commandLine_ += argv[i];
  }
}

bool CCmdLineParse::Parse(const std::wstring& text) {
  entries_.clear();
  std::vector<std::vector<std::wstring>> matches;
  if (!regex_.fetchAll(matches, kSwitchPattern, text)) {
    SetErrText(L"Err:无法解析命令行参数\r\n%s", text);
    return false;
  }
  for (const auto& match : matches) {
    if (match.size() != 3) {
      SetErrText(L"Err:参数有异常\r\n%s", match.empty() ? std::wstring(L"无") : match[0]);
      return false;
    }
    entries_[ToLowerW(match[1])] = Trim(match[2]);
  }
  return true;
}

bool CCmdLineParse::Parse() { return Parse(commandLine_); }

bool CCmdLineParse::GetValue(const std::wstring& key, std::wstring& value) {
  if (key.empty()) return false;
  auto found = entries_.find(ToLowerW(key));
  if (found == entries_.end()) return false;
  value = found->second;
  if (!value.empty()) value = withoutOuterQuotes(value);
  value = Trim(value);
  return true;
}

std::wstring CCmdLineParse::GetValue(const std::wstring& key) {
  std::wstring value;
  return GetValue(key, value) ? value : std::wstring();
}

void CCmdLineParse::SetValue(const std::wstring& key, const std::wstring& value) { entries_[key] = value; }

void CCmdLineParse::BuildCommandLine(std::wstring& text) {
  text.clear();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it != entries_.begin()) text += L' ';
    text += it->first + L"=\"" + withoutOuterQuotes(it->second) + L"\"";
  }
}

std::wstring CCmdLineParse::GetCommandLine() {
  std::wstring text;
  BuildCommandLine(text);
  return text;
}
