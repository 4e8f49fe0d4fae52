// The message spine: record choice, the exact line prefix, streaming limits,
// Flush and its bookkeeping. These run before initialisation, where every
// message goes to standard error, which the tests capture.
#include <arpa/inet.h>
#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <iomanip>
#include <iostream>
#include <locale>
#include <new>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_util.h"
#include "talvik/logging.h"
#include "talvik/remote_syslog_sink.h"
#include "utilities/utilities.h"

namespace {

using talvik_test::kBeforeInitWarning;
using talvik_test::LoggedBy;

// Restores the settings a test changes.
class MessageTest : public testing::Test {
protected:
  // The flags are process-wide, so a value left behind would change the output of later tests.
  // Googletest runs TearDown even when an ASSERT has ended the test body early.
  void TearDown() override {
    FLAGS_log_prefix = true;
    FLAGS_minloglevel = 0;
    FLAGS_logtostderr = false;
    FLAGS_log_backtrace_at = "";
  }
};

TEST_F(MessageTest, PrefixHasExactLayout) {
  // Taken before the message is logged. Month, day and hour are compared with it below, while
  // minutes, seconds and microseconds are only matched for their shape, since they may tick on in
  // between.
  const time_t before = time(nullptr);
  int line = 0;
  const std::string out = LoggedBy([&line] {
    // The LOG statement must stay on the line directly below this one, because the line number
    // expected in the prefix is computed as this line plus one.
    line = __LINE__ + 1;
    LOG(WARNING) << "hello " << 42;
  });
  std::smatch m;
  // regex_match has to cover the whole output, so stray text before or after the message fails
  // too. Groups 1 to 6 are month, day, hour, minute, second and microseconds, 7 is the thread id
  // with its padding, 8 the file and 9 the line. Thread 42 gives group 7 as three spaces and "42".
  ASSERT_TRUE(std::regex_match(
      out, m,
      std::regex(
          R"(W(\d\d)(\d\d) (\d\d):(\d\d):(\d\d)\.(\d{6}) ( *\d+) ([^ :]+):(\d+)\] hello 42\n)")))
      << out;
  struct tm local;
  localtime_r(&before, &local);
  EXPECT_EQ(std::stoi(m[1]), local.tm_mon + 1);
  EXPECT_EQ(std::stoi(m[2]), local.tm_mday);
  EXPECT_EQ(std::stoi(m[3]), local.tm_hour);
  // The thread id is right-aligned in at least five columns.
  const std::string tid = m[7];
  EXPECT_GE(tid.size(), 5u);
  // std::stoi skips leading spaces, so the padded group can be parsed as it is.
  EXPECT_EQ(std::stoi(tid), talvik::trel_internal_namespace_::GetTID());
  // The pattern would also accept a path with slashes; this comparison is what shows that the
  // directories of __FILE__ are stripped.
  EXPECT_EQ(m[8], "log_message_test.cc");
  EXPECT_EQ(std::stoi(m[9]), line);
}

TEST_F(MessageTest, SeverityLetters) {
  const std::string out = LoggedBy([] {
    LOG(INFO) << "i";
    LOG(WARNING) << "w";
    LOG(ERROR) << "e";
  });
  EXPECT_THAT(out, testing::MatchesRegex("I[^\n]*] i\nW[^\n]*] w\nE[^\n]*] e\n"));
}

TEST_F(MessageTest, EachThreadPrintsItsOwnId) {
  pid_t other_tid = 0;
  const std::string out = LoggedBy([&other_tid] {
    std::thread t([&other_tid] {
      other_tid = talvik::trel_internal_namespace_::GetTID();
      LOG(INFO) << "from thread";
    });
    // Joining inside the captured function makes sure the thread's line is part of the output, and
    // that other_tid is written before it is read below.
    t.join();
  });
  // The space before the id and the file name after it pin down the whole number, so an id that
  // merely ends in the same digits does not match.
  EXPECT_THAT(out, testing::HasSubstr(" " + std::to_string(other_tid) + " log_message_test.cc:"));
  EXPECT_NE(other_tid, talvik::trel_internal_namespace_::GetTID());
}

TEST_F(MessageTest, NoPrefixWhenDisabledOrLineIsMinusOne) {
  FLAGS_log_prefix = false;
  EXPECT_EQ(LoggedBy([] { LOG(INFO) << "bare"; }), "bare\n");
  FLAGS_log_prefix = true;
  // A line number of -1 drops the prefix for this one message although FLAGS_log_prefix is on
  // again.
  EXPECT_EQ(LoggedBy([] { talvik::LogMessage("file.cc", -1).stream() << "no prefix"; }),
            "no prefix\n");
}

// A newline is added only when the text does not already end in one: an empty message becomes
// "\n", while "two\n\n" keeps exactly its two.
TEST_F(MessageTest, NewlineHandling) {
  FLAGS_log_prefix = false;
  EXPECT_EQ(LoggedBy([] { LOG(INFO); }), "\n");
  EXPECT_EQ(LoggedBy([] { LOG(INFO) << "ends in newline\n"; }), "ends in newline\n");
  EXPECT_EQ(LoggedBy([] { LOG(INFO) << "two\n\n"; }), "two\n\n");
}

TEST_F(MessageTest, FillCharacterIsZero) {
  FLAGS_log_prefix = false;
  EXPECT_EQ(LoggedBy([] { LOG(INFO) << std::setw(3) << 7; }), "007\n");
}

TEST_F(MessageTest, TextIsCutAtCapacityAndStreamStaysGood) {
  FLAGS_log_prefix = false;
  // The longest text that fits, not counting the final newline. The first insertion fills it
  // exactly, so the single 'b' after it is the first character over the limit and is dropped.
  const size_t capacity = talvik::LogMessage::kMaxLogMessageLen - 2;
  bool good_after_overflow = false;
  EXPECT_EQ(LoggedBy([&] {
              talvik::LogMessage message(__FILE__, __LINE__);
              message.stream() << std::string(capacity, 'a');
              message.stream() << 'b';
              // Read while the message still exists, since its stream is not available once the
              // message has been sent. An ordinary stream over a full buffer would have turned bad
              // here.
              good_after_overflow = message.stream().good();
            }),
            std::string(capacity, 'a') + "\n");
  EXPECT_TRUE(good_after_overflow);

  // One insertion far over the limit is cut to what fits; it is not refused as a whole.
  const std::string huge = LoggedBy([] { LOG(INFO) << std::string(100000, 'x'); });
  EXPECT_EQ(huge, std::string(capacity, 'x') + "\n");

  // With the prefix the limit counts the prefix too.
  FLAGS_log_prefix = true;
  const std::string prefixed = LoggedBy([] { LOG(INFO) << std::string(100000, 'y'); });
  // Prefix and text together fill the capacity, and the newline adds the one extra character.
  EXPECT_EQ(prefixed.size(), capacity + 1);
  EXPECT_EQ(prefixed.back(), '\n');
}

// An output operator that logs while the outer message is being built.
struct LogsWhileStreamed {};
// The inner statement is complete, and so written, before this operator returns. The outer message
// goes out only when its own statement ends, which is why "inner" comes first in the expected
// output.
std::ostream &operator<<(std::ostream &os, const LogsWhileStreamed &) {
  LOG(INFO) << "inner";
  return os << "outer-part";
}

TEST_F(MessageTest, NestedMessageOnSameThreadUsesItsOwnRecord) {
  FLAGS_log_prefix = false;
  EXPECT_EQ(LoggedBy([] { LOG(INFO) << "outer " << LogsWhileStreamed() << " end"; }),
            "inner\nouter outer-part end\n");
  // The thread's record is free again afterwards.
  EXPECT_EQ(LoggedBy([] { LOG(INFO) << "next"; }), "next\n");
}

// On an ordinary ostream all of these settings except the width would persist. The second line
// shows the defaults back in force: decimal, six significant digits, bool as 1 and '0' as the
// fill, so 1 in four columns is 0001.
TEST_F(MessageTest, EachMessageStartsWithFreshStreamState) {
  FLAGS_log_prefix = false;
  const std::string out = LoggedBy([] {
    LOG(INFO) << std::hex << std::showbase << std::uppercase << std::setprecision(2) << std::fixed
              << std::left << std::setfill('*') << std::boolalpha << 255 << ' ' << 1.5 << ' '
              << true;
    LOG(INFO) << 255 << ' ' << 1.23456789 << ' ' << true << ' ' << std::setw(4) << 1;
  });
  EXPECT_EQ(out, "0XFF 1.50 true\n255 1.23457 1 0001\n");
}

// A locale whose numbers group digits, to see that no statement's locale
// leaks into the next one.
struct Grouping : std::numpunct<char> {
  char do_thousands_sep() const override { return '\''; }
  // The string holds one byte of value 3, not the digit '3': groups of three, the last size
  // repeating, so 1234567 prints as 1'234'567.
  std::string do_grouping() const override { return "\3"; }
};

TEST_F(MessageTest, ImbuedLocaleAndWordsDoNotLeakIntoNextMessage) {
  FLAGS_log_prefix = false;
  // xalloc reserves a slot number that is unique in the process. A slot that a stream has never
  // set reads as 0, so a 0 in the last message shows that the 7 stored before it is gone.
  static const int index = std::ios_base::xalloc();
  const std::string out = LoggedBy([] {
    LOG(INFO) << 1234567;
    {
      // The braces end this message before the next is built. Without them the two would overlap,
      // and the second would be a nested message instead of a successor.
      talvik::LogMessage message(__FILE__, __LINE__);
      // The locale owns the facet and deletes it with the last copy of the locale, so the bare new
      // does not leak.
      message.stream().imbue(std::locale(std::locale::classic(), new Grouping));
      message.stream().iword(index) = 7;
      message.stream() << 1234567;
    }
    talvik::LogMessage message(__FILE__, __LINE__);
    message.stream() << 1234567 << ' ' << message.stream().iword(index);
  });
  EXPECT_EQ(out, "1234567\n1'234'567\n1234567 0\n");
}

// Does nothing on purpose: the test is about the callback being registered on the stream.
void NoteEvent(std::ios_base::event, std::ios_base &, int) {}

// One thing a statement may leave behind in its stream, alone.
struct Leftover {
  // The name becomes the suffix of the test's name, so it must be unique in the table and made of
  // letters and digits only. The action is a plain function pointer, so the lambdas in the table
  // cannot capture.
  const char *name;
  void (*apply)(std::ostream &);
};

class LeftoverTest : public testing::TestWithParam<Leftover> {
protected:
  void TearDown() override { FLAGS_log_prefix = true; }
};

// Whatever a statement left behind, the next one formats as a fresh stream.
TEST_P(LeftoverTest, NextMessageFormatsAsAFreshStream) {
  FLAGS_log_prefix = false;
  const std::string out = LoggedBy([] {
    {
      talvik::LogMessage message(__FILE__, __LINE__);
      message.stream() << "first";
      GetParam().apply(message.stream());
    }
    // Different parts of the line expose different leftovers: a '*' fill would spoil 0001, hex
    // would turn 255 into ff, a precision of 2 would give 1.2, boolalpha would print "true", and a
    // fail or bad bit would swallow the text.
    LOG(INFO) << std::setw(4) << 1 << ' ' << 255 << ' ' << 1.23456789 << ' ' << true << ' '
              << std::string("s");
  });
  EXPECT_EQ(out, "first\n0001 255 1.23457 1 s\n");
}

// Each row leaves one thing behind, so a failure names its cause. "Nothing" is the control: it
// gives the same expected line with no leftover at all.
INSTANTIATE_TEST_SUITE_P(
    Table, LeftoverTest,
    testing::Values(
        Leftover{"Width", [](std::ostream &s) { s << std::setw(9); }},
        Leftover{"Fill", [](std::ostream &s) { s << std::setfill('*'); }},
        Leftover{"Precision", [](std::ostream &s) { s << std::setprecision(2); }},
        Leftover{"Base", [](std::ostream &s) { s << std::hex; }},
        Leftover{"Boolalpha", [](std::ostream &s) { s << std::boolalpha; }},
        Leftover{"Failbit", [](std::ostream &s) { s.setstate(std::ios_base::failbit); }},
        Leftover{"Badbit", [](std::ostream &s) { s.setstate(std::ios_base::badbit); }},
        Leftover{"Iword", [](std::ostream &s) { s.iword(std::ios_base::xalloc()) = 1; }},
        Leftover{"Pword", [](std::ostream &s) { s.pword(std::ios_base::xalloc()) = &s; }},
        Leftover{"Callback", [](std::ostream &s) { s.register_callback(NoteEvent, 0); }},
        Leftover{"Tie", [](std::ostream &s) { s.tie(&std::cout); }},
        Leftover{"Unitbuf", [](std::ostream &s) { s << std::unitbuf; }},
        Leftover{
            "Locale",
            [](std::ostream &s) { s.imbue(std::locale(std::locale::classic(), new Grouping)); }},
        Leftover{"Nothing", [](std::ostream &) {}}),
    [](const testing::TestParamInfo<Leftover> &info) { return std::string(info.param.name); });

TEST_F(MessageTest, BacktraceAtMatchingSiteOnly) {
  // The offset must point at the statement that streams "traced", three lines down; adding or
  // removing a line in between breaks the test. The untraced statement on the very next line shows
  // that the line number has to match exactly, not just the file.
  const int line = __LINE__ + 3;
  FLAGS_log_backtrace_at = "log_message_test.cc:" + std::to_string(line);
  auto log_twice = [] {
    LOG(INFO) << "traced";
    LOG(INFO) << "not traced";
  };
  const std::string out = LoggedBy(log_twice);
  FLAGS_log_prefix = false;
  const std::string bare = LoggedBy(log_twice);
  FLAGS_log_backtrace_at = "";
  // The trace stands between the prefix and the message text and has at least one frame. An
  // address may also read (nil), which is how glibc prints a null pointer.
  const std::regex traced(
      R"(I[^\n]*\]  \(stacktrace:\n(    @ +(0x[0-9a-f]+|\(nil\))  [^\n]+\n)+\) traced\n)"
      R"(I[^\n]*\] not traced\n)");
  EXPECT_TRUE(std::regex_match(out, traced)) << out;
  // With the prefix off the trace is still written, now at the start of the line.
  EXPECT_TRUE(std::regex_match(
      bare, std::regex(R"( \(stacktrace:\n(    @[^\n]+\n)+\) traced\nnot traced\n)")))
      << bare;
}

TEST_F(MessageTest, MinLogLevelDropsWithoutCountingOrSending) {
  // The counters cover the whole process and earlier tests have added to them, so the test
  // compares with a starting value instead of with zero.
  const int64_t infos = talvik::LogMessage::num_messages(talvik::INFO);
  const int64_t errors = talvik::LogMessage::num_messages(talvik::ERROR);
  FLAGS_minloglevel = 1;
  const std::string out = LoggedBy([] {
    LOG(INFO) << "dropped";
    LOG(ERROR) << "kept";
  });
  EXPECT_THAT(out, testing::Not(testing::HasSubstr("dropped")));
  EXPECT_THAT(out, testing::HasSubstr("kept"));
  EXPECT_EQ(talvik::LogMessage::num_messages(talvik::INFO), infos);
  EXPECT_EQ(talvik::LogMessage::num_messages(talvik::ERROR), errors + 1);
}

TEST_F(MessageTest, ArgumentsBelowMinLogLevelAreEvaluatedButNotFormatted) {
  FLAGS_minloglevel = 1;
  int evaluated = 0;
  bool formatted = false;
  LoggedBy([&] {
    talvik::LogMessage message(__FILE__, __LINE__);
    // The increment runs because C++ evaluates the operand before the inserter is called. The
    // inserter then finds a stream that is not good and writes nothing.
    message.stream() << ++evaluated;
    formatted = message.stream().good();
  });
  EXPECT_EQ(evaluated, 1);
  EXPECT_FALSE(formatted);
}

TEST_F(MessageTest, CountsPerSeverity) {
  const int64_t infos = talvik::LogMessage::num_messages(talvik::INFO);
  const int64_t errors = talvik::LogMessage::num_messages(talvik::ERROR);
  LoggedBy([] {
    for (int i = 0; i < 3; ++i)
      LOG(INFO) << i;
    LOG(ERROR) << "e";
  });
  EXPECT_EQ(talvik::LogMessage::num_messages(talvik::INFO), infos + 3);
  EXPECT_EQ(talvik::LogMessage::num_messages(talvik::ERROR), errors + 1);
}

TEST_F(MessageTest, ErrnoIsPreservedWhenNonZero) {
  int after = -1;
  LoggedBy([&after] {
    errno = 5;
    // The streamed expression sets errno to 9 while the message is being built. Seeing 5
    // afterwards means the value from before the statement was put back at its end.
    LOG(INFO) << (errno = 9, "changes errno while streaming");
    after = errno;
  });
  EXPECT_EQ(after, 5);
}

TEST_F(MessageTest, CounterPrintsOccurrence) {
  FLAGS_log_prefix = false;
  EXPECT_EQ(LoggedBy([] {
              // The fourth argument is the occurrence number that COUNTER prints. A plain LOG
              // passes none and prints 0.
              talvik::LogMessage(__FILE__, __LINE__, talvik::INFO, 7,
                                 &talvik::LogMessage::SendToLog)
                      .stream()
                  << talvik::COUNTER;
              LOG(INFO) << talvik::COUNTER;
            }),
            "7\n0\n");
}

// The statement runs in a child process, and the pattern is matched against what that child writes
// to standard error. Googletest runs suites whose names end in DeathTest first, before other tests
// have started threads.
TEST(MessageDeathTest, CounterOnForeignStreamIsFatal) {
  EXPECT_DEATH(
      {
        std::ostringstream os;
        os << talvik::COUNTER;
      },
      "Check failed: log && log == log->self\\(\\) You must not use COUNTER with non-trel "
      "ostream");
}

TEST_F(MessageTest, EveryNAndFirstNCountOccurrences) {
  FLAGS_log_prefix = false;
  const std::string out = LoggedBy([] {
    for (int i = 0; i < 7; ++i)
      LOG_EVERY_N(INFO, 3) << "every " << talvik::COUNTER;
    for (int i = 0; i < 5; ++i)
      LOG_FIRST_N(INFO, 2) << "first " << talvik::COUNTER;
    // Only passes where the condition holds are counted. It holds for i = 0, 2 and 4, and every
    // second of those starting with the first leaves 0 and 4.
    for (int i = 0; i < 6; ++i)
      LOG_IF_EVERY_N(INFO, i % 2 == 0, 2) << "if " << i;
  });
  EXPECT_EQ(out, "every 1\nevery 4\nevery 7\nfirst 1\nfirst 2\nif 0\nif 4\n");
}

TEST_F(MessageTest, EveryNIsExactAcrossThreads) {
  FLAGS_log_prefix = false;
  const std::string out = LoggedBy([] {
    std::vector<std::thread> threads;
    // Four threads make 4000 passes through one statement, so exactly 400 messages are due,
    // numbered 1, 11, 21 up to 3991. A lost or doubled count would change the size or leave a gap.
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([] {
        for (int i = 0; i < 1000; ++i)
          LOG_EVERY_N(INFO, 10) << "n=" << talvik::COUNTER;
      });
    }
    for (std::thread &t : threads)
      t.join();
  });
  std::vector<int> seen;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line))
    seen.push_back(std::stoi(line.substr(2)));
  // The threads' lines may come out in any order, so only the set of numbers is checked.
  std::sort(seen.begin(), seen.end());
  ASSERT_EQ(seen.size(), 400u);
  for (size_t i = 0; i < seen.size(); ++i)
    EXPECT_EQ(seen[i], static_cast<int>(10 * i + 1));
}

