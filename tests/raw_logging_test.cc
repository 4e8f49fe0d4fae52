// Raw logging: the exact line on file descriptor 2, the length limits, the
// thread-id field, suppression after initialisation, and the FATAL record.
#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "support/test_util.h"
#include "talvik/logging.h"
#include "talvik/raw_logging.h"
#include "utilities/utilities.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

using talvik::trel_internal_namespace_::CrashReason;

// Stands in for the library's SetCrashReason (the dynamic linker binds the
// library's calls here), records what it is given and passes it on. A
// static library binds its own calls at link time: nothing can stand in.
#ifndef TALVIK_STATIC_DEFINE
namespace {
const CrashReason *g_recorded_reason = nullptr;
int g_set_crash_reason_calls = 0;
typedef void (*SetCrashReasonFn)(const CrashReason *);
// Looked up at load, so the crash path does not run dlsym.
const SetCrashReasonFn g_library_set_crash_reason = reinterpret_cast<SetCrashReasonFn>(
    dlsym(RTLD_NEXT, "_ZN6talvik24trel_internal_namespace_14SetCrashReasonEPKNS0_11CrashReasonE"));
} // namespace

namespace talvik {
namespace trel_internal_namespace_ {
void SetCrashReason(const CrashReason *r) {
  g_recorded_reason = r;
  ++g_set_crash_reason_calls;
  if (g_library_set_crash_reason != nullptr)
    g_library_set_crash_reason(r);
}
} // namespace trel_internal_namespace_
} // namespace talvik
#endif

