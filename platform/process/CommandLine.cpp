/*
 * Turns a Windows command line into items and back. QuoteArgument writes any argument so that
 * SplitCommandLine returns it unchanged. BuildCommandLine uses HoldsQuote to refuse the one case
 * no line can carry: a program name that holds a quote.
 */
#include "platform/process/CommandLine.h"

namespace platform::process {

namespace {
bool isBlank(wchar_t c) { return c == L' ' || c == L'\t'; }
}  // namespace

std::vector<std::wstring> SplitCommandLine(std::wstring_view line) {
  std::vector<std::wstring> items;
  if (line.empty()) return items;
  std::size_t i = 0;
  const std::size_t n = line.size();

  // The program name: no backslash rules.
  std::wstring first;
  if (line[0] == L'"') {
    i = 1;
    while (i < n && line[i] != L'"') first.push_back(line[i++]);
    // Without a closing quote, the name runs to the end of the line.
    if (i < n) ++i;  // the closing quote
  } else {
    while (i < n && !isBlank(line[i])) first.push_back(line[i++]);
  }
  items.push_back(std::move(first));

  for (;;) {
    while (i < n && isBlank(line[i])) ++i;
    if (i >= n) break;
    std::wstring item;
    bool quoted = false;
    while (i < n) {
      wchar_t c = line[i];
      if (!quoted && isBlank(c)) break;
      // A run of backslashes is read whole. Three before a quote give one backslash and a literal
      // quote; four give two and leave the quote to toggle.
      if (c == L'\\') {
        std::size_t count = 0;
        while (i < n && line[i] == L'\\') {
          ++count;
          ++i;
        }
        if (i < n && line[i] == L'"') {
          item.append(count / 2, L'\\');
          if (count % 2 == 1) {
            item.push_back(L'"');
            ++i;
          }
          // An even count leaves the quote to act on the next round.
        } else {
          item.append(count, L'\\');
        }
        continue;
      }
      if (c == L'"') {
        // Inside quotes, "" gives one literal quote and quoting stays on.
        if (quoted && i + 1 < n && line[i + 1] == L'"') {
          item.push_back(L'"');
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      item.push_back(c);
      ++i;
    }
    items.push_back(std::move(item));
  }
  return items;
}

std::wstring QuoteArgument(std::wstring_view argument, bool always) {
  // An empty argument must be quoted, or the split would drop it.
  if (!always && !argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
    return std::wstring(argument);
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // The backslashes before a quote are doubled, plus one that escapes the quote: a\"b is
      // written as "a\\\"b".
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

std::optional<std::wstring> BuildCommandLine(const std::vector<std::wstring>& items) {
  if (!items.empty() && HoldsQuote(items[0])) return std::nullopt;
  std::wstring line;
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (k) line.push_back(L' ');
    // A non-empty name without blanks goes bare; an empty name still needs its quotes.
    if (k == 0 && !items[0].empty() && items[0].find_first_of(L" \t") == std::wstring::npos) {
      line += items[0];
    } else if (k == 0) {
      // The program name takes no backslash rules: plain quotes around it.
      line += L'"' + items[0] + L'"';
    } else {
      line += QuoteArgument(items[k]);
    }
  }
  return line;
}

bool HoldsQuote(std::wstring_view value) { return value.find(L'"') != std::wstring_view::npos; }

}  // namespace platform::process
