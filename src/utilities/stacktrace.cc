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

#include "elf_symbols.h"
#include "talvik/logging.h"
#include "talvik/stacktrace.h"
#include "talvik/symbolize.h"
#include "utilities/counted_frame.h"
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

// "0x" and sixteen hexadecimal digits.
const int kPrintfPointerFieldWidth = 2 + 2 * sizeof(void *);

const int kMaxStackDepth = 32;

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
  if (write(STDERR_FILENO, data, strlen(data)) < 0) {
    // Nothing to report to: stderr itself failed.
  }
}

// Normal context only: grows the caller's string.
static void DebugWriteToString(const char *data, void *arg) {
  static_cast<std::string *>(arg)->append(data);
}

// A return address may already lie in the next function when the call was
// its caller's last instruction; one byte back is always inside the call.
// Integer arithmetic: pc may be null.
static void *InsideCall(void *pc) {
  return reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(pc) - 1);
}

// Async-signal-safe apart from the writer: stack buffers only.
static void DumpPCAndSymbol(DebugWriter *writerfn, void *arg, void *pc, const char *prefix) {
  char tmp[1024];
  const char *symbol = "(unknown)";
  if (Symbolize(InsideCall(pc), tmp, sizeof(tmp)))
    symbol = tmp;
  char module[1024];
  char buf[1024];
  if (FLAGS_log_frame_modules && DescribeElfModule(InsideCall(pc), module, sizeof(module))) {
    snprintf(buf, sizeof(buf), "%s@ %*p  %s  [%s]\n", prefix, kPrintfPointerFieldWidth, pc, symbol,
             module);
  } else {
    snprintf(buf, sizeof(buf), "%s@ %*p  %s\n", prefix, kPrintfPointerFieldWidth, pc, symbol);
  }
  writerfn(buf, arg);
}

// Async-signal-safe apart from the writer: stack buffers only.
static void DumpPC(DebugWriter *writerfn, void *arg, void *pc, const char *prefix) {
  char module[1024];
  char buf[1100];
  if (FLAGS_log_frame_modules && DescribeElfModule(InsideCall(pc), module, sizeof(module))) {
    snprintf(buf, sizeof(buf), "%s@ %*p  [%s]\n", prefix, kPrintfPointerFieldWidth, pc, module);
  } else {
    snprintf(buf, 100, "%s@ %*p\n", prefix, kPrintfPointerFieldWidth, pc);
  }
  writerfn(buf, arg);
}

// Async-signal-safe apart from the writer: no heap, no locks.
TALVIK_COUNTED_FRAME void DumpStackTrace(int skip_count, DebugWriter *writerfn, void *arg) {
  void *stack[kMaxStackDepth];
  const int depth = GetStackTrace(stack, kMaxStackDepth, skip_count + 1);
  for (int i = 0; i < depth; i++) {
    if (FLAGS_symbolize_stacktrace) {
      DumpPCAndSymbol(writerfn, arg, stack[i], "    ");
    } else {
      DumpPC(writerfn, arg, stack[i], "    ");
    }
  }
}

// Crash path (the failure function): writes to stderr, takes no lock, never returns.
TALVIK_COUNTED_FRAME void DumpStackTraceAndExit() {
  DumpStackTrace(1, DebugWriteToStderr, nullptr);
  // The trace is the report; the signal handler must not add a second one.
  if (trel_internal_namespace_::IsFailureSignalHandlerInstalled()) {
    struct sigaction sig_action;
    memset(&sig_action, 0, sizeof(sig_action));
    sigemptyset(&sig_action.sa_mask);
    sig_action.sa_handler = SIG_DFL;
    sigaction(SIGABRT, &sig_action, nullptr);
  }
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
