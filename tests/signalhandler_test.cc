// The failure signal handler: real children that crash with the handler
// installed, judged by their report and by the signal they died of.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "heap_counter.h"
#include "signalhandler.h"
#include "support/test_util.h"
#include "talvik/logging.h"
#include "talvik/raw_logging.h"
#include "talvik/stacktrace.h"
#include "talvik/symbolize.h"
#include "utilities/minimal_formatter.h"
#include "utilities/utilities.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

// External linkage: the program exports it, so a report names its frame.
namespace crash_test {
// Read at run time, so the compiler sees no constant out-of-bounds store.
volatile uintptr_t g_bad_address = 0x10;
__attribute__((noinline)) void WriteToAddress0x10() {
  *reinterpret_cast<volatile int *>(g_bad_address) = 1;
}
} // namespace crash_test

namespace {

using crash_test::WriteToAddress0x10;
using talvik::MinimalFormatter;
using testing::HasSubstr;
using testing::KilledBySignal;
using testing::Not;

// ---------------------------------------------------------------------------
// Crashing children

// Every crashing child: no core file, and a hang dies by SIGALRM, which no
// expectation here accepts.
void PrepareCrashChild() {
  struct rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  alarm(60);
  fprintf(stderr, "child pid %d\n", static_cast<int>(getpid()));
}

// A static library's functions are hidden in the program that links it: no
// dynamic symbol names them, only the program's symbol table does.
void NameLibraryFrames() {
#ifdef TALVIK_STATIC_DEFINE
  FLAGS_symbolize_symtab = true;
#endif
}

// Sanitizer runtimes catch SIGSEGV themselves; a child without the handler
// must die of the signal itself.
void UseDefaultSegvAction() { signal(SIGSEGV, SIG_DFL); }

std::vector<std::string> SplitLines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    lines.push_back(line);
  return lines;
}

int CountOf(const std::string &text, const std::string &needle) {
  int n = 0;
  for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) {
    ++n;
  }
  return n;
}

// Checks one whole report, from the time line to the end of the output, and
// returns what is wrong with it ("" when nothing is).
std::string ReportProblem(const std::string &output, const std::string &signal_name,
                          const std::string &address_pattern) {
  const std::vector<std::string> lines = SplitLines(output);
  std::smatch m;
  size_t i = 0;
  std::string pid;
  for (; i < lines.size(); ++i) {
    if (std::regex_match(lines[i], m, std::regex("child pid ([0-9]+)")))
      pid = m[1];
    if (lines[i].rfind("*** Aborted at ", 0) == 0)
      break;
  }
  if (i == lines.size())
    return "no time line";
  if (!std::regex_match(lines[i], m,
                        std::regex("\\*\\*\\* Aborted at ([0-9]+) \\(unix time\\) try \"date -d "
                                   "@([0-9]+)\" if you are using GNU date \\*\\*\\*"))) {
    return "bad time line: " + lines[i];
  }
  if (m[1] != m[2])
    return "time line shows two numbers: " + lines[i];
  const long long stamp = std::stoll(m[1]);
  if (stamp < static_cast<long long>(time(nullptr)) - 600 ||
      stamp > static_cast<long long>(time(nullptr))) {
    return "time stamp is not now: " + lines[i];
  }
  if (++i >= lines.size() || lines[i] != "PC: @                0x0 (unknown)") {
    return "bad program counter line";
  }
  const std::string signal_line = "\\*\\*\\* " + signal_name + " \\(@" + address_pattern +
                                  "\\) received by PID " + pid +
                                  " \\(TID 0x[0-9a-f]+\\) stack trace: \\*\\*\\*";
  if (++i >= lines.size() || !std::regex_match(lines[i], std::regex(signal_line))) {
    return "bad signal line: " + (i < lines.size() ? lines[i] : std::string("(none)"));
  }
  int frames = 0;
  for (++i; i < lines.size(); ++i, ++frames) {
    if (!std::regex_match(lines[i], std::regex("    @ {1,16}0x[0-9a-f]{1,16} .+")) ||
        lines[i].size() < 4 + 2 + 18 + 2 || lines[i][4 + 2 + 18] != ' ') {
      return "bad frame line: " + lines[i];
    }
  }
  if (frames < 1 || frames > 32)
    return "frame count " + std::to_string(frames);
  return "";
}

