#pragma once
// Windows command lines. A Windows program receives one text and splits it itself; every
// program here splits it the way CommandLineToArgvW does, and every command line built here
// quotes its arguments so that this split gives them back unchanged.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::process {

// Splits a command line by the CommandLineToArgvW rules:
// - the program name (first item) ends at the first blank or tab, or, when it starts with a
//   quote, at the next quote; backslashes are plain characters in it;
// - the other items are separated by blanks and tabs; a quote toggles quoted mode (blanks then
//   belong to the item); 2n backslashes before a quote give n backslashes and the quote acts,
//   2n+1 backslashes before a quote give n backslashes and a literal quote; backslashes not
//   followed by a quote are literal; inside quotes a doubled quote gives one literal quote.
// An empty line gives no items (CommandLineToArgvW would give the calling program's path).
std::vector<std::wstring> SplitCommandLine(std::wstring_view commandLine);

// One argument written so that SplitCommandLine gives it back: as it is when it is not empty and
// holds no blank, tab, line break or quote; otherwise in quotes, with backslashes doubled where
// they come before a quote or the closing quote and each quote preceded by a backslash.
// always: in quotes whatever it holds (a tool that wants key="value" gets the quotes).
std::wstring QuoteArgument(std::wstring_view argument, bool always = false);

// A whole command line: the items quoted and joined by single blanks. The program name (first
// item) takes no backslash rules and ends at the next quote, so no line can carry a program name
// that holds a quote: nullopt then.
std::optional<std::wstring> BuildCommandLine(const std::vector<std::wstring>& items);

// Whether a value holds a quote, which a command line assembled by text substitution cannot
// carry safely.
bool HoldsQuote(std::wstring_view value);

}  // namespace platform::process
