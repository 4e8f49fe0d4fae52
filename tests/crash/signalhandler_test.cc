// The failure signal handler: the formatter's exact output, and real children
// that crash with the handler installed, judged by their report and by the
// signal they died of.
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "signalhandler.h"
#include "support/test_util.h"
#include "talvik/logging.h"
#include "utilities/minimal_formatter.h"
#include "utilities/utilities.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

// External linkage: the program exports it, so a report names its frame.
namespace crash_test {
// Read at run time, so the compiler sees no constant out-of-bounds store.
volatile uintptr_t g_bad_address = 0x10;
// Kept out of line so that it has a frame of its own for the reports to name; the volatile store
// keeps the compiler from dropping the write.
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
// MinimalFormatter

struct Uint64Case {
  unsigned long long value;
  int radix;
  // The room the formatter is told about, not the size of the real array.
  int buffer_size;
  const char *expected;
};

// The 64-bit maximum takes 20 digits in decimal and 16 in hexadecimal, and 35 in radix 36 is the
// highest single digit, 'z'.
const Uint64Case kUint64Cases[] = {
    {0, 10, 32, "0"},
    {255, 16, 32, "ff"},
    {255, 10, 32, "255"},
    {5, 2, 32, "101"},
    {18446744073709551615ULL, 10, 32, "18446744073709551615"},
    {18446744073709551615ULL, 16, 32, "ffffffffffffffff"},
    {35, 36, 32, "z"},
    // Out of room: the least significant digits stay.
    {123456, 10, 3, "456"},
    {0xabcdef, 16, 1, "f"},
    {42, 10, 0, ""},
};

TEST(MinimalFormatterTest, AppendUint64) {
  for (const Uint64Case &c : kUint64Cases) {
    // Larger than the biggest buffer_size in the table (32), so the byte just past the output can
    // be read in each case. The '#' fill occurs in no expected text, which makes a stray write
    // visible.
    char buf[40];
    memset(buf, '#', sizeof(buf));
    MinimalFormatter formatter(buf, c.buffer_size);
    formatter.AppendUint64(c.value, c.radix);
    // Built from the reported count, as the formatter writes no terminator to stop at.
    const std::string written(buf, formatter.num_bytes_written());
    EXPECT_EQ(c.expected, written) << c.value << " radix " << c.radix;
    // No NUL, nothing past the output.
    EXPECT_EQ('#', buf[formatter.num_bytes_written()]) << c.value;
  }
}

struct HexCase {
  const char *prefix;
  unsigned long long value;
  // Minimum field width with the "0x" included: 0x1f takes four characters, so width 18 puts 14
  // spaces before it. A value that needs more than the width is written in full, as 0x1f00 with
  // width 4 shows.
  int width;
  const char *expected;
};

const HexCase kHexCases[] = {
    {"", 0x1f, 18, "              0x1f"},
    {"", 0xfedcba9876543210ULL, 18, "0xfedcba9876543210"},
    {"", 0x1f00, 4, "0x1f00"},
    {"", 0, 18, "               0x0"},
    {"", 0x7, 3, "0x7"},
    // The field starts where the cursor stood, not at the buffer's start.
    {"PC: @ ", 0x10, 18, "PC: @               0x10"},
};

TEST(MinimalFormatterTest, AppendHexWithPadding) {
  for (const HexCase &c : kHexCases) {
    char buf[64];
    memset(buf, '#', sizeof(buf));
    MinimalFormatter formatter(buf, sizeof(buf));
    formatter.AppendString(c.prefix);
    formatter.AppendHexWithPadding(c.value, c.width);
    EXPECT_EQ(c.expected, std::string(buf, formatter.num_bytes_written())) << c.value;
    EXPECT_EQ('#', buf[formatter.num_bytes_written()]);
  }
}

// With room for five bytes, "abc" leaves two, so "defgh" is cut to "de". Once the room is used up,
// further strings and numbers add nothing and the count stays at 5.
TEST(MinimalFormatterTest, AppendStringStopsAtTheLimit) {
  char buf[16];
  memset(buf, '#', sizeof(buf));
  MinimalFormatter formatter(buf, 5);
  formatter.AppendString("abc");
  formatter.AppendString("defgh");
  EXPECT_EQ(5, formatter.num_bytes_written());
  formatter.AppendString("more");
  formatter.AppendUint64(9, 10);
  EXPECT_EQ("abcde", std::string(buf, formatter.num_bytes_written()));
  EXPECT_EQ('#', buf[5]);
}

// ---------------------------------------------------------------------------
// Crashing children

// Every crashing child: no core file, and a hang dies by SIGALRM, which no
// expectation here accepts.
void PrepareCrashChild() {
  struct rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  alarm(60);
  // ReportProblem reads this line back and requires the same number after "received by PID".
  // stderr is unbuffered, so the line is out before the crash.
  fprintf(stderr, "child pid %d\n", static_cast<int>(getpid()));
}

// Sanitizer runtimes catch SIGSEGV themselves; a child without the handler
// must die of the signal itself.
void UseDefaultSegvAction() { signal(SIGSEGV, SIG_DFL); }

// Newlines are dropped, a last line without one still counts, and empty text gives no lines.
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
  // The search resumes one character after each hit, so overlapping occurrences would be counted
  // separately.
  for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) {
    ++n;
  }
  return n;
}