TEST_F(MessageTest, ConditionalFormsNestUnderIfElse) {
  FLAGS_log_prefix = false;
  const std::string out = LoggedBy([] {
    // The unbraced branches are deliberate: if the macro expanded to an open if, the else below
    // would attach to it and "else" would not be printed for i = 1.
    for (int i = 0; i < 2; ++i) {
      if (i == 0)
        LOG_EVERY_N(INFO, 1) << "then";
      else
        LOG(INFO) << "else";
    }
    LOG_IF(INFO, false) << "never";
    LOG_IF(INFO, true) << "always";
  });
  EXPECT_EQ(out, "then\nelse\nalways\n");
}

TEST_F(MessageTest, DebugFormsFollowBuildType) {
  FLAGS_log_prefix = false;
  int evaluated = 0;
  // The increment shows whether the operands run at all: with NDEBUG defined the statement neither
  // prints nor evaluates them.
  const std::string out = LoggedBy([&evaluated] { DLOG(INFO) << "debug " << ++evaluated; });
#ifdef NDEBUG
  EXPECT_EQ(out, "");
  EXPECT_EQ(evaluated, 0);
#else
  EXPECT_EQ(out, "debug 1\n");
  EXPECT_EQ(evaluated, 1);
#endif
}

} // namespace

// The message path allocates nothing per message once warmed up.
namespace {
// Constant-initialised, so it is ready even for allocations made before any constructor of a
// global has run.
std::atomic<long> allocations{0};
} // namespace

