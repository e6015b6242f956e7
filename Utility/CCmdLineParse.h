#pragma once
// Reads switches of the form /key=value (values in double quotes when they hold blanks) into a
// key/value map and writes a map back out as such a command line. "/key=""" followed by a blank
// or the end is an empty value.
//
// Keys keep their leading "/". Parse stores keys in lower case and values with their quotes;
// SetValue stores both unchanged. GetValue and BuildCommandLine take the quotes off.
#include <map>
#include <string>

#include "Utility/CUniteBase.h"
#include "Utility/Utf16KeyLess.h"

class CCmdLineParse : public CUniteBase {
 public:
  CCmdLineParse() = default;
  // Joins arguments 1 to argc - 1 with one blank between neighbours (not re-quoted).
  CCmdLineParse(int argc, const wchar_t* const* argv);
  ~CCmdLineParse() override = default;

  // Clears the map, then stores every switch of the text. False (with the error text set) when
  // the text holds no switch.
  bool Parse(const std::wstring& text);
  // Parses the command line given to the constructor.
  bool Parse();

  // Looks the key up in lower case; false (value untouched) when it is empty or absent. Quotes
  // at both ends come off; in a value that was quoted, 2n backslashes before the closing quote
  // read as n.
  bool GetValue(const std::wstring& key, std::wstring& value);
  std::wstring GetValue(const std::wstring& key);
  void SetValue(const std::wstring& key, const std::wstring& value);

  // key="value" for every entry in key order, one blank between entries, the value's outer
  // quotes taken off and the rest quoted by the Windows rules (backslashes before the closing
  // quote doubled), so that a program splitting its line as CommandLineToArgvW does, and Parse,
  // both give every switch back as it was set. A value that still holds a quote cannot be
  // written safely for both readers: false, an empty text and the error text naming it.
  bool BuildCommandLine(std::wstring& text);
  // The same text; empty when BuildCommandLine refuses.
  std::wstring GetCommandLine();

 private:
  std::wstring commandLine_;
  std::map<std::wstring, std::wstring, Utf16KeyLess> entries_;
};
