// Which signals the failure handler takes: all six by default, a chosen list,
// and leaving alone the signals the host has given an action of its own. Each
// case runs in a fresh child that first sets the host's own actions (a
// SIGTERM handler that shuts down cleanly, SIGILL ignored), installs, prints
// every disposition and then receives one signal.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "signalhandler.h"
#include "support/test_util.h"
#include "talvik/logging.h"
#include "utilities/utilities.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

using talvik::ExistingSignalHandlers;
using testing::HasSubstr;
using testing::Not;

// A service's own SIGTERM handler: a clean shutdown.
void HostTermHandler(int) {
  const char text[] = "host SIGTERM handler: clean shutdown\n";
  if (write(STDOUT_FILENO, text, sizeof(text) - 1) < 0) {
    // The exit status tells the parent as well.
  }
  _exit(0);
}

const char *Disposition(int signal_number, void (*failure_handler)(int, siginfo_t *, void *)) {
  struct sigaction current;
  sigaction(signal_number, nullptr, &current);
  if ((current.sa_flags & SA_SIGINFO) != 0)
    return current.sa_sigaction == failure_handler ? "failure" : "other";
  if (current.sa_handler == SIG_DFL)
    return "default";
  if (current.sa_handler == SIG_IGN)
    return "ignored";
  return current.sa_handler == HostTermHandler ? "host" : "other";
}

const int kAllSix[] = {SIGSEGV, SIGILL, SIGFPE, SIGABRT, SIGBUS, SIGTERM};

// TEST_INSTALL chooses the call, TEST_RAISE the signal sent afterwards.
TALVIK_CHILD_MAIN(install_and_raise) {
  struct rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  alarm(60);
  signal(SIGTERM, HostTermHandler);
  signal(SIGILL, SIG_IGN);

  const std::string install = getenv("TEST_INSTALL");
  int installed = -1;
  int again = -1;
  if (install == "default") {
    talvik::InstallFailureSignalHandler();
  } else if (install == "chosen") {
    installed = talvik::InstallFailureSignalHandler({SIGABRT, SIGUSR1});
  } else if (install == "keep") {
    installed = talvik::InstallFailureSignalHandler(kAllSix, ExistingSignalHandlers::kKeep);
    // Installing again over its own handler is no host's choice to keep.
    again = talvik::InstallFailureSignalHandler(kAllSix, ExistingSignalHandlers::kKeep);
  } else if (install == "replace") {
    installed = talvik::InstallFailureSignalHandler(kAllSix, ExistingSignalHandlers::kReplace);
  } else if (install == "negative_count") {
    talvik::InstallFailureSignalHandler(kAllSix, -1);
  } else if (install == "null_array") {
    talvik::InstallFailureSignalHandler(nullptr, 2);
  } else if (install == "sigkill") {
    talvik::InstallFailureSignalHandler({SIGKILL});
  } else if (install == "signal_zero") {
    talvik::InstallFailureSignalHandler({0}, ExistingSignalHandlers::kKeep);
  }

  // SIGABRT is the failure handler's in every installing case.
  struct sigaction abrt;
  sigaction(SIGABRT, nullptr, &abrt);
  printf("installed=%d again=%d SIGABRT_is_failure=%d\n", installed, again,
         talvik::trel_internal_namespace_::IsFailureSignalHandlerInstalled() ? 1 : 0);
  printf("SIGTERM=%s SIGILL=%s SIGABRT=%s SIGUSR1=%s\n", Disposition(SIGTERM, abrt.sa_sigaction),
         Disposition(SIGILL, abrt.sa_sigaction), Disposition(SIGABRT, abrt.sa_sigaction),
         Disposition(SIGUSR1, abrt.sa_sigaction));
  fflush(stdout);

  const std::string raise_name = getenv("TEST_RAISE");
  const int number = raise_name == "TERM" ? SIGTERM : raise_name == "ABRT" ? SIGABRT : SIGUSR1;
  kill(getpid(), number);
  printf("survived the signal\n");
  return 3;
}

struct InstallCase {
  const char *install;
  const char *raise;
  const char *dispositions; // as printed; null when not checked
  int installed;            // -2: not checked
  int killed_by;            // 0: the host's handler exits with status 0
  bool report;
};

