// The crash path allocates nothing: this program counts every operator new
// and, outside sanitizer builds (whose runtimes own malloc), every malloc,
// and checks the count across raw logging, stack capture, symbolisation, the
// failure function and the whole signal report.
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

#include "support/test_util.h"
#include "talvik/logging.h"
#include "talvik/raw_logging.h"
#include "talvik/stacktrace.h"
#include "talvik/symbolize.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {
std::atomic<long> g_heap_calls{0};
void CountHeapCall() { g_heap_calls.fetch_add(1, std::memory_order_relaxed); }
} // namespace

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The C library's own allocator under its internal names, so the counting
// versions below can forward to it.
extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *p, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *p);

void *malloc(size_t size) noexcept {
  CountHeapCall();
  return __libc_malloc(size);
}
void *calloc(size_t count, size_t size) noexcept {
  CountHeapCall();
  return __libc_calloc(count, size);
}
void *realloc(void *p, size_t size) noexcept {
  CountHeapCall();
  return __libc_realloc(p, size);
}
void *memalign(size_t alignment, size_t size) noexcept {
  CountHeapCall();
  return __libc_memalign(alignment, size);
}
void *aligned_alloc(size_t alignment, size_t size) noexcept {
  CountHeapCall();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void **out, size_t alignment, size_t size) noexcept {
  CountHeapCall();
  void *p = __libc_memalign(alignment, size);
  if (p == nullptr)
    return ENOMEM;
  *out = p;
  return 0;
}
void free(void *p) noexcept { __libc_free(p); }
}
#endif

namespace {
void *CountedNew(size_t size) {
  CountHeapCall();
  if (void *p = malloc(size == 0 ? 1 : size))
    return p;
  throw std::bad_alloc();
}
void *CountedAlignedNew(size_t size, std::align_val_t alignment) {
  CountHeapCall();
  void *p = nullptr;
  if (posix_memalign(&p, static_cast<size_t>(alignment), size == 0 ? 1 : size) == 0)
    return p;
  throw std::bad_alloc();
}
} // namespace

void *operator new(size_t size) { return CountedNew(size); }
void *operator new[](size_t size) { return CountedNew(size); }
void *operator new(size_t size, const std::nothrow_t &) noexcept {
  CountHeapCall();
  return malloc(size == 0 ? 1 : size);
}
void *operator new[](size_t size, const std::nothrow_t &) noexcept {
  CountHeapCall();
  return malloc(size == 0 ? 1 : size);
}
void *operator new(size_t size, std::align_val_t alignment) {
  return CountedAlignedNew(size, alignment);
}
void *operator new[](size_t size, std::align_val_t alignment) {
  return CountedAlignedNew(size, alignment);
}
void operator delete(void *p) noexcept { free(p); }
void operator delete[](void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }
void operator delete[](void *p, size_t) noexcept { free(p); }
void operator delete(void *p, std::align_val_t) noexcept { free(p); }
void operator delete[](void *p, std::align_val_t) noexcept { free(p); }
void operator delete(void *p, size_t, std::align_val_t) noexcept { free(p); }
void operator delete[](void *p, size_t, std::align_val_t) noexcept { free(p); }

namespace {

using testing::HasSubstr;

// Sends file descriptor 2 to /dev/null for a scope; dup2 allocates nothing.
class QuietStderr {
public:
  QuietStderr() : saved_(dup(STDERR_FILENO)) {
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDERR_FILENO);
    close(null_fd);
  }
  ~QuietStderr() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }

private:
  int saved_;
};

TEST(NoHeapTest, TheCounterSeesAllocations) {
  long before = g_heap_calls.load();
  delete new std::string(100, 'x');
  EXPECT_GT(g_heap_calls.load(), before);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // Allocations made inside the C library reach the counter too.
  before = g_heap_calls.load();
  free(strdup("counted"));
  EXPECT_EQ(before + 1, g_heap_calls.load());
#endif
}

TEST(NoHeapTest, RawLoggingStackCaptureAndSymbolize) {
  const std::string long_text(5000, 'x');
  void *library_function = reinterpret_cast<void *>(&talvik::GetStackTrace);
  void *stack[32];
  char name[1024];
  QuietStderr quiet;
  const long before = g_heap_calls.load();
  RAW_LOG(ERROR, "plain %d %s", 42, "text");
  RAW_LOG(INFO, "%s", long_text.c_str());
  const int depth = talvik::GetStackTrace(stack, 32, 0);
  for (int i = 0; i < depth; ++i)
    talvik::Symbolize(stack[i], name, sizeof(name));
  const bool named = talvik::Symbolize(static_cast<char *>(library_function) + 1, name, 1024);
  talvik::Symbolize(reinterpret_cast<void *>(~uintptr_t{0}), name, sizeof(name));
  const long after = g_heap_calls.load();
  EXPECT_GT(depth, 0);
  EXPECT_TRUE(named);
  EXPECT_EQ(before, after);
}

void PrepareChild() {
  struct rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  alarm(60);
}

long g_baseline = 0;

void ReportHeapCallsAndExit() {
  fprintf(stderr, "heap calls on the crash path: %ld\n", g_heap_calls.load() - g_baseline);
  _exit(0);
}

void ReportHeapCallsFromSignal(int) { ReportHeapCallsAndExit(); }

TEST(NoHeapDeathTest, FatalRawMessageUpToTheFailureFunction) {
  EXPECT_EXIT(
      {
        talvik::InstallFailureFunction(ReportHeapCallsAndExit);
        g_baseline = g_heap_calls.load();
        RAW_LOG(FATAL, "fatal raw message %d", 1);
      },
      testing::ExitedWithCode(0), HasSubstr("heap calls on the crash path: 0\n"));
}

TEST(NoHeapDeathTest, FailureFunctionTraceUpToAbort) {
  EXPECT_EXIT(
      {
        PrepareChild();
        talvik::InitTalvikLogging("no_heap_test");
        signal(SIGABRT, ReportHeapCallsFromSignal);
        g_baseline = g_heap_calls.load();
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
  sigaction(SIGSEGV, nullptr, &installed);
  siginfo_t info;
  memset(&info, 0, sizeof(info));
  info.si_signo = SIGSEGV;
  info.si_addr = reinterpret_cast<void *>(0x10);
  g_baseline = g_heap_calls.load();
  installed.sa_sigaction(SIGSEGV, &info, nullptr);
  ReportHeapCallsAndExit();
}

TEST(NoHeapDeathTest, WholeSignalReport) {
  talvik_test::ScopedTempDir dir;
  EXPECT_EXIT(RunTheSignalHandlerAndReport(dir.path()), testing::ExitedWithCode(0),
              testing::AllOf(HasSubstr("*** SIGSEGV (@0x10) received by PID "),
                             HasSubstr("heap calls on the crash path: 0\n")));
}

} // namespace
