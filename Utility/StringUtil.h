#pragma once
// String functions of the general utility unit. Nothing here logs, throws or keeps state.
#include <list>
#include <string>
#include <vector>

// Strips blanks, then tabs, then CR, then LF from both ends (four passes, in that order).
std::wstring Trim(std::wstring text);
std::string TrimA(std::string text);
// Strips the leading and trailing characters that occur in `chars`; an empty text or set gives
// the text unchanged.
std::wstring TrimChars(std::wstring text, std::wstring chars);
std::string TrimCharsA(std::string text, std::string chars);

// Appends the pieces of `text` split at any character of `delimiters` (the list is not
// cleared); empty pieces between delimiters stay, a delimiter at the end adds no piece.
void SplitString(std::wstring text, std::wstring delimiters, std::vector<std::wstring>& pieces, bool trim);
void SplitString(std::wstring text, std::wstring delimiters, std::list<std::wstring>& pieces, bool trim);

// Replaces every occurrence, searching again from the start after each replacement. When the
// replacement itself holds the pattern, replacing would never end; the text is then replaced
// left to right without searching inserted text (as ReplaceAllForward). An empty pattern
// changes nothing.
std::wstring& ReplaceAll(std::wstring& text, const std::wstring& pattern, const std::wstring& replacement);
// Replaces left to right; inserted text is never searched. An empty pattern changes nothing.
std::wstring& ReplaceAllForward(std::wstring& text, const std::wstring& pattern, const std::wstring& replacement);
std::wstring ReplaceFirst(std::wstring text, std::wstring pattern, std::wstring replacement);

std::wstring ChangeCase(std::wstring text, bool toLower);
std::string ChangeCaseA(std::string text, bool toLower);
bool HasWhitespace(const std::wstring& text);

// Loose UTF-8 plausibility test; false for pure ASCII.
bool IsUtf8(const std::string& text);

namespace Utility {
std::wstring TrimChars(const std::wstring& text, const std::wstring& chars);
}
