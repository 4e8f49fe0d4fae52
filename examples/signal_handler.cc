// Crash handling: the failure signal handler, a failed CHECK, and a failure
// function of the host's own. Each crash happens in a forked child, so that a
// run shows the reports and still ends normally; the parent checks how each
// child ended. With --crash this process itself takes a SIGSEGV.
#include <talvik/logging.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs inside the signal handler: async-signal-safe calls only.
void WriteReport(const char *data, int size) {
  if (write(STDERR_FILENO, data, static_cast<size_t>(size)) < 0) {
    // Nowhere left to report to.
  }
}

} // namespace

// The functions below are not in an anonymous namespace: the symbolizer names
// functions found in the dynamic symbol table, so that the reports show them.
namespace crash_demo {

// The address is read from a volatile variable, so that the compiler emits a
// real store (and the kernel a real SIGSEGV at address 0).
int *volatile g_target = nullptr;

// Not inlined, so that the report shows it as a frame of its own.
__attribute__((noinline)) void Segfault() { *g_target = 42; }

void FailCheck() {
  const int replicas = 2;
  CHECK_EQ(replicas, 3) << "the cluster needs three replicas";
}

// Called at the end of every fatal path instead of the default stack dump.
// It must not return: the process is aborted if it does.
void ExitWithStatus3() {
  talvik::FlushLogFiles(talvik::INFO);
  fprintf(stderr, "fatal error; exiting with status 3\n");
  _exit(3);
}

void FailWithOwnFunction() {
  talvik::InstallFailureFunction(&ExitWithStatus3);
  LOG(FATAL) << "configuration is unusable";
}

// A service that shuts down cleanly on SIGTERM, as `systemctl stop` sends it.
void ShutDownCleanly(int) { _exit(0); }

// The service installs its own SIGTERM handler first and lets the library
// take only the signals that still have their default action.
void InstallForAService() {
  signal(SIGTERM, &ShutDownCleanly);
  talvik::InstallFailureSignalHandler({SIGSEGV, SIGILL, SIGFPE, SIGABRT, SIGBUS, SIGTERM},
                                      talvik::ExistingSignalHandlers::kKeep);
}

void StopAService() {
  InstallForAService();
  kill(getpid(), SIGTERM);
}

// Runs `crash` in a child and reports whether it ended as `expected` says.
bool RunChild(const char *what, void (*crash)(), int expected_signal, int expected_status) {
  fflush(stdout);
  fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    crash();
    _exit(0);
  }
  int status = 0;
  if (pid == -1 || waitpid(pid, &status, 0) != pid) {
    perror("fork/waitpid");
    return false;
  }
  bool as_expected;
  if (WIFSIGNALED(status)) {
    printf("%s: child ended by signal %d (%s)\n", what, WTERMSIG(status),
           strsignal(WTERMSIG(status)));
    as_expected = WTERMSIG(status) == expected_signal;
  } else {
    printf("%s: child exited with status %d\n", what, WEXITSTATUS(status));
    as_expected = expected_signal == 0 && WEXITSTATUS(status) == expected_status;
  }
  return as_expected;
}

} // namespace crash_demo

using crash_demo::FailCheck;
using crash_demo::FailWithOwnFunction;
using crash_demo::RunChild;
using crash_demo::Segfault;
using crash_demo::StopAService;

int main(int argc, char **argv) {
  talvik::InitTalvikLogging(argv[0]);
  // Reports SIGSEGV, SIGILL, SIGFPE, SIGABRT, SIGBUS and SIGTERM.
  talvik::InstallFailureSignalHandler();
  talvik::InstallFailureWriter(&WriteReport);

  if (argc > 1 && strcmp(argv[1], "--crash") == 0)
    Segfault();

  bool ok = RunChild("segfault", &Segfault, SIGSEGV, 0);
  ok = RunChild("failed CHECK", &FailCheck, SIGABRT, 0) && ok;
  ok = RunChild("own failure function", &FailWithOwnFunction, 0, 3) && ok;
  ok = RunChild("SIGTERM to a service with its own handler", &StopAService, 0, 0) && ok;

  talvik::ShutdownTalvikLogging();
  return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
