#pragma once
// DISM's console progress: a 58-character bar between brackets with the percentage in its
// middle, redrawn in place ("\r") as the work goes on, e.g.
//   [==========================100.0%==========================]
// The bar's '=' run grows from the left and covers the blanks of the number's field as it
// passes, as DISM's own bar does ("[===...=45.0%   ...]").
#include <string>

namespace dism_standin {

// The bar for a percentage (0 to 100), brackets included.
std::string ProgressBar(double percent);

class CProgress {
 public:
  // Draws the bar when the percentage has moved by a tenth since the last drawing.
  void Show(double percent);
  // Draws 100 % and ends the line.
  void Done();

 private:
  double shown_ = -1;
};

// Writes text to standard output in the ANSI code page and flushes it, so the reader sees each
// step as it happens.
void Print(const std::wstring& text);

}  // namespace dism_standin