MATCHER_P2(IsReportOf, signal_name, address_pattern, "is one failure signal report") {
  const std::string problem = ReportProblem(arg, signal_name, address_pattern);
  if (!problem.empty())
    *result_listener << problem << "\nin:\n" << arg;
  return problem.empty();
}

void CallAbort() { abort(); }
void Trap() { __builtin_trap(); }
void RaiseFpe() { raise(SIGFPE); }
void RaiseBus() { raise(SIGBUS); }
void RaiseTerm() { raise(SIGTERM); }

struct SignalCase {
  const char *name;
  int number;
  void (*trigger)();
  const char *address_pattern;
};

const SignalCase kSignalCases[] = {
    {"SIGSEGV", SIGSEGV, WriteToAddress0x10, "0x10"},
    {"SIGABRT", SIGABRT, CallAbort, "0x[0-9a-f]+"},
    {"SIGILL", SIGILL, Trap, "0x[0-9a-f]+"},
    {"SIGFPE", SIGFPE, RaiseFpe, "0x[0-9a-f]+"},
    {"SIGBUS", SIGBUS, RaiseBus, "0x[0-9a-f]+"},
    {"SIGTERM", SIGTERM, RaiseTerm, "0x[0-9a-f]+"},
};

TEST(FailureSignalHandlerDeathTest, ReportsEachFailureSignalAndDiesOfIt) {
  for (const SignalCase &c : kSignalCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          PrepareCrashChild();
          talvik::InstallFailureSignalHandler();
          c.trigger();
        },
        KilledBySignal(c.number), IsReportOf(c.name, c.address_pattern));
  }
}

// The capture skips the handler's own frame: the frames before the faulting
// function are those that invoked the handler (the signal return trampoline,
// and a sanitizer runtime's dispatcher where there is one), none of them in
// the library. The child is forked, so its addresses are this process's.
MATCHER(StartsAtTheFrameThatInvokedTheHandler, "starts at the frame that invoked the handler") {
  *result_listener << "in:\n" << arg;
  const size_t signal_line = arg.find(" stack trace: ***\n");
  if (signal_line == std::string::npos)
    return false;
  const std::vector<std::string> frames = SplitLines(arg.substr(arg.find('\n', signal_line) + 1));
  for (size_t i = 0; i < frames.size() && i < 4; ++i) {
    if (testing::Value(frames[i], testing::EndsWith(" crash_test::WriteToAddress0x10()")))
      return i > 0;
    Dl_info info;
    void *pc = reinterpret_cast<void *>(std::stoull(frames[i].substr(6, 18), nullptr, 16));
    if (dladdr(pc, &info) != 0 && info.dli_fname != nullptr &&
        strstr(info.dli_fname, "libtalvik") != nullptr)
      return false;
  }
  return false;
}

TEST(FailureSignalHandlerDeathTest, StackStartsAtTheFrameThatInvokedTheHandler) {
  EXPECT_EXIT(
      {
        PrepareCrashChild();
        talvik::InstallFailureSignalHandler();
        WriteToAddress0x10();
      },
      KilledBySignal(SIGSEGV), StartsAtTheFrameThatInvokedTheHandler());
}

TEST(FailureSignalHandlerDeathTest, WithoutTheHandlerThereIsNoReport) {
  EXPECT_EXIT(
      {
        PrepareCrashChild();
        UseDefaultSegvAction();
        WriteToAddress0x10();
      },
      KilledBySignal(SIGSEGV), Not(HasSubstr("*** Aborted at")));
}

// Frames each piece as "<size>" and the piece, so the parent can check the
// byte counts the writer was given.
void FramingWriter(const char *data, int size) {
  char header[32];
  MinimalFormatter formatter(header, sizeof(header));
  formatter.AppendString("<");
  formatter.AppendUint64(static_cast<unsigned long long>(size), 10);
  formatter.AppendString(">");
  if (write(STDERR_FILENO, header, formatter.num_bytes_written()) < 0)
    return;
  if (write(STDERR_FILENO, data, size) < 0)
    return;
}

