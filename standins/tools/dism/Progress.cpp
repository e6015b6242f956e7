/*
 * ProgressBar builds the bar's text. CProgress redraws it after "\r" so that each drawing
 * overwrites the last, and Done ends the line.
 */
#include "standins/tools/dism/Progress.h"

#include <cstdio>

#include "platform/codepage/CodePage.h"

namespace dism_standin {

namespace {
constexpr int kWidth = 58;
constexpr int kFieldStart = 26;  // the number's five characters, then '%'
}  // namespace

std::string ProgressBar(double percent) {
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  std::string inner(kWidth, ' ');
  char number[16];
  std::snprintf(number, sizeof number, "%5.1f%%", percent);
  // For 45 %, the field " 45.0%" fills columns 26 to 31, and the fill is 45*58/100 = 26, so
  // columns 0 to 25 become '='. At 50 % the fill is 29, which turns the blank at column 26 into
  // '='.
  inner.replace(kFieldStart, 6, number);
  const int fill = static_cast<int>(percent * kWidth / 100);
  for (int i = 0; i < fill; ++i)
    if (inner[static_cast<std::size_t>(i)] == ' ') inner[static_cast<std::size_t>(i)] = '=';
  return "[" + inner + "]";
}

void CProgress::Show(double percent) {
  // The bar never passes 100 %: a figure beyond would hold back every later one.
  if (!(percent >= 0)) percent = 0;
  if (percent > 100) percent = 100;
  // A lower figure also returns here, so the bar only moves forward until Done resets shown_ to
  // -1.
  if (shown_ >= 0 && (percent == shown_ || (percent - shown_ < 0.1 && percent < 100))) return;
  shown_ = percent;
  std::fputs(("\r" + ProgressBar(percent)).c_str(), stdout);
  std::fflush(stdout);
}

void CProgress::Done() {
  Show(100);
  std::fputs("\n", stdout);
  std::fflush(stdout);
  shown_ = -1;
}

void Print(const std::wstring& text) {
  std::fputs(platform::codepage::WideToAnsiBytes(text).c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace dism_standin
