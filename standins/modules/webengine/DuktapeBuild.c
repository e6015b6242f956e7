/* Duktape from the package's single-file source, built with its execution time-out check: a
   script that runs past its heap's deadline is ended with a RangeError. */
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

#include "duktape.c"