MATCHER(IsFramedReport, "is a report written piece by piece, one line per piece") {
  const size_t start = arg.find('<');
  if (start == std::string::npos) {
    *result_listener << "no piece in:\n" << arg;
    return false;
  }
  std::string joined;
  int pieces = 0;
  for (size_t pos = start; pos < arg.size(); ++pieces) {
    const size_t close = arg.find('>', pos);
    if (arg[pos] != '<' || close == std::string::npos) {
      *result_listener << "bad framing at byte " << pos << " in:\n" << arg;
      return false;
    }
    const size_t size = std::stoul(arg.substr(pos + 1, close - pos - 1));
    const std::string piece = arg.substr(close + 1, size);
    if (piece.size() != size || piece.find('\0') != std::string::npos || piece.empty() ||
        piece.back() != '\n' || piece.find('\n') != piece.size() - 1) {
      *result_listener << "piece " << pieces << " is not one line of " << size << " bytes";
      return false;
    }
    joined += piece;
    pos = close + 1 + size;
  }
  const std::string problem =
      ReportProblem(arg.substr(0, start) + joined, "SIGSEGV", std::string("0x10"));
  if (!problem.empty())
    *result_listener << problem << "\nin:\n" << joined;
  return problem.empty() && pieces == static_cast<int>(SplitLines(joined).size());
}

TEST(FailureSignalHandlerDeathTest, InstalledWriterGetsEveryPieceWithItsExactSize) {
  EXPECT_EXIT(
      {
        PrepareCrashChild();
        talvik::InstallFailureWriter(FramingWriter);
        talvik::InstallFailureSignalHandler();
        WriteToAddress0x10();
      },
      KilledBySignal(SIGSEGV), IsFramedReport());
}

