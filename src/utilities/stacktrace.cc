// Stack capture through the platform unwinder.
#include "talvik/stacktrace.h"

#include <unwind.h>

#include "utilities/counted_frame.h"
#include "utilities/stack_dump.h"

namespace talvik {

namespace {

// The state of one capture, handed to the unwinder's per-frame callback.
struct UnwindTraceArgs {
  void **result;
  int max_depth;
  int skip_count;
  int count;
};

} // namespace

// Set once during load; captures before that are refused.
static bool ready_to_run = false;

// Async-signal-safe: records nothing.
static _Unwind_Reason_Code nop_backtrace(struct _Unwind_Context *, void *) {
  return _URC_NO_REASON;
}

// Async-signal-safe: writes only into the caller's array.
static _Unwind_Reason_Code GetOneFrame(struct _Unwind_Context *uc, void *opq) {
  UnwindTraceArgs *targ = static_cast<UnwindTraceArgs *>(opq);
  if (targ->skip_count > 0) {
    targ->skip_count--;
  } else {
    targ->result[targ->count++] = reinterpret_cast<void *>(_Unwind_GetIP(uc));
  }
  if (targ->count == targ->max_depth)
    return _URC_END_OF_STACK;
  return _URC_NO_REASON;
}

// Runs at load only. The first walk may set up the unwinder's caches, which a
// signal handler must not be the one to do.
StackTraceInit::StackTraceInit() {
  _Unwind_Backtrace(nop_backtrace, nullptr);
  ready_to_run = true;
}

// Async-signal-safe: no heap, no locks, no stdio.
TALVIK_COUNTED_FRAME int GetStackTrace(void **result, int max_depth, int skip_count) {
  if (!ready_to_run)
    return 0;
  // A negative depth never meets the stop test and would run off the array.
  if (max_depth < 0)
    return 0;
  UnwindTraceArgs targ;
  targ.result = result;
  targ.max_depth = max_depth;
  targ.skip_count = skip_count + 1; // the unwinder starts in this frame
  targ.count = 0;
  _Unwind_Backtrace(GetOneFrame, &targ);
  return targ.count;
}

} // namespace talvik
