// The gate between a running step and the next one: the step runs at once when nothing holds
// the gate, waits while a confirmation holds it, goes on after "go on" (Release), and ends without
// running when the run was cancelled, the gate shut or the UI call did not run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "UI/StepGate.h"

namespace {

// Runs the closure at once, as a UI call does once it is served.
void RunNow(std::function<void()> step) { step(); }

bool WaitForGate(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  return done();
}

}  // namespace

TEST(StepGateTest, PassesAtOnceWhenNotHeld) {
  CStepGate gate;
  int steps = 0;
  EXPECT_TRUE(gate.Pass([] { return false; }, RunNow, [&] { ++steps; }));
  EXPECT_EQ(steps, 1);
  EXPECT_FALSE(gate.IsHeld());
}

TEST(StepGateTest, AHeldGateKeepsTheStepUntilReleasedOrEnded) {
  enum class End { kRelease, kCancelThenRelease, kShut };
  struct Row {
    const char* name;
    End end;
    bool passed;
  };
  const Row rows[] = {{"go on", End::kRelease, true},
                      {"cancel confirmed", End::kCancelThenRelease, false},
                      {"handler going", End::kShut, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CStepGate gate;
    std::atomic<bool> cancelled{false};
    std::atomic<int> steps{0};
    std::atomic<int> result{-1};
    {
      CStepGateHold hold(&gate);
      EXPECT_TRUE(gate.IsHeld());
      std::thread worker([&] { result = gate.Pass([&] { return cancelled.load(); }, RunNow, [&] { ++steps; }); });
      ASSERT_TRUE(WaitForGate([&] { return gate.GetWaiting() == 1; }));
      EXPECT_EQ(steps, 0) << "the step ran while the gate was held";
      EXPECT_EQ(result, -1);
      switch (row.end) {
        case End::kRelease:
          hold.Release();
          break;
        case End::kCancelThenRelease:
          cancelled = true;
          hold.Release();
          break;
        case End::kShut:
          gate.Shut();
          hold.Keep();
          break;
      }
      worker.join();
    }
    EXPECT_EQ(result, row.passed ? 1 : 0);
    EXPECT_EQ(steps, row.passed ? 1 : 0);
    EXPECT_EQ(gate.GetWaiting(), 0);
  }
}

TEST(StepGateTest, NoStepWhenCancelledShutOrTheUiCallDidNotRun) {
  int steps = 0;
  CStepGate gate;
  EXPECT_FALSE(gate.Pass([] { return true; }, RunNow, [&] { ++steps; }));
  EXPECT_FALSE(gate.Pass([] { return false; }, [](std::function<void()>) {}, [&] { ++steps; }));
  gate.Shut();
  EXPECT_FALSE(gate.Pass([] { return false; }, RunNow, [&] { ++steps; }));
  EXPECT_EQ(steps, 0);
}

TEST(StepGateTest, HoldsNestAndAKeptHoldStaysHeld) {
  CStepGate gate;
  {
    CStepGateHold outer(&gate);
    {
      CStepGateHold inner(&gate);
    }
    EXPECT_TRUE(gate.IsHeld());
  }
  EXPECT_FALSE(gate.IsHeld());
  {
    CStepGateHold kept(&gate);
    kept.Keep();
  }
  EXPECT_TRUE(gate.IsHeld());
  CStepGateHold none(nullptr);  // no gate: nothing to hold
}