// Holds the first piece back long enough for the other thread to fault
// while the report is being written.
void SlowFirstPieceWriter(const char *data, int size) {
  static int calls = 0;
  if (calls++ == 0) {
    struct timespec pause = {0, 200 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  if (write(STDERR_FILENO, data, size) < 0)
    return;
}

pthread_barrier_t g_fault_barrier;

void *FaultAfterBarrier(void *address) {
  pthread_barrier_wait(&g_fault_barrier);
  *static_cast<volatile int *>(address) = 1;
  return nullptr;
}

void TwoThreadsFault() {
  PrepareCrashChild();
  talvik::InstallFailureWriter(SlowFirstPieceWriter);
  talvik::InstallFailureSignalHandler();
  pthread_barrier_init(&g_fault_barrier, nullptr, 2);
  pthread_t threads[2];
  pthread_create(&threads[0], nullptr, FaultAfterBarrier, reinterpret_cast<void *>(0x10));
  pthread_create(&threads[1], nullptr, FaultAfterBarrier, reinterpret_cast<void *>(0x20));
  pthread_join(threads[0], nullptr);
  pthread_join(threads[1], nullptr);
}

MATCHER(IsExactlyOneReport, "holds exactly one report") {
  const int time_lines = CountOf(arg, "*** Aborted at ");
  const int signal_lines = CountOf(arg, " received by PID ");
  const std::string problem = ReportProblem(arg, "SIGSEGV", "0x(10|20)");
  *result_listener << time_lines << " time lines, " << signal_lines << " signal lines; "
                   << (problem.empty() ? std::string("well formed") : problem) << "\nin:\n"
                   << arg;
  return time_lines == 1 && signal_lines == 1 && problem.empty();
}

class ThreadsafeDeathTest : public testing::Test {
protected:
  void SetUp() override {
    saved_style_ = testing::FLAGS_gtest_death_test_style;
    testing::FLAGS_gtest_death_test_style = "threadsafe";
  }
  void TearDown() override { testing::FLAGS_gtest_death_test_style = saved_style_; }

private:
  std::string saved_style_;
};

TEST_F(ThreadsafeDeathTest, TwoThreadsFaultingTogetherGiveOneReport) {
  EXPECT_EXIT(TwoThreadsFault(), KilledBySignal(SIGSEGV), IsExactlyOneReport());
}

// Only the six failure signals reach the handler through the kernel; any
// other is named by its number. Called directly with the signal blocked, so
// the closing re-raise stays pending and the child exits normally.
TEST(FailureSignalHandlerDeathTest, SignalOutsideTheTableIsNamedByNumber) {
  EXPECT_EXIT(
      {
        PrepareCrashChild();
        talvik::InstallFailureSignalHandler();
        struct sigaction installed;
        sigaction(SIGSEGV, nullptr, &installed);
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGUSR1);
        sigprocmask(SIG_BLOCK, &block, nullptr);
        siginfo_t info;
        memset(&info, 0, sizeof(info));
        info.si_signo = SIGUSR1;
        info.si_addr = reinterpret_cast<void *>(0xabc);
        installed.sa_sigaction(SIGUSR1, &info, nullptr);
        _exit(0);
      },
      testing::ExitedWithCode(0), IsReportOf("Signal " + std::to_string(SIGUSR1), "0xabc"));
}

TEST(FailureSignalHandlerDeathTest, InstalledStateFollowsSigabrtsAction) {
  EXPECT_EXIT(
      {
        using talvik::trel_internal_namespace_::IsFailureSignalHandlerInstalled;
        const bool before = IsFailureSignalHandlerInstalled();
        talvik::InstallFailureSignalHandler();
        talvik::InstallFailureSignalHandler(); // again: still installed
        const bool after = IsFailureSignalHandlerInstalled();
        signal(SIGABRT, SIG_DFL);
        const bool reset = IsFailureSignalHandlerInstalled();
        fprintf(stderr, "before=%d after=%d reset=%d\n", before, after, reset);
        _exit(0);
      },
      testing::ExitedWithCode(0), HasSubstr("before=0 after=1 reset=0\n"));
}

// A writer that crashes while the report is written: the handler must not
// sleep forever with the new signal blocked.
void FaultingWriter(const char *, int) { WriteToAddress0x10(); }

TEST(FailureSignalHandlerDeathTest, CrashInsideTheReportEndsTheProcess) {
  EXPECT_EXIT(
      {
        PrepareCrashChild();
        talvik::InstallFailureWriter(FaultingWriter);
        talvik::InstallFailureSignalHandler();
        abort();
      },
      KilledBySignal(SIGSEGV), testing::_);
}

// ---------------------------------------------------------------------------
// Crashes on the message path

// The text of every INFO log file in `dir`.
std::string ReadInfoLogs(const std::string &dir) {
  std::string text;
  for (const std::string &name : talvik_test::ListDir(dir)) {
    if (name.find(".log.INFO.") != std::string::npos)
      text += talvik_test::ReadFile(dir + "/" + name);
  }
  return text;
}

class FaultingSink : public talvik::LogSink {
public:
  void Send(talvik::LogSeverity, const char *, const char *, int, const struct ::tm *, const char *,
            size_t) override {
    WriteToAddress0x10();
  }
};

class FaultingLogger : public talvik::base::Logger {
public:
  void Write(bool, time_t, const char *, int) override { WriteToAddress0x10(); }
  void Flush() override {}
  uint32_t LogSize() override { return 0; }
};

void InstallFaultingSink() { talvik::AddLogSink(new FaultingSink); }
void InstallFaultingLogger() { talvik::base::SetLogger(talvik::INFO, new FaultingLogger); }

struct LockCase {
  const char *name;
  void (*install)();
  bool handler;
};

const LockCase kLockCases[] = {
    {"sink, log_mutex held", InstallFaultingSink, true},
    {"logger, log_mutex held", InstallFaultingLogger, true},
    // Control: without the handler nothing flushes the buffered line.
    {"sink, no handler", InstallFaultingSink, false},
};

// Logs two INFO lines to a file (the second stays in the file's buffer) and
// then crashes inside the message path.
void CrashWhileLogging(const LockCase &c, const std::string &dir) {
  PrepareCrashChild();
  FLAGS_log_dir = dir;
  talvik::InitTalvikLogging("crash_lock_test");
  if (c.handler)
    talvik::InstallFailureSignalHandler();
  else
    UseDefaultSegvAction();
  NameLibraryFrames();
  LOG(INFO) << "first line, opens the file";
  LOG(INFO) << "second line, still buffered at the crash";
  c.install();
  LOG(INFO) << "this message crashes";
}

TEST(FailureSignalHandlerDeathTest, CrashHoldingTheLogLockStillReportsAndFlushes) {
  for (const LockCase &c : kLockCases) {
    SCOPED_TRACE(c.name);
    talvik_test::ScopedTempDir log_dir;
    const std::string &dir = log_dir.path();
    if (c.handler) {
      EXPECT_EXIT(CrashWhileLogging(c, dir), KilledBySignal(SIGSEGV),
                  testing::AllOf(IsReportOf("SIGSEGV", "0x10"),
                                 testing::ContainsRegex("  @ +0x[0-9a-f]+ talvik::LogMessage::")));
    } else {
      EXPECT_EXIT(CrashWhileLogging(c, dir), KilledBySignal(SIGSEGV),
                  Not(HasSubstr("*** Aborted at")));
    }
    const std::string logs = ReadInfoLogs(dir);
    EXPECT_THAT(logs, HasSubstr("first line, opens the file"));
    if (c.handler) {
      EXPECT_THAT(logs, HasSubstr("second line, still buffered at the crash"));
    } else {
      EXPECT_THAT(logs, Not(HasSubstr("second line, still buffered at the crash")));
    }
  }
}

MATCHER(IsOneFatalTraceWithoutSignalReport, "is one check-failure trace and no signal report") {
  *result_listener << "in:\n" << arg;
  const std::string banner = "*** Check failure stack trace: ***\n";
  const size_t at = arg.find(banner);
  if (at == std::string::npos || CountOf(arg, banner) != 1)
    return false;
  if (arg.find("*** Aborted at") != std::string::npos)
    return false;
  // The trace starts at the caller of the failure function.
  const std::vector<std::string> lines = SplitLines(arg.substr(at + banner.size()));
  return !lines.empty() &&
         std::regex_match(lines[0],
                          std::regex("    @ {1,16}0x[0-9a-f]+  talvik::LogMessage::Fail\\(\\)"));
}

TEST(FailureSignalHandlerDeathTest, FatalMessageWithTheHandlerGivesOneTraceAndSigabrt) {
  // The child's log files go here, and go away with it.
  talvik_test::ScopedTempDir logs;
  EXPECT_EXIT(
      {
        PrepareCrashChild();
        FLAGS_log_dir = logs.path();
        talvik::InitTalvikLogging("crash_fatal_test");
        talvik::InstallFailureSignalHandler();
        NameLibraryFrames();
        LOG(FATAL) << "fatal with the handler installed";
      },
      KilledBySignal(SIGABRT), IsOneFatalTraceWithoutSignalReport());
}

} // namespace

