/* Duktape from the package's single-file source, built with its execution time-out check: a
   script that runs past its heap's deadline is ended with a RangeError.

   The bytecode loop checks the deadline only every so many instructions, and work that runs
   inside one instruction (a regular expression, the compiler, JSON, an allocation that sets off
   garbage collection) would not reach it. So the deadline is also checked where Duktape checks
   its native stack (each step of recursion of the regular-expression executor and compiler,
   JSON and calls: a RangeError there), and the engine's allocator fails allocations once it has
   passed. Either way the running thread's interrupt counter is zeroed, so the bytecode loop's
   own check comes at its next instruction and keeps throwing until the run has unwound. */
#define DUK_COMPILING_DUKTAPE
#include "duk_config.h"

/* Duktape stays inside the module: its API is not exported beside the engine's. */
#undef DUK_EXTERNAL_DECL
#undef DUK_EXTERNAL
#define DUK_EXTERNAL_DECL __attribute__((visibility("hidden"))) extern
#define DUK_EXTERNAL __attribute__((visibility("hidden")))

#define DUK_USE_INTERRUPT_COUNTER
#define DUK_USE_EXEC_TIMEOUT_CHECK(udata) WebEngineScriptTimedOut(udata)
int WebEngineScriptTimedOut(void* udata);
int WebEngineScriptDeadlinePassed(void* udata);

struct duk_hthread;
static int WebEngineDeadlineCheck(struct duk_hthread* thr);
/* Expanded inside duk_native_stack_check(thr). */
#define DUK_USE_NATIVE_STACK_CHECK() WebEngineDeadlineCheck(thr)

#include "duktape.c"

void WebEngineInterruptSoon(duk_context* ctx) {
  if (ctx && ctx->heap && ctx->heap->curr_thread) ctx->heap->curr_thread->interrupt_counter = 0;
}

static int WebEngineDeadlineCheck(duk_hthread* thr) {
  if (!WebEngineScriptDeadlinePassed(thr->heap->heap_udata)) return 0;
  thr->interrupt_counter = 0;
  return 1;
}
