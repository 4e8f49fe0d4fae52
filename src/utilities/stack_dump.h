// The stack capture's load-time warm-up (stacktrace.cc), the trace dumps and
// the failure function (stack_dump.cc). Every function here but the warm-up
// may run while the process is failing.
#ifndef TALVIK_UTILITIES_STACK_DUMP_H_
#define TALVIK_UTILITIES_STACK_DUMP_H_

namespace talvik {

// One complete walk of the stack at load, after which captures are allowed.
class StackTraceInit {
public:
  StackTraceInit();
};

// Receives one formatted trace line at a time.
typedef void DebugWriter(const char *text, void *arg);

void DumpStackTrace(int skip_count, DebugWriter *writerfn, void *arg);

// The failure function installed by initialisation: trace to stderr, abort.
[[noreturn]] void DumpStackTraceAndExit();

// The failure signal handler, when installed, registers here what must
// happen between the trace above and the abort: the trace is the report, so
// the abort must not produce a second one. The callback runs on the crash
// path and must be async-signal-safe.
void SetTraceWrittenCallback(void (*callback)());

} // namespace talvik

#endif // TALVIK_UTILITIES_STACK_DUMP_H_