// Which signals the failure handler takes: all six by default, a chosen list,
// and leaving alone the signals the host has given an action of its own. Each
// case runs in a fresh child that first sets the host's own actions (a
// SIGTERM handler that shuts down cleanly, SIGILL ignored), installs, prints
// every disposition and then receives one signal.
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

// The crash path allocates nothing: with every allocation of this program
// counted (heap_counter.h), the count stays put across raw logging,
// stack capture, symbolisation, the failure function and the whole signal
// report.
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
  long before = talvik_test::HeapCalls();
  delete new std::string(100, 'x');
  EXPECT_GT(talvik_test::HeapCalls(), before);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // Allocations made inside the C library reach the counter too.
  before = talvik_test::HeapCalls();
  free(strdup("counted"));
  EXPECT_EQ(before + 1, talvik_test::HeapCalls());
#endif
}

TEST(NoHeapTest, RawLoggingStackCaptureAndSymbolize) {
  const std::string long_text(5000, 'x');
  const bool symtab = FLAGS_symbolize_symtab;
  NameLibraryFrames();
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
  const bool named = talvik::Symbolize(static_cast<char *>(library_function) + 1, name, 1024);
  talvik::Symbolize(reinterpret_cast<void *>(~uintptr_t{0}), name, sizeof(name));
  const long after = talvik_test::HeapCalls();
  FLAGS_symbolize_symtab = symtab;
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
  g_baseline = talvik_test::HeapCalls();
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
