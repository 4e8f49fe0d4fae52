// The crash path allocates nothing: with every allocation of this program
// counted (crash/heap_counter.h), the count stays put across raw logging,
// stack capture, symbolisation, the failure function and the whole signal
// report.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <string>

#include "crash/heap_counter.h"
#include "support/test_util.h"
#include "talvik/logging.h"
#include "talvik/raw_logging.h"
#include "talvik/stacktrace.h"
#include "talvik/symbolize.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

using testing::HasSubstr;

// Sends file descriptor 2 to /dev/null for a scope; dup2 allocates nothing.
class QuietStderr {
public:
  // The duplicate is taken before dup2 replaces descriptor 2, because it is the only way back to
  // the old target in the destructor.
  QuietStderr() : saved_(dup(STDERR_FILENO)) {
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDERR_FILENO);
    // Descriptor 2 now refers to /dev/null by itself, so the extra descriptor can go.
    close(null_fd);
  }
  ~QuietStderr() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }

private:
  int saved_;
};

// Control for the zeros expected below: a counter that saw nothing would let those tests pass as
// well.
TEST(NoHeapTest, TheCounterSeesAllocations) {
  long before = talvik_test::HeapCalls();
  delete new std::string(100, 'x');
  EXPECT_GT(talvik_test::HeapCalls(), before);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // Allocations made inside the C library reach the counter too.
  before = talvik_test::HeapCalls();
  free(strdup("counted"));
  // Exactly one more: the allocation in strdup counts, the matching free does not.
  EXPECT_EQ(before + 1, talvik_test::HeapCalls());
#endif
}

TEST(NoHeapTest, RawLoggingStackCaptureAndSymbolize) {
  // Built before the baseline, so its own allocation stays out of the count.
  const std::string long_text(5000, 'x');
  void *library_function = reinterpret_cast<void *>(&talvik::GetStackTrace);
  void *stack[32];
  char name[1024];
  QuietStderr quiet;
  const long before = talvik_test::HeapCalls();
  RAW_LOG(ERROR, "plain %d %s", 42, "text");
  RAW_LOG(INFO, "%s", long_text.c_str());
  const int depth = talvik::GetStackTrace(stack, 32, 0);
  for (int i = 0; i < depth; ++i)
    talvik::Symbolize(stack[i], name, sizeof(name));
  // One byte past the entry still lies inside the function, so the lookup has to work for an
  // address that is not a symbol's start.
  const bool named = talvik::Symbolize(static_cast<char *>(library_function) + 1, name, 1024);
  // The highest possible address takes the lookup through its failing case; only the heap count
  // matters here, not the result.
  talvik::Symbolize(reinterpret_cast<void *>(~uintptr_t{0}), name, sizeof(name));
  // Read before the first EXPECT, since the assertions may allocate themselves.
  const long after = talvik_test::HeapCalls();
  EXPECT_GT(depth, 0);
  EXPECT_TRUE(named);
  EXPECT_EQ(before, after);
}

void PrepareChild() {
  struct rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  alarm(60);
}

// A global, because neither the failure function nor the signal handler can be passed the starting
// count.
long g_baseline = 0;

void ReportHeapCallsAndExit() {
  // The difference is computed as an argument, before fprintf runs, so an allocation by fprintf
  // itself would not show in it. The line goes to stderr because that is the stream a death test
  // matches.
  fprintf(stderr, "heap calls on the crash path: %ld\n", talvik_test::HeapCalls() - g_baseline);
  _exit(0);
}

void ReportHeapCallsFromSignal(int) { ReportHeapCallsAndExit(); }

TEST(NoHeapDeathTest, FatalRawMessageUpToTheFailureFunction) {
  EXPECT_EXIT(
      {
        talvik::InstallFailureFunction(ReportHeapCallsAndExit);
        g_baseline = talvik_test::HeapCalls();
        RAW_LOG(FATAL, "fatal raw message %d", 1);
      },
      testing::ExitedWithCode(0), HasSubstr("heap calls on the crash path: 0\n"));
}

// The SIGABRT handler turns the closing abort into exit code 0, so the test passes only if the
// failure function got as far as raising the signal.
TEST(NoHeapDeathTest, FailureFunctionTraceUpToAbort) {
  EXPECT_EXIT(
      {
        PrepareChild();
        talvik::InitTalvikLogging("no_heap_test");
        signal(SIGABRT, ReportHeapCallsFromSignal);
        g_baseline = talvik_test::HeapCalls();
        talvik::g_logging_fail_func();
      },
      testing::ExitedWithCode(0),
      testing::AllOf(testing::ContainsRegex("    @ +0x[0-9a-f]+  "),
                     HasSubstr("heap calls on the crash path: 0\n")));
}

// The whole handler, flush of open log files included: called directly with
// its signal blocked, so its closing re-raise stays pending and the child
// lives on to report the count.
void RunTheSignalHandlerAndReport(const std::string &log_dir) {
  PrepareChild();
  // Set before the first LOG opens a file, so that the files land in the test's directory.
  FLAGS_log_dir = log_dir;
  talvik::InitTalvikLogging("no_heap_test");
  LOG(INFO) << "opens the INFO log";
  LOG(INFO) << "leaves a line in its buffer";
  talvik::InstallFailureSignalHandler();
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGSEGV);
  sigprocmask(SIG_BLOCK, &block, nullptr);
  struct sigaction installed;
  // A null new action only reads the current one, which yields the handler's address for the
  // direct call.
  sigaction(SIGSEGV, nullptr, &installed);
  siginfo_t info;
  memset(&info, 0, sizeof(info));
  info.si_signo = SIGSEGV;
  info.si_addr = reinterpret_cast<void *>(0x10);
  // Taken after setup and the two log lines, whose allocations are allowed.
  g_baseline = talvik_test::HeapCalls();
  installed.sa_sigaction(SIGSEGV, &info, nullptr);
  ReportHeapCallsAndExit();
}

TEST(NoHeapDeathTest, WholeSignalReport) {
  // Owned by the parent: the child leaves through _exit, which runs no destructors, so the
  // directory outlives it and is removed here.
  talvik_test::ScopedTempDir dir;
  EXPECT_EXIT(RunTheSignalHandlerAndReport(dir.path()), testing::ExitedWithCode(0),
              testing::AllOf(HasSubstr("*** SIGSEGV (@0x10) received by PID "),
                             HasSubstr("heap calls on the crash path: 0\n")));
}

} // namespace