// GCC cannot see that the replaced operator new below allocates with malloc,
// so it takes the matching free() for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Counts every allocation of this test program. The sanitizers bring their
// own malloc, so the C-level hook exists only in plain builds; operator new
// is counted in every build.
void *operator new(size_t n) {
  // Relaxed order is enough, as the counter guards no other data. In plain builds the malloc below
  // counts again, so one new adds two; the tests therefore check only for zero or for growth.
  allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like a failed allocation here, while operator new
  // must return a usable pointer even for size zero.
  void *p = malloc(n == 0 ? 1 : n);
  if (p == nullptr)
    throw std::bad_alloc();
  return p;
}
void *operator new[](size_t n) { return operator new(n); }
void operator delete(void *p) noexcept { free(p); }
void operator delete[](void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }
void operator delete[](void *p, size_t) noexcept { free(p); }

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// These are glibc's own entry points. The replacements below must call them, since calling malloc
// again would recurse without end. The memory still comes from glibc's heap, so its free, which is
// not replaced, can take it back.
extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);
extern "C" void *malloc(size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
extern "C" void *calloc(size_t n, size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(n, size);
}
extern "C" void *realloc(void *p, size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, n);
}
#endif

namespace {

// Stands in for the log files so that the tests measure the message path alone. It keeps only a
// byte total and never touches the heap.
class NullLogger : public talvik::base::Logger {
public:
  void Write(bool, time_t, const char *, int message_len) override { bytes_ += message_len; }
  void Flush() override {}
  uint32_t LogSize() override { return static_cast<uint32_t>(bytes_); }

private:
  long bytes_ = 0;
};

void LogMany(int n) {
  // Short enough for the string to keep its characters inside the object in the common standard
  // libraries. A longer name would allocate on each call and spoil the count of zero.
  const std::string name = "worker-7";
  for (int i = 0; i < n; ++i) {
    LOG(INFO) << "request " << i << " served in " << 0.25 * i << " ms by " << name;
  }
}

TALVIK_CHILD_MAIN(count_allocations) {
  talvik_test::ScopedTempDir dir;
  FLAGS_log_dir = dir.path();
  talvik::InitTalvikLogging("alloc_test");
  NullLogger null_logger;
  // Only the presence of the variable matters, not its value. Without it one logger serves all
  // severities; with it the messages go to real files in the temporary directory.
  const bool to_file = getenv("TO_FILE") != nullptr;
  if (!to_file) {
    for (int s = 0; s < talvik::NUM_SEVERITIES; ++s)
      talvik::base::SetLogger(s, &null_logger);
  }
  LogMany(100); // warm-up: thread record, time cache, open file, its buffer
  const long before = allocations.load();
  LogMany(5000);
  // Read before printf, which may allocate its output buffer on first use.
  const long during = allocations.load() - before;
  printf("allocations=%ld\n", during);
  // Must come before the function returns, because null_logger lives on this stack and may still
  // be installed.
  talvik::ShutdownTalvikLogging();
  return during == 0 ? 0 : 1;
}

// The same statements with a remote syslog sink attached, its collector a
// thread of this process that reads into a fixed buffer: neither the
// statement nor the sink's sending thread allocates once both are going.
TALVIK_CHILD_MAIN(count_allocations_remote) {
  // The test owns the directory: this child ends by _exit, past any destructor.
  FLAGS_log_dir = getenv("ALLOC_LOG_DIR");
  talvik::InitTalvikLogging("alloc_test");
  NullLogger null_logger;
  for (int s = 0; s < talvik::NUM_SEVERITIES; ++s)
    talvik::base::SetLogger(s, &null_logger);
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  // The port was left at 0, so the kernel picks a free one, and getsockname writes it back into
  // addr for the sink's address below. Listening starts before the sink exists, so its first
  // connection attempt can succeed.
  if (bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
      listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len))
    return 2;
  std::thread collector([listener] {
    const int fd = accept(listener, nullptr, nullptr);
    static char buf[65536];
    // Reads and discards until the sender closes the connection or an error occurs. The static
    // buffer keeps this thread from adding to the count.
    while (recv(fd, buf, sizeof(buf), 0) > 0) {
    }
    close(fd);
  });
  talvik::RemoteSyslogSink *sink =
      new talvik::RemoteSyslogSink("tcp://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));
  talvik::AddLogSink(sink);
  LogMany(100); // warm-up: the sending thread, its connection
  // Without this wait, warm-up messages still being sent could allocate after the starting count
  // is read.
  if (!sink->WaitUntilDrained(10000))
    return 3;
  const long before = allocations.load();
  LogMany(5000);
  // Waiting before the final count brings the sending thread's work for all 5000 messages into the
  // measured span.
  const bool drained = sink->WaitUntilDrained(10000);
  const long during = allocations.load() - before;
  printf("allocations=%ld sent=%llu dropped=%llu drained=%d\n", during,
         static_cast<unsigned long long>(sink->sent()),
         static_cast<unsigned long long>(sink->dropped()), drained);
  // _exit does not flush stdio, so without this the result line could be lost. A normal return
  // would destroy the joinable collector thread, which ends the program through std::terminate.
  fflush(stdout);
  _exit(during == 0 ? 0 : 1); // the collector thread and the sink stay as they are
}

TEST(AllocationTest, NoHeapAllocationPerMessageWithARemoteSink) {
  talvik_test::ScopedTempDir dir;
  const talvik_test::ChildResult child =
      talvik_test::RunChild("count_allocations_remote", {"ALLOC_LOG_DIR=" + dir.path()});
  EXPECT_EQ(child.ExitCode(), 0) << child.out << child.err;
  // 5100 is the 100 warm-up messages plus the 5000 measured ones. Checking sent and dropped rules
  // out a zero count that comes from messages being thrown away.
  EXPECT_EQ(child.out, "allocations=0 sent=5100 dropped=0 drained=1\n");
}

TEST(AllocationTest, NoHeapAllocationPerMessageToNullLogger) {
  const talvik_test::ChildResult child = talvik_test::RunChild("count_allocations");
  EXPECT_EQ(child.ExitCode(), 0) << child.out << child.err;
  EXPECT_EQ(child.out, "allocations=0\n");
}

TEST(AllocationTest, NoHeapAllocationPerMessageToLogFile) {
  const talvik_test::ChildResult child = talvik_test::RunChild("count_allocations", {"TO_FILE=1"});
  EXPECT_EQ(child.ExitCode(), 0) << child.out << child.err;
  EXPECT_EQ(child.out, "allocations=0\n");
}

TEST(AllocationTest, CounterSeesAllocations) {
  // The hook itself must work, or the two tests above prove nothing.
  const long before = allocations.load();
  // A hundred characters do not fit inside the string object, so both the object and its text need
  // heap memory.
  std::string *s = new std::string(100, 'x');
  delete s;
  EXPECT_GT(allocations.load(), before);
}

} // namespace