namespace {

using talvik::RawLog__;
using talvik::trel_internal_namespace_::GetTID;
using testing::HasSubstr;

const int kLineBufferSize = 3000;

using talvik_test::StderrCapture;

std::string TidField(pid_t tid) {
  std::string digits = std::to_string(static_cast<unsigned>(tid));
  return std::string(digits.size() < 5 ? 5 - digits.size() : 0, ' ') + digits;
}

std::string Prefix(char letter, const std::string &base, int line) {
  return std::string(1, letter) + "0000 00:00:00.000000 " + TidField(GetTID()) + " " + base + ":" +
         std::to_string(line) + "] RAW: ";
}

struct LineCase {
  talvik::LogSeverity severity;
  const char *file;
  int line;
  const char *base;
  char letter;
};

const LineCase kLineCases[] = {
    {talvik::INFO, "net/conn.x", 42, "conn.x", 'I'},
    {talvik::WARNING, "/abs/path/to/file.cc", 7, "file.cc", 'W'},
    {talvik::ERROR, "plain.cc", 0, "plain.cc", 'E'},
    {talvik::ERROR, "dir/", 123456, "", 'E'},
};

// The parent process never initialises the library, so every line is written.
TEST(RawLogTest, LineIsZeroTimePrefixAndFormattedText) {
  for (const LineCase &c : kLineCases) {
    StderrCapture capture;
    RawLog__(c.severity, c.file, c.line, "text %s %d%%", "of the message", 3);
    EXPECT_EQ(Prefix(c.letter, c.base, c.line) + "text of the message 3%\n", capture.Text());
  }
}

TEST(RawLogTest, LengthLimits) {
  const std::string prefix = Prefix('E', "raw.cc", 1);
  const int room = kLineBufferSize - static_cast<int>(prefix.size());
  const std::string too_long = prefix + "RAW_LOG ERROR: The Message was too long!\n";
  struct {
    size_t length;
    std::string expected;
  } cases[] = {
      {5000, too_long},
      // Text and NUL do not fit.
      {static_cast<size_t>(room), too_long},
      // One shorter would leave no room for the newline: also too long.
      {static_cast<size_t>(room - 1), too_long},
      {static_cast<size_t>(room - 2), prefix + std::string(room - 2, 'x') + "\n"},
  };
  for (const auto &c : cases) {
    const std::string text(c.length, 'x');
    StderrCapture capture;
    RawLog__(talvik::ERROR, "dir/raw.cc", 1, "%s", text.c_str());
    EXPECT_EQ(c.expected, capture.Text()) << "length " << c.length;
  }
}

// Whatever the lengths of the prefix and the text, a line is either the
// whole text with its newline or ends with the too-long report: never a line
// without a newline that the next write would continue.
TEST(RawLogTest, EveryLineEndsWithANewlineOrTheTooLongReport) {
  const std::string report = "RAW_LOG ERROR: The Message was too long!\n";
  for (const size_t name_length : {1, 2900, 2950, 2960, 2990, 3000}) {
    const std::string base(name_length, 'n');
    const std::string prefix = Prefix('E', base, 1);
    const int room = kLineBufferSize - static_cast<int>(prefix.size());
    for (int length = room - 50; length <= room + 2; ++length) {
      if (length < 0)
        continue;
      const std::string text(static_cast<size_t>(length), 'x');
      StderrCapture capture;
      RawLog__(talvik::ERROR, ("dir/" + base).c_str(), 1, "%s", text.c_str());
      const std::string out = capture.Text();
      const bool whole = out == prefix + text + "\n" ||
                         (room <= 0 && out == text + "\n"); // the prefix did not fit
      const bool reported = out.size() >= report.size() &&
                            out.compare(out.size() - report.size(), report.size(), report) == 0;
      EXPECT_TRUE(whole || reported) << "name " << name_length << ", text " << length << ": ..."
                                     << out.substr(out.size() > 60 ? out.size() - 60 : 0);
      EXPECT_LE(out.size(), static_cast<size_t>(kLineBufferSize - 1));
    }
  }
}

TEST(RawLogTest, PrefixThatDoesNotFitLeavesTheLineWithoutPrefix) {
  const std::string long_name = "dir/" + std::string(kLineBufferSize, 'n');
  StderrCapture capture;
  RawLog__(talvik::ERROR, long_name.c_str(), 5, "still %s", "written");
  EXPECT_EQ("still written\n", capture.Text());
}

TEST(RawLogTest, ThreadIdOfAnotherThread) {
  StderrCapture capture;
  pid_t tid = 0;
  std::thread([&tid] {
    tid = GetTID();
    RAW_LOG(INFO, "from a thread");
  }).join();
  const std::string out = capture.Text();
  EXPECT_NE(GetTID(), tid);
  EXPECT_THAT(out, HasSubstr(" 00:00:00.000000 " + TidField(tid) + " raw_logging_test.cc:"));
}

// In a fresh pid namespace the ids are known: 1 for its first process, and
// the one after ns_last_pid for the next.
TEST(RawLogTest, ThreadIdFieldIsPaddedToFiveAndNeverCut) {
  struct {
    const char *last_pid; // null: log from the namespace's first process
    const char *field;
  } cases[] = {{nullptr, "    1"}, {"41", "   42"}, {"12344", "12345"}, {"99999", "100000"}};
  for (const auto &c : cases) {
    StderrCapture capture;
    const pid_t outer = fork();
    ASSERT_NE(-1, outer);
    if (outer == 0) {
      if (unshare(CLONE_NEWPID) != 0)
        _exit(77);
      const pid_t first = fork();
      if (first == 0) {
        if (c.last_pid == nullptr) {
          RawLog__(talvik::INFO, "ns.cc", 1, "id");
          _exit(0);
        }
        const int fd = open("/proc/sys/kernel/ns_last_pid", O_WRONLY);
        if (fd < 0 || write(fd, c.last_pid, strlen(c.last_pid)) < 0)
          _exit(78);
        close(fd);
        const pid_t next = fork();
        if (next == 0) {
          RawLog__(talvik::INFO, "ns.cc", 1, "id");
          _exit(0);
        }
        int status = 0;
        waitpid(next, &status, 0);
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 79);
      }
      int status = 0;
      waitpid(first, &status, 0);
      _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 79);
    }
    int status = 0;
    waitpid(outer, &status, 0);
    const std::string out = capture.Text();
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77 || WEXITSTATUS(status) == 78) {
      GTEST_SKIP() << "no new pid namespace here (exit " << WEXITSTATUS(status) << ")";
    }
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ(std::string("I0000 00:00:00.000000 ") + c.field + " ns.cc:1] RAW: id\n", out);
  }
}

