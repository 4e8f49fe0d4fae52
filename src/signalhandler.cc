// The failure signal handler: on a crashing signal, a short report (time,
// signal, symbolised stack) through a replaceable writer, an unlocked flush of
// the log files, and the signal's default action.
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "logging/log_destination.h"
#include "signalhandler.h"
#include "talvik/logging.h"
#include "talvik/stacktrace.h"
#include "talvik/symbolize.h"
#include "utilities/counted_frame.h"
#include "utilities/crash_path.h"
#include "utilities/frame_line.h"
#include "utilities/minimal_formatter.h"
#include "utilities/stack_dump.h"
#include "utilities/utilities.h"

namespace talvik {

using trel_internal_namespace_::FormatFrameLine;
using trel_internal_namespace_::FrameLineForm;
using trel_internal_namespace_::IgnoreWriteResult;
using trel_internal_namespace_::kMaxStackDepth;
using trel_internal_namespace_::ResetToDefaultAction;

namespace {

struct FailureSignal {
  int number;
  const char *name;
};

const FailureSignal kFailureSignals[] = {
    {SIGSEGV, "SIGSEGV"}, {SIGILL, "SIGILL"}, {SIGFPE, "SIGFPE"},
    {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"}, {SIGTERM, "SIGTERM"},
};

const int kNumFailureSignals = sizeof(kFailureSignals) / sizeof(kFailureSignals[0]);

// Async-signal-safe: one write(2), result ignored.
void WriteToStderr(const char *data, int size) {
  IgnoreWriteResult(write(STDERR_FILENO, data, size));
}

void (*g_failure_writer)(const char *data, int size) = WriteToStderr;

// Points at the pthread handle of the first thread in the handler, a copy
// held in that handler's frame; set once by compare-and-swap.
pthread_t *g_entered_thread_id_pointer = nullptr;

// Async-signal-safe: reads nothing.
// Where the interrupted program counter lies in the context depends on the
// machine; it is not read.
void *GetPC(void *) { return nullptr; }

// Async-signal-safe: stack buffers, Symbolize and the writer only.
void DumpTimeInfo() {
  const time_t time_in_sec = time(nullptr);
  char buf[256];
  MinimalFormatter formatter(buf, sizeof(buf));
  formatter.AppendString("*** Aborted at ");
  formatter.AppendUint64(static_cast<unsigned long long>(time_in_sec), 10);
  formatter.AppendString(" (unix time)");
  formatter.AppendString(" try \"date -d @");
  formatter.AppendUint64(static_cast<unsigned long long>(time_in_sec), 10);
  formatter.AppendString("\" if you are using GNU date ***\n");
  g_failure_writer(buf, formatter.num_bytes_written());
}

// Async-signal-safe: stack buffers and the writer only.
void DumpSignalInfo(int signal_number, siginfo_t *siginfo) {
  const char *signal_name = nullptr;
  for (int i = 0; i < kNumFailureSignals; ++i) {
    if (signal_number == kFailureSignals[i].number)
      signal_name = kFailureSignals[i].name;
  }

  char buf[256];
  MinimalFormatter formatter(buf, sizeof(buf));
  formatter.AppendString("*** ");
  if (signal_name != nullptr) {
    formatter.AppendString(signal_name);
  } else {
    formatter.AppendString("Signal ");
    formatter.AppendUint64(static_cast<unsigned long long>(signal_number), 10);
  }
  formatter.AppendString(" (@0x");
  formatter.AppendUint64(reinterpret_cast<uintptr_t>(siginfo->si_addr), 16);
  formatter.AppendString(")");
  formatter.AppendString(" received by PID ");
  formatter.AppendUint64(static_cast<unsigned long long>(getpid()), 10);
  formatter.AppendString(" (TID 0x");
  // The pthread handle, not the kernel thread id; a C-style cast accepts it
  // whether the platform makes pthread_t an integer or a pointer.
  formatter.AppendUint64((unsigned long long)(uintptr_t)pthread_self(), 16);
  formatter.AppendString(") ");
  formatter.AppendString("stack trace: ***\n");
  g_failure_writer(buf, formatter.num_bytes_written());
}

// Async-signal-safe: stack buffers, Symbolize and the writer only.
void DumpStackFrameInfo(const char *prefix, void *pc) {
  char buf[1024];
  const int len = FormatFrameLine(buf, sizeof(buf), prefix, pc, true, FrameLineForm::kSignalReport);
  g_failure_writer(buf, len);
}

// Async-signal-safe: sigaction, getpid and kill only; results ignored.
void InvokeDefaultSignalHandler(int signal_number) {
  ResetToDefaultAction(signal_number);
  kill(getpid(), signal_number);
}

// Signal handler: no heap, no locks, no stdio; log files flushed unlocked.
TALVIK_COUNTED_FRAME void FailureSignalHandler(int signal_number, siginfo_t *signal_info,
                                               void *ucontext) {
  pthread_t my_thread_id = pthread_self();
  pthread_t *old_thread_id_pointer = trel_internal_namespace_::sync_val_compare_and_swap(
      &g_entered_thread_id_pointer, static_cast<pthread_t *>(nullptr), &my_thread_id);
  if (old_thread_id_pointer != nullptr) {
    if (pthread_equal(my_thread_id, *g_entered_thread_id_pointer)) {
      // The report itself failed. The signal just raised is blocked while
      // this handler runs, so sleeping here would hang the process with it
      // pending; returning lifts the mask and lets the default action end
      // the process at once.
      InvokeDefaultSignalHandler(signal_number);
      return;
    }
    // Another thread is writing the report; it ends the process.
    while (true)
      sleep(1);
  }

  DumpTimeInfo();
  DumpStackFrameInfo("PC: ", GetPC(ucontext));

  void *stack[kMaxStackDepth];
  const int depth = GetStackTrace(stack, kMaxStackDepth, 1);
  DumpSignalInfo(signal_number, signal_info);
  for (int i = 0; i < depth; ++i)
    DumpStackFrameInfo("    ", stack[i]);

  // The crashed thread may hold the log locks: flush without them, and let
  // no thread start another write before the process ends.
  LogDestination::FlushLogFilesBeforeDeath();

  InvokeDefaultSignalHandler(signal_number);
}

// Normal context. The first stack walk and the first symbol lookup may set
// up state (the unwinder's caches, the loader's lookups) that a signal
// handler must not be the one to create.
void WarmUpReportCallees() {
  void *stack[2];
  GetStackTrace(stack, 2, 0);
  char symbol[256];
  Symbolize(reinterpret_cast<void *>(&InvokeDefaultSignalHandler), symbol, sizeof(symbol));
}

// Crash path (the failure function, after its trace): the trace is the
// report, so the abort that follows must not make this handler write another.
void StandDownForAbort() {
  if (trel_internal_namespace_::IsFailureSignalHandlerInstalled())
    ResetToDefaultAction(SIGABRT);
}

} // namespace

namespace {

// Normal context.
struct sigaction FailureAction() {
  WarmUpReportCallees();
  SetTraceWrittenCallback(&StandDownForAbort);
  struct sigaction sig_action;
  memset(&sig_action, 0, sizeof(sig_action));
  sigemptyset(&sig_action.sa_mask);
  // No SA_ONSTACK, SA_RESETHAND or SA_NODEFER: the handled signal stays
  // blocked while its report is written, and the handler stays installed.
  sig_action.sa_flags = SA_SIGINFO;
  sig_action.sa_sigaction = &FailureSignalHandler;
  return sig_action;
}

// Normal context: a failed query is FATAL.
bool HostHasItsOwnAction(int signal_number) {
  struct sigaction current;
  memset(&current, 0, sizeof(current));
  CHECK_ERR(sigaction(signal_number, NULL, &current));
  // The failure handler itself may be installed again.
  if ((current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == &FailureSignalHandler)
    return false;
  // A handler of the host's, or SIG_IGN.
  return current.sa_handler != SIG_DFL;
}

} // namespace

// Normal context: installs for every failure signal; a failing sigaction is FATAL.
void InstallFailureSignalHandler() {
  const struct sigaction sig_action = FailureAction();
  for (int i = 0; i < kNumFailureSignals; ++i) {
    CHECK_ERR(sigaction(kFailureSignals[i].number, &sig_action, NULL));
  }
}

// Normal context: a failing sigaction or a bad list is FATAL.
int InstallFailureSignalHandler(const int *signals, int num_signals,
                                ExistingSignalHandlers existing) {
  CHECK_GE(num_signals, 0) << "InstallFailureSignalHandler: a negative number of signals";
  CHECK(signals != nullptr || num_signals == 0)
      << "InstallFailureSignalHandler: no array for " << num_signals << " signals";
  const struct sigaction sig_action = FailureAction();
  int installed = 0;
  for (int i = 0; i < num_signals; ++i) {
    if (existing == ExistingSignalHandlers::kKeep && HostHasItsOwnAction(signals[i]))
      continue;
    CHECK_ERR(sigaction(signals[i], &sig_action, NULL));
    ++installed;
  }
  return installed;
}

// Any context: one unsynchronised pointer store.
void InstallFailureWriter(void (*writer)(const char *data, int size)) { g_failure_writer = writer; }

namespace trel_internal_namespace_ {

// Async-signal-safe: one sigaction query.
bool IsFailureSignalHandlerInstalled() {
  struct sigaction sig_action;
  memset(&sig_action, 0, sizeof(sig_action));
  sigemptyset(&sig_action.sa_mask);
  sigaction(SIGABRT, nullptr, &sig_action);
  return sig_action.sa_sigaction == &FailureSignalHandler;
}

} // namespace trel_internal_namespace_

} // namespace talvik
