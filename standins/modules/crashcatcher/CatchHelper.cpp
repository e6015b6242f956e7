// catchhelper.dll: the crash catcher. Its manager keeps a registry of observers; from the first
// registration on, until the last observer is removed, the fatal signals of the process (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT)
// are caught: every observer is told once, with an exception record made from the signal and a
// one-line description, and then the signal takes its default course, so the process still
// ends as it would have. The thread that registers the first observer gets an alternate signal
// stack, so a stack overflow there is caught too.
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <algorithm>
#include <iterator>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "Share/CDumpCatchObserverBase.h"

#define CATCH_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kCaughtSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t kAltStackBytes = 1 << 20;

const char* SignalName(int signo) {
  switch (signo) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

DWORD ExceptionCodeOf(int signo, int code) {
  switch (signo) {
    case SIGSEGV: return EXCEPTION_ACCESS_VIOLATION;
    case SIGBUS: return EXCEPTION_IN_PAGE_ERROR;
    case SIGILL: return EXCEPTION_ILLEGAL_INSTRUCTION;
    case SIGFPE: return code == FPE_INTDIV ? EXCEPTION_INT_DIVIDE_BY_ZERO : EXCEPTION_FLT_INVALID_OPERATION;
    default: return STATUS_FATAL_APP_EXIT;
  }
}

// The instruction that failed, when the context tells it.
void* InstructionAddress(void* context, void* fallback) {
#if defined(__x86_64__)
  if (context) return reinterpret_cast<void*>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  if (context) return reinterpret_cast<void*>(static_cast<ucontext_t*>(context)->uc_mcontext.pc);
#endif
  return fallback;
}

class CDumpCatchMgr final : public IBLLDumpCatchMgr, public IDumpCatchObserverRegistry {
 public:
  IDumpCatchObserverRegistry* GetObserverRegistry() override { return this; }

  void AddObserver(CDumpCatchObserverBase* observer) override {
    if (!observer) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end()) return;
      observers_.push_back(observer);
    }
    InstallHandlers();
  }

  void RemoveObserver(CDumpCatchObserverBase* observer) override {
    bool none = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
      none = observers_.empty();
    }
    if (none) RestoreHandlers();
  }

  std::int32_t GetObserverCount() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<std::int32_t>(observers_.size());
  }

  std::int32_t NotifyObservers(EXCEPTION_POINTERS* exceptionPointers, const char* crashText) override {
    std::vector<CDumpCatchObserverBase*> observers;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      observers = observers_;
    }
    for (auto* observer : observers) observer->OnDumpCatch(exceptionPointers, crashText ? crashText : "");
    return static_cast<std::int32_t>(observers.size());
  }

 private:
  void InstallHandlers() {
    bool expected = false;
    if (!installed_.compare_exchange_strong(expected, true)) return;
    static thread_local bool hasAltStack = false;
    if (!hasAltStack) {
      // Mapped, never freed: whoever replaces this stack later may unmap it.
      void* memory = mmap(nullptr, kAltStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (memory != MAP_FAILED) {
        stack_t altStack{};
        altStack.ss_sp = memory;
        altStack.ss_size = kAltStackBytes;
        hasAltStack = sigaltstack(&altStack, nullptr) == 0;
      }
    }
    struct sigaction action{};
    action.sa_sigaction = &CDumpCatchMgr::OnSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kCaughtSignals); ++i) sigaction(kCaughtSignals[i], &action, &previous_[i]);
  }

  // The handlers that were there before the first registration.
  void RestoreHandlers() {
    bool expected = true;
    if (!installed_.compare_exchange_strong(expected, false)) return;
    for (std::size_t i = 0; i < std::size(kCaughtSignals); ++i) sigaction(kCaughtSignals[i], &previous_[i], nullptr);
  }

  static void OnSignal(int signo, siginfo_t* info, void* context);

  std::mutex mutex_;
  std::vector<CDumpCatchObserverBase*> observers_;
  std::atomic<bool> installed_{false};
  struct sigaction previous_[std::size(kCaughtSignals)] = {};
};

CDumpCatchMgr g_manager;
std::atomic<bool> g_handling{false};

void CDumpCatchMgr::OnSignal(int signo, siginfo_t* info, void* context) {
  // One crash is reported; a second fatal signal while observers run ends the process at once.
  if (!g_handling.exchange(true)) {
    void* faultAddress = info ? info->si_addr : nullptr;
    EXCEPTION_RECORD record{};
    record.ExceptionCode = ExceptionCodeOf(signo, info ? info->si_code : 0);
    record.ExceptionFlags = signo == SIGABRT ? EXCEPTION_NONCONTINUABLE : 0;
    record.ExceptionAddress = signo == SIGABRT ? nullptr : InstructionAddress(context, faultAddress);
    if (signo == SIGSEGV || signo == SIGBUS) {
      record.NumberParameters = 2;
      record.ExceptionInformation[0] = 0;
      record.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(faultAddress);
    }
    EXCEPTION_POINTERS pointers{&record, static_cast<CONTEXT*>(context)};
    char text[160];
    std::snprintf(text, sizeof text, "Caught signal %d (%s), code %d, address 0x%llx", signo, SignalName(signo),
                  info ? info->si_code : 0,
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(faultAddress)));
    g_manager.NotifyObservers(&pointers, text);
  }
  // The signal is blocked while this handler runs; with the default action restored it ends
  // the process as soon as the handler returns (also for a raise() that would return).
  signal(signo, SIG_DFL);
  raise(signo);
}

}  // namespace

CATCH_EXPORT IBLLDumpCatchMgr* getRUVDumpCatchMgrExportInterface() { return &g_manager; }
