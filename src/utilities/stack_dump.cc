// The trace dump behind FATAL messages, and the failure function that ends
// the process after it.
#include "utilities/stack_dump.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "talvik/logging.h"
#include "talvik/stacktrace.h"
#include "utilities/counted_frame.h"
#include "utilities/crash_path.h"
#include "utilities/frame_line.h"
#include "utilities/utilities.h"

namespace talvik {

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
