// A program linked without -rdynamic, whose own functions are therefore in no
// dynamic symbol table: elf_symbols_test.cc runs it (and a stripped copy) to
// see its static functions named in traces and signal reports. Every
// allocation is counted (heap_counter.cc). Settings come from the
// environment, as a host's would.
//
//   symtab_probe trace               DumpStackTraceToString in a static function
//   symtab_probe report              the signal report, its handler called directly
//   symtab_probe crash               a real SIGSEGV in a static function
//   symtab_probe replaced SPARE      renames SPARE over this program's file, then trace
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include "heap_counter.h"
#include "talvik/logging.h"

namespace talvik {
namespace trel_internal_namespace_ {
void DumpStackTraceToString(std::string *stacktrace);
} // namespace trel_internal_namespace_
} // namespace talvik

namespace {

// Read at run time, so the compiler sees no constant out-of-bounds store.
volatile uintptr_t g_bad_address = 0x10;

// The trace, with room reserved so that appending it allocates nothing.
std::string g_trace;

__attribute__((noinline)) void ProbeTraceFrame() {
  const long before = talvik_test::HeapCalls();
  // clang-format off
  const int line = __LINE__; talvik::trel_internal_namespace_::DumpStackTraceToString(&g_trace);
  // clang-format on
  const long after = talvik_test::HeapCalls();
  printf("call line %d\nheap calls %ld\n%s", line, after - before, g_trace.c_str());
}

__attribute__((noinline)) void ProbeReportFrame() {
  talvik::InstallFailureSignalHandler();
  // Blocked, so that the handler's closing re-raise stays pending and this
  // process lives on to print the count.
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
  const long before = talvik_test::HeapCalls();
  // clang-format off
  const int line = __LINE__; installed.sa_sigaction(SIGSEGV, &info, nullptr);
  // clang-format on
  const long after = talvik_test::HeapCalls();
  printf("call line %d\nheap calls %ld\n", line, after - before);
}

__attribute__((noinline)) void ProbeFaultingFrame() {
  *reinterpret_cast<volatile int *>(g_bad_address) = 1;
}

} // namespace

int main(int argc, char **argv) {
  struct rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  alarm(60);
  g_trace.reserve(1 << 16);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "trace") {
    ProbeTraceFrame();
  } else if (mode == "report") {
    ProbeReportFrame();
  } else if (mode == "crash") {
    talvik::InstallFailureSignalHandler();
    // Sanitizer runtimes take SIGSEGV themselves; the report must come first.
    ProbeFaultingFrame();
  } else if (mode == "replaced" && argc > 2) {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0)
      return 2;
    self[n] = '\0';
    if (rename(argv[2], self) != 0) {
      perror("rename");
      return 2;
    }
    ProbeTraceFrame();
  } else {
    fprintf(stderr, "usage: %s trace|report|crash|replaced SPARE\n", argv[0]);
    return 2;
  }
  fflush(stdout);
  return 0;
}
