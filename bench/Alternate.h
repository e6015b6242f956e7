// Ours and a reference tool timed in turn (A B A B ...), so both meet the same machine state;
// the medians and the median of the per-round ratios.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace bench {

struct Alternated {
  bool ok = true;
  std::vector<double> ours, theirs;  // seconds, per round
  double oursMedian = 0, theirsMedian = 0;
  double ratio = 0;  // median of ours / theirs (time: above 1, ours is slower)
};

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Seconds `run` takes; below 0 when it fails.
inline double Seconds(const std::function<bool()>& run) {
  const auto start = std::chrono::steady_clock::now();
  if (!run()) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The steps of one run: each call stores the seconds since the one before (or since made).
class Laps {
 public:
  explicit Laps(double* into) : into_(into) {}
  void operator()() {
    const auto now = std::chrono::steady_clock::now();
    into_[step_++] = std::chrono::duration<double>(now - last_).count();
    last_ = now;
  }

 private:
  double* into_;
  int step_ = 0;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// `rounds` of each, alternated. `ours` and `theirs` give their own seconds (below 0: failed), so
// a run can leave out its untimed set-up; `between` (untimed) runs after each.
inline Alternated Alternate(int rounds, const std::function<double()>& ours, const std::function<double()>& theirs,
                            const std::function<bool()>& between = [] { return true; }) {
  Alternated a;
  std::vector<double> ratios;
  for (int i = 0; i < rounds && a.ok; ++i) {
    const double o = ours();
    a.ok = o >= 0 && between();
    const double t = a.ok ? theirs() : -1;
    a.ok = a.ok && t >= 0 && between();
    if (!a.ok) break;
    a.ours.push_back(o);
    a.theirs.push_back(t);
    ratios.push_back(t > 0 ? o / t : 0);
  }
  a.oursMedian = Median(a.ours);
  a.theirsMedian = Median(a.theirs);
  a.ratio = Median(ratios);
  return a;
}

}  // namespace bench