// After initialisation: written only at or above FLAGS_stderrthreshold
// unless a stderr setting asks for everything.
TEST(RawLogDeathTest, InitialisedLibraryWritesOnlyWhatReachesStderr) {
  EXPECT_EXIT(
      {
        talvik::InitTalvikLogging("raw_logging_test");
        FLAGS_stderrthreshold = talvik::ERROR;
        FLAGS_logtostderr = false;
        FLAGS_alsologtostderr = false;
        RAW_LOG(INFO, "info quiet");
        RAW_LOG(WARNING, "warning quiet");
        RAW_LOG(ERROR, "error written");
        FLAGS_alsologtostderr = true;
        RAW_LOG(INFO, "info with alsologtostderr");
        FLAGS_alsologtostderr = false;
        FLAGS_logtostderr = true;
        RAW_LOG(INFO, "info with logtostderr");
        FLAGS_logtostderr = false;
        FLAGS_stderrthreshold = talvik::INFO;
        RAW_LOG(INFO, "info at threshold");
        _exit(0);
      },
      testing::ExitedWithCode(0),
      testing::ContainsRegex("^E[^\n]*RAW: error written\n"
                             "I[^\n]*RAW: info with alsologtostderr\n"
                             "I[^\n]*RAW: info with logtostderr\n"
                             "I[^\n]*RAW: info at threshold\n$"));
}

#ifndef TALVIK_STATIC_DEFINE
sigjmp_buf g_back_from_fail;
int g_fail_calls = 0;

void FailBackToTheTest() {
  ++g_fail_calls;
  siglongjmp(g_back_from_fail, 1);
}

__attribute__((noinline)) void LogFatal(const char *text, void **return_address) {
  *return_address = __builtin_return_address(0);
  RAW_LOG(FATAL, "%s", text);
  asm volatile("" ::: "memory"); // keeps this frame: not a tail call
}

// Two FATAL raw messages: both lines written, both end in the failure
// function, and only the first fills the record.
void TwoFatalRawMessages() {
  talvik::InstallFailureFunction(FailBackToTheTest);
  void *caller = nullptr;
  if (sigsetjmp(g_back_from_fail, 0) == 0)
    LogFatal("first fatal", &caller);
  void *ignored = nullptr;
  if (sigsetjmp(g_back_from_fail, 0) == 0)
    LogFatal("second fatal", &ignored);
  const CrashReason *r = g_recorded_reason;
  fprintf(stderr, "fail calls %d, records %d\n", g_fail_calls, g_set_crash_reason_calls);
  if (r != nullptr) {
    fprintf(stderr, "file [%s] line %d message [%s] depth %d caller %d\n", r->filename,
            r->line_number, r->message, r->depth, r->depth > 1 && r->stack[1] == caller);
  }
  _exit(0);
}
#endif

TEST(RawLogDeathTest, FatalRecordsTheFirstMessageAndFails) {
#ifdef TALVIK_STATIC_DEFINE
  GTEST_SKIP() << "needs the library's SetCrashReason interposed, which a static library "
                  "binds at link time";
#else
  const std::string file = __FILE__;
  EXPECT_EXIT(TwoFatalRawMessages(), testing::ExitedWithCode(0),
              testing::AllOf(
                  testing::ContainsRegex("^F0000 00:00:00.000000 [ 0-9]{5,} "
                                         "raw_logging_test.cc:[0-9]+\\] RAW: first fatal\n"
                                         "F0000 [^\n]* RAW: second fatal\n"),
                  HasSubstr("fail calls 2, records 1\n"), HasSubstr("file [" + file + "] line "),
                  testing::ContainsRegex(
                      " message \\[first fatal\n\\] depth ([2-9]|[12][0-9]|3[0-2]) caller 1\n")));
#endif
}

} // namespace
