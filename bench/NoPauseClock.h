// A process clock for benchmarks whose code makes fixed pauses (retry waits, settling pauses,
// pacing): real time, but every pause returns at once, so the figure is the work alone.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/core/Clock.h"

namespace bench {

class CNoPauseClock final : public platform::IClock {
 public:
  std::uint64_t NowMs() override { return platform::RealClock()->NowMs(); }
  std::chrono::system_clock::time_point SystemNow() override { return std::chrono::system_clock::now(); }
  void SleepMs(std::uint64_t) override {}
};

}  // namespace bench