// Checks one whole report, from the time line to the end of the output, and
// returns what is wrong with it ("" when nothing is).
std::string ReportProblem(const std::string &output, const std::string &signal_name,
                          const std::string &address_pattern) {
  // The index i moves forward through the lines, and each check expects its line right after the
  // previous one. The caller gets the first mismatch as text, which the matchers put into the
  // failure message.
  const std::vector<std::string> lines = SplitLines(output);
  // Holds iterators into the matched line, not copies, so it must not outlive the lines.
  std::smatch m;
  size_t i = 0;
  std::string pid;
  // Skips whatever the child printed before the report and picks up its pid on the way. Without a
  // pid line the pid stays empty, and the signal line below, which carries a number, cannot match.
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
  // The time appears twice, once as plain text and once inside the date command; both must be the
  // same number.
  if (m[1] != m[2])
    return "time line shows two numbers: " + lines[i];
  const long long stamp = std::stoll(m[1]);
  // The parent checks after the child has died, so the stamp cannot lie in the future; ten minutes
  // of slack cover a slow run.
  if (stamp < static_cast<long long>(time(nullptr)) - 600 ||
      stamp > static_cast<long long>(time(nullptr))) {
    return "time stamp is not now: " + lines[i];
  }
  // The counter is padded like a frame address: 0x0 fills an 18-character field with 15 spaces in
  // front. The bounds test comes first, so a report that ends early is not indexed past its end.
  if (++i >= lines.size() || lines[i] != "PC: @                0x0 (unknown)") {
    return "bad program counter line";
  }
  // Both arguments are inserted as regular expression text, so a caller can pass a pattern such as
  // 0x(10|20) for the address.
  const std::string signal_line = "\\*\\*\\* " + signal_name + " \\(@" + address_pattern +
                                  "\\) received by PID " + pid +
                                  " \\(TID 0x[0-9a-f]+\\) stack trace: \\*\\*\\*";
  if (++i >= lines.size() || !std::regex_match(lines[i], std::regex(signal_line))) {
    // The line may be absent rather than wrong, so it is looked up only if it exists.
    return "bad signal line: " + (i < lines.size() ? lines[i] : std::string("(none)"));
  }
  int frames = 0;
  // Runs to the end of the output: anything after the report, such as a second one, fails as a bad
  // frame line.
  for (++i; i < lines.size(); ++i, ++frames) {
    // The pattern alone would accept a misaligned address, so the column is checked too. Four
    // blanks, "@ " and the 18-character field fill indexes 0 to 23, index 24 must be the space
    // before the name, and the name needs at least one character, hence 26 in all.
    if (!std::regex_match(lines[i], std::regex("    @ {1,16}0x[0-9a-f]{1,16} .+")) ||
        lines[i].size() < 4 + 2 + 18 + 2 || lines[i][4 + 2 + 18] != ' ') {
      return "bad frame line: " + lines[i];
    }
  }
  // A report without frames is as wrong as one with more than 32.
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

// Plain functions, so that the table can hold them as pointers. A raised signal does not need a
// real hardware fault, which not every platform produces for these cases.
void CallAbort() { abort(); }
void Trap() { __builtin_trap(); }
void RaiseFpe() { raise(SIGFPE); }
void RaiseBus() { raise(SIGBUS); }
void RaiseTerm() { raise(SIGTERM); }

struct SignalCase {
  const char *name;
  int number;
  void (*trigger)();
  // Only the SIGSEGV case has a predictable address. For a signal sent by raise or abort, Linux
  // keeps the sender's ids in the storage that si_addr reads, so the others accept any hexadecimal
  // number.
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
    // Each case runs in a child of its own, so the parent's signal actions stay untouched.
    // Requiring death by the same signal shows that the handler passes it on after reporting
    // instead of exiting.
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
  // Starts after the newline that ends the signal line, so element 0 is the first frame of the
  // report.
  const std::vector<std::string> frames = SplitLines(arg.substr(arg.find('\n', signal_line) + 1));
  // The faulting function has to turn up within the first four frames, but not as the first, since
  // at least one frame that invoked the handler comes before it.
  for (size_t i = 0; i < frames.size() && i < 4; ++i) {
    if (testing::Value(frames[i], testing::EndsWith(" crash_test::WriteToAddress0x10()")))
      return i > 0;
    Dl_info info;
    // The address field starts at column 6, after four blanks and "@ ", and is 18 wide. stoull
    // skips the padding and accepts the 0x prefix in base 16.
    void *pc = reinterpret_cast<void *>(std::stoull(frames[i].substr(6, 18), nullptr, 16));
    // An address that dladdr cannot place is let through; only one that resolves into the library
    // shows that a handler frame was left in.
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

// Control for the tests above: the death signal is the same without the handler, so the report is
// what sets the two apart.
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
  // Runs inside the signal handler, so the header is formatted in a stack buffer and sent with
  // write, without stdio or the heap. A 12-byte piece goes out as "<12>" followed by its 12 bytes.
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
  // The text before the first '<' is the child's pid line, which ReportProblem needs as well.
  const size_t start = arg.find('<');
  if (start == std::string::npos) {
    *result_listener << "no piece in:\n" << arg;
    return false;
  }
  std::string joined;
  int pieces = 0;
  // Each round reads one header, takes that many bytes and jumps behind them. For "<3>ab\n" at
  // position 0, close is 2, the piece covers bytes 3 to 5 and the next header is expected at 6.
  for (size_t pos = start; pos < arg.size(); ++pieces) {
    const size_t close = arg.find('>', pos);
    if (arg[pos] != '<' || close == std::string::npos) {
      *result_listener << "bad framing at byte " << pos << " in:\n" << arg;
      return false;
    }
    const size_t size = std::stoul(arg.substr(pos + 1, close - pos - 1));
    const std::string piece = arg.substr(close + 1, size);
    // A size that is too large swallows part of the next header or runs off the end, and one that
    // counts a terminator brings in a NUL. A piece must hold exactly one newline, as its last
    // byte.
    if (piece.size() != size || piece.find('\0') != std::string::npos || piece.empty() ||
        piece.back() != '\n' || piece.find('\n') != piece.size() - 1) {
      *result_listener << "piece " << pieces << " is not one line of " << size << " bytes";
      return false;
    }
    joined += piece;
    pos = close + 1 + size;
  }
  // With the headers removed, the pieces must add up to the same report that the default writer
  // would give.
  const std::string problem =
      ReportProblem(arg.substr(0, start) + joined, "SIGSEGV", std::string("0x10"));
  if (!problem.empty())
    *result_listener << problem << "\nin:\n" << joined;
  // One piece per line: the counts differ if a line arrives split or joined with another.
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
  // Only the first call sleeps, for 200 million nanoseconds, or 0.2 seconds; the later pieces go
  // out at once.
  static int calls = 0;
  if (calls++ == 0) {
    struct timespec pause = {0, 200 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  if (write(STDERR_FILENO, data, size) < 0)
    return;
}

// Set to two waiters, so neither thread faults before the other is ready to.
pthread_barrier_t g_fault_barrier;

// The address comes in as the argument, so the report shows which thread won: 0x10 or 0x20.
void *FaultAfterBarrier(void *address) {
  pthread_barrier_wait(&g_fault_barrier);
  *static_cast<volatile int *>(address) = 1;
  return nullptr;
}

void TwoThreadsFault() {
  PrepareCrashChild();
  // Writer and handler are both in place before the threads exist, since either thread may fault
  // first.
  talvik::InstallFailureWriter(SlowFirstPieceWriter);
  talvik::InstallFailureSignalHandler();
  pthread_barrier_init(&g_fault_barrier, nullptr, 2);
  pthread_t threads[2];
  pthread_create(&threads[0], nullptr, FaultAfterBarrier, reinterpret_cast<void *>(0x10));
  pthread_create(&threads[1], nullptr, FaultAfterBarrier, reinterpret_cast<void *>(0x20));
  // The joins keep the main thread from returning; the process is expected to die of the signal
  // while it waits here.
  pthread_join(threads[0], nullptr);
  pthread_join(threads[1], nullptr);
}

MATCHER(IsExactlyOneReport, "holds exactly one report") {
  // Counted apart from the format check so that a failure shows whether a second report began,
  // even one mixed into the first.
  const int time_lines = CountOf(arg, "*** Aborted at ");
  const int signal_lines = CountOf(arg, " received by PID ");
  const std::string problem = ReportProblem(arg, "SIGSEGV", "0x(10|20)");
  *result_listener << time_lines << " time lines, " << signal_lines << " signal lines; "
                   << (problem.empty() ? std::string("well formed") : problem) << "\nin:\n"
                   << arg;
  return time_lines == 1 && signal_lines == 1 && problem.empty();
}

// In the "threadsafe" style the child is a new run of the test program instead of a bare fork,
// which suits a death test that starts threads. The style is a global flag, so it is saved and put
// back for the tests that follow.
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
  // The handler's address is read from the SIGSEGV action and then called with SIGUSR1 and a
  // made-up address. Where SIGUSR1 is 10, the report must say "Signal 10 (@0xabc)".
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

// The state is read from the current action of SIGABRT, not from a flag, so resetting that signal
// alone turns it off. Run in a child because signal actions belong to the whole process.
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

// abort starts the report, then the writer faults in the middle of it, so the expected death is by
// the second signal, SIGSEGV. A handler that waited forever would be ended by the alarm and fail
// the test. The output is not checked, as the report is cut off.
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
  // Stays empty when the directory holds no INFO file, which makes the HasSubstr checks of the
  // caller fail.
  std::string text;
  for (const std::string &name : talvik_test::ListDir(dir)) {
    if (name.find(".log.INFO.") != std::string::npos)
      text += talvik_test::ReadFile(dir + "/" + name);
  }
  return text;
}

// Faults while a message is being delivered, which puts the crash on the logging path itself.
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
  // Does nothing, so a flush of this logger would not cause a second fault.
  void Flush() override {}
  uint32_t LogSize() override { return 0; }
};

// The new sink or logger is not deleted here: the child dies with it in use.
void InstallFaultingSink() { talvik::AddLogSink(new FaultingSink); }
void InstallFaultingLogger() { talvik::base::SetLogger(talvik::INFO, new FaultingLogger); }

struct LockCase {
  const char *name;
  void (*install)();
  // False for the control, which leaves SIGSEGV at its default action.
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
  // Has to precede the first LOG, which opens the file in this directory.
  FLAGS_log_dir = dir;
  talvik::InitTalvikLogging("crash_lock_test");
  if (c.handler)
    talvik::InstallFailureSignalHandler();
  else
    UseDefaultSegvAction();
  LOG(INFO) << "first line, opens the file";
  LOG(INFO) << "second line, still buffered at the crash";
  // Installed only after the two lines are logged, as the first message to reach the faulting
  // object ends the child.
  c.install();
  LOG(INFO) << "this message crashes";
}

TEST(FailureSignalHandlerDeathTest, CrashHoldingTheLogLockStillReportsAndFlushes) {
  for (const LockCase &c : kLockCases) {
    SCOPED_TRACE(c.name);
    // A fresh directory for each case, so that lines logged by one child cannot satisfy or spoil
    // the checks on the next.
    talvik_test::ScopedTempDir log_dir;
    const std::string &dir = log_dir.path();
    if (c.handler) {
      // Besides a well-formed report, a LogMessage frame must be in the trace, which shows that
      // the crash happened inside the message path.
      EXPECT_EXIT(CrashWhileLogging(c, dir), KilledBySignal(SIGSEGV),
                  testing::AllOf(IsReportOf("SIGSEGV", "0x10"),
                                 testing::ContainsRegex("  @ +0x[0-9a-f]+ talvik::LogMessage::")));
    } else {
      EXPECT_EXIT(CrashWhileLogging(c, dir), KilledBySignal(SIGSEGV),
                  Not(HasSubstr("*** Aborted at")));
    }
    // The child died of a signal, which flushes no stdio buffers, so the second line is here only
    // if something wrote it out before the death.
    const std::string logs = ReadInfoLogs(dir);
    // Expected in the control too: it shows that the file was opened and written, so that the
    // missing second line there means lost buffer contents and not a missing log.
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
  // Exactly one banner: a second would mean that the fatal path ran twice.
  if (at == std::string::npos || CountOf(arg, banner) != 1)
    return false;
  // The process still dies of SIGABRT, a signal the handler takes, so this makes sure the closing
  // abort adds no report of its own to the trace.
  if (arg.find("*** Aborted at") != std::string::npos)
    return false;
  // The trace starts at the caller of the failure function.
  const std::vector<std::string> lines = SplitLines(arg.substr(at + banner.size()));
  // The first line has to name LogMessage::Fail; a frame of the failure function itself at the top
  // would mean that the capture skipped too few.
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
        LOG(FATAL) << "fatal with the handler installed";
      },
      KilledBySignal(SIGABRT), IsOneFatalTraceWithoutSignalReport());
}

} // namespace