const InstallCase kInstallCases[] = {
    // Unchanged: every failure signal, the host's SIGTERM handler replaced,
    // so a `systemctl stop` ends in a crash report.
    {"default", "TERM", "SIGTERM=failure SIGILL=failure SIGABRT=failure SIGUSR1=default", -1,
     SIGTERM, true},
    {"replace", "TERM", "SIGTERM=failure SIGILL=failure SIGABRT=failure SIGUSR1=default", 6,
     SIGTERM, true},
    // Only the chosen signals, one of them outside the usual six.
    {"chosen", "USR1", "SIGTERM=host SIGILL=ignored SIGABRT=failure SIGUSR1=failure", 2, SIGUSR1,
     true},
    {"chosen", "TERM", "SIGTERM=host SIGILL=ignored SIGABRT=failure SIGUSR1=failure", 2, 0, false},
    // The host's own actions stay; the default ones are taken. Sanitizer
    // runtimes handle SIGSEGV, SIGBUS and SIGFPE themselves, so the count
    // is not checked here.
    {"keep", "TERM", "SIGTERM=host SIGILL=ignored SIGABRT=failure SIGUSR1=default", -2, 0, false},
    {"keep", "ABRT", "SIGTERM=host SIGILL=ignored SIGABRT=failure SIGUSR1=default", -2, SIGABRT,
     true},
};

TEST(FailureSignalInstallTest, ChosenSignalsAndTheHostsOwnHandlers) {
  for (const InstallCase &c : kInstallCases) {
    SCOPED_TRACE(std::string(c.install) + ", then SIG" + c.raise);
    const talvik_test::ChildResult child =
        talvik_test::RunChild("install_and_raise", {std::string("TEST_INSTALL=") + c.install,
                                                    std::string("TEST_RAISE=") + c.raise});
    EXPECT_THAT(child.out, HasSubstr(std::string(c.dispositions) + "\n")) << child.err;
    EXPECT_THAT(child.out, HasSubstr("SIGABRT_is_failure=1\n"));
    if (c.installed != -2) {
      EXPECT_THAT(child.out, HasSubstr("installed=" + std::to_string(c.installed) + " "));
    }
    EXPECT_THAT(child.out, Not(HasSubstr("survived the signal")));
    if (c.killed_by != 0) {
      EXPECT_TRUE(child.Signaled() && child.Signal() == c.killed_by)
          << "status " << child.status << "\n"
          << child.err;
    } else {
      EXPECT_TRUE(child.Exited() && child.ExitCode() == 0) << "status " << child.status;
      EXPECT_THAT(child.out, HasSubstr("host SIGTERM handler: clean shutdown\n"));
    }
    if (c.report) {
      EXPECT_THAT(child.err, HasSubstr("*** Aborted at "));
      EXPECT_THAT(child.err, testing::ContainsRegex(" received by PID [0-9]+ \\(TID 0x"));
    } else {
      EXPECT_THAT(child.err, Not(HasSubstr("*** Aborted at ")));
    }
  }
}

TEST(FailureSignalInstallTest, InstallingAgainKeepsItsOwnHandler) {
  const talvik_test::ChildResult child =
      talvik_test::RunChild("install_and_raise", {"TEST_INSTALL=keep", "TEST_RAISE=TERM"});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(child.out, m, std::regex("installed=([0-9]+) again=([0-9]+)")))
      << child.out;
  EXPECT_EQ(m[1], m[2]);
  EXPECT_GE(std::stoi(m[1]), 1); // SIGABRT at least
}

struct BadInputCase {
  const char *install;
  const char *message;
};

const BadInputCase kBadInputCases[] = {
    {"negative_count", "InstallFailureSignalHandler: a negative number of signals"},
    {"null_array", "InstallFailureSignalHandler: no array for 2 signals"},
    {"sigkill", "sigaction(signals[i], &sig_action, NULL)"},
    {"signal_zero", "sigaction(signal_number, NULL, &current)"},
};

TEST(FailureSignalInstallTest, BadListsEndTheProcessWithAFatalMessage) {
  for (const BadInputCase &c : kBadInputCases) {
    SCOPED_TRACE(c.install);
    const talvik_test::ChildResult child = talvik_test::RunChild(
        "install_and_raise", {std::string("TEST_INSTALL=") + c.install, "TEST_RAISE=USR1"});
    EXPECT_TRUE(child.Signaled() && child.Signal() == SIGABRT) << "status " << child.status;
    EXPECT_THAT(child.err, HasSubstr(c.message));
    EXPECT_THAT(child.out, Not(HasSubstr("installed=")));
  }
}

} // namespace
