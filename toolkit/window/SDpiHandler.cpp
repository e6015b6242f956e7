#include "toolkit/window/SDpiHandler.h"

#include <cstdlib>

namespace SOUI {

int NormalizeScale(int scale) {
  static const int kSteps[] = {100, 125, 150, 175, 200, 225, 250, 300, 350, 400, 450, 500};
  int best = kSteps[0];
  for (int s : kSteps)
    if (std::abs(s - scale) < std::abs(best - scale)) best = s;
  return best;
}

}  // namespace SOUI
