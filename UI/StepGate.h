#pragma once
// The gate between a running step and the step behind it while a question about stopping is open.
//
// A cancel's confirmation (the USB download page's "取消制作", the main window's close box) holds
// the gate of the step that runs; while it is held, the step's worker does not start what comes
// next (the make, the boot entry, the restart page): it waits at Pass. The answer "go on" releases
// the gate and the worker passes; a confirmed stop cancels the worker's context first (or leaves
// the gate held until the program ends), so the waiting worker returns without starting anything.
// The step's handler shuts the gate before it stops its scheduler, which ends every wait.
//
// Hold and Release run on the UI thread; the check and the step's first UI change happen in one
// closure on the UI thread, so a confirmation opened after the check cannot find the next step
// started behind it.
#include <condition_variable>
#include <functional>
#include <mutex>

class CStepGate {
 public:
  // A confirmation opens (UI thread); holds nest.
  void Hold();
  // The confirmation closed (UI thread): once no hold is left, the waiting workers look again.
  void Release();
  // Every wait ends and every later Pass fails (the handler going).
  void Shut();
  bool IsHeld() const;
  // Workers waiting at Pass now.
  int GetWaiting() const;

  // Worker: runs `step` on the UI thread through `onUi` once the gate is not held. `onUi` runs
  // the closure it is given on the UI thread (synchronously) or, when the run is cancelled, not
  // at all. False, with `step` not run, when `stopped` says so, the gate is shut or `onUi` did not
  // run the closure.
  bool Pass(const std::function<bool()>& stopped, const std::function<void(std::function<void()>)>& onUi,
            const std::function<void()>& step);

 private:
  mutable std::mutex mutex_;
  std::condition_variable released_;
  int held_ = 0;
  int waiting_ = 0;
  bool shut_ = false;
};

// Holds a gate for the life of a confirmation (null: nothing).
class CStepGateHold {
 public:
  explicit CStepGateHold(CStepGate* gate) : gate_(gate) {
    if (gate_) gate_->Hold();
  }
  ~CStepGateHold() { Release(); }
  // Lets it go now (no-op afterwards).
  void Release() {
    if (gate_) gate_->Release();
    gate_ = nullptr;
  }
  // Keeps the gate held for good (a confirmed close: the program ends with it held).
  void Keep() { gate_ = nullptr; }
  CStepGateHold(const CStepGateHold&) = delete;
  CStepGateHold& operator=(const CStepGateHold&) = delete;

 private:
  CStepGate* gate_;
};
