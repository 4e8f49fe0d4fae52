// Stack capture through the platform unwinder, the trace dump behind FATAL
// messages, and the failure function that ends the process after it.
#include "utilities/stack_dump.h"

#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <unwind.h>

#include <string>

#include "talvik/logging.h"
#include "talvik/stacktrace.h"
#include "utilities/counted_frame.h"
#include "utilities/crash_path.h"
#include "utilities/frame_line.h"
#include "utilities/utilities.h"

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

// Async-signal-safe: one write(2), result ignored.
static void DebugWriteToStderr(const char *data, void *) {
  trel_internal_namespace_::IgnoreWriteResult(write(STDERR_FILENO, data, strlen(data)));
}

// Normal context only: grows the caller's string.
static void DebugWriteToString(const char *data, void *arg) {
  static_cast<std::string *>(arg)->append(data);
}

// Set by the failure signal handler; read on the crash path.
static void (*g_trace_written_callback)() = nullptr;

void SetTraceWrittenCallback(void (*callback)()) {
  __atomic_store_n(&g_trace_written_callback, callback, __ATOMIC_RELEASE);
}

// Async-signal-safe apart from the writer: no heap, no locks.
TALVIK_COUNTED_FRAME void DumpStackTrace(int skip_count, DebugWriter *writerfn, void *arg) {
  using trel_internal_namespace_::kMaxStackDepth;
  void *stack[kMaxStackDepth];
  const int depth = GetStackTrace(stack, kMaxStackDepth, skip_count + 1);
  for (int i = 0; i < depth; i++) {
    // The writers take NUL-terminated text.
    char line[1024];
    const int len = trel_internal_namespace_::FormatFrameLine(
        line, sizeof(line) - 1, "    ", stack[i], FLAGS_symbolize_stacktrace,
        trel_internal_namespace_::FrameLineForm::kStackDump);
    line[len] = '\0';
    writerfn(line, arg);
  }
}

// Crash path (the failure function): writes to stderr, takes no lock, never returns.
TALVIK_COUNTED_FRAME void DumpStackTraceAndExit() {
  DumpStackTrace(1, DebugWriteToStderr, nullptr);
  // The trace is the report; the signal handler must not add a second one.
  void (*const trace_written)() = __atomic_load_n(&g_trace_written_callback, __ATOMIC_ACQUIRE);
  if (trace_written != nullptr)
    trace_written();
  abort();
}

namespace trel_internal_namespace_ {

// Normal context only: appends to a std::string.
TALVIK_COUNTED_FRAME void DumpStackTraceToString(std::string *stacktrace) {
  DumpStackTrace(1, DebugWriteToString, stacktrace);
  // Keeps the call above from becoming a tail call, which would drop this
  // frame and make the skip count leave out our caller instead.
  asm volatile("" ::: "memory");
}

} // namespace trel_internal_namespace_

} // namespace talvik
