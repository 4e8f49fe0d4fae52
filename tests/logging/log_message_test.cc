// The message spine: record choice, the exact line prefix, streaming limits,
// Flush and its bookkeeping. These run before initialisation, where every
// message goes to standard error, which the tests capture.

#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string.h>
#include <time.h>

#include <iomanip>
#include <iostream>
#include <locale>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_util.h"
#include "talvik/logging.h"
#include "utilities/utilities.h"

namespace {

const char kBeforeInitWarning[] =
    "WARNING: Logging before InitTalvikLogging() is written to STDERR\n";

// Standard error of `body`, without the once-per-process warning line.
template <typename Body> std::string LoggedBy(Body body) {
  talvik_test::StderrCapture capture;
  body();
  std::string text = capture.Text();
  const size_t warning = text.find(kBeforeInitWarning);
  if (warning != std::string::npos)
    text.erase(warning, strlen(kBeforeInitWarning));
  return text;
}

// Restores the settings a test changes.
class MessageTest : public testing::Test {
protected:
  void TearDown() override {
    FLAGS_log_prefix = true;
    FLAGS_minloglevel = 0;
    FLAGS_logtostderr = false;
    FLAGS_log_backtrace_at = "";
  }
};

TEST_F(MessageTest, PrefixHasExactLayout) {
  const time_t before = time(nullptr);
  int line = 0;
  const std::string out = LoggedBy([&line] {
    line = __LINE__ + 1;
    LOG(WARNING) << "hello " << 42;
  });
  std::smatch m;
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
  EXPECT_EQ(std::stoi(tid), talvik::trel_internal_namespace_::GetTID());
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
    t.join();
  });
  EXPECT_THAT(out, testing::HasSubstr(" " + std::to_string(other_tid) + " log_message_test.cc:"));
  EXPECT_NE(other_tid, talvik::trel_internal_namespace_::GetTID());
}

TEST_F(MessageTest, NoPrefixWhenDisabledOrLineIsMinusOne) {
  FLAGS_log_prefix = false;
  EXPECT_EQ(LoggedBy([] { LOG(INFO) << "bare"; }), "bare\n");
  FLAGS_log_prefix = true;
  EXPECT_EQ(LoggedBy([] { talvik::LogMessage("file.cc", -1).stream() << "no prefix"; }),
            "no prefix\n");
}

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
  const size_t capacity = talvik::LogMessage::kMaxLogMessageLen - 2;
  bool good_after_overflow = false;
  EXPECT_EQ(LoggedBy([&] {
              talvik::LogMessage message(__FILE__, __LINE__);
              message.stream() << std::string(capacity, 'a');
              message.stream() << 'b';
              good_after_overflow = message.stream().good();
            }),
            std::string(capacity, 'a') + "\n");
  EXPECT_TRUE(good_after_overflow);

  const std::string huge = LoggedBy([] { LOG(INFO) << std::string(100000, 'x'); });
  EXPECT_EQ(huge, std::string(capacity, 'x') + "\n");

  // With the prefix the limit counts the prefix too.
  FLAGS_log_prefix = true;
  const std::string prefixed = LoggedBy([] { LOG(INFO) << std::string(100000, 'y'); });
  EXPECT_EQ(prefixed.size(), capacity + 1);
  EXPECT_EQ(prefixed.back(), '\n');
}

// An output operator that logs while the outer message is being built.
struct LogsWhileStreamed {};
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
  std::string do_grouping() const override { return "\3"; }
};

TEST_F(MessageTest, ImbuedLocaleAndWordsDoNotLeakIntoNextMessage) {
  FLAGS_log_prefix = false;
  static const int index = std::ios_base::xalloc();
  const std::string out = LoggedBy([] {
    LOG(INFO) << 1234567;
    {
      talvik::LogMessage message(__FILE__, __LINE__);
      message.stream().imbue(std::locale(std::locale::classic(), new Grouping));
      message.stream().iword(index) = 7;
      message.stream() << 1234567;
    }
    talvik::LogMessage message(__FILE__, __LINE__);
    message.stream() << 1234567 << ' ' << message.stream().iword(index);
  });
  EXPECT_EQ(out, "1234567\n1'234'567\n1234567 0\n");
}

void NoteEvent(std::ios_base::event, std::ios_base &, int) {}

// One thing a statement may leave behind in its stream, alone.
struct Leftover {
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
    LOG(INFO) << std::setw(4) << 1 << ' ' << 255 << ' ' << 1.23456789 << ' ' << true << ' '
              << std::string("s");
  });
  EXPECT_EQ(out, "first\n0001 255 1.23457 1 s\n");
}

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
  const std::regex traced(
      R"(I[^\n]*\]  \(stacktrace:\n(    @ +(0x[0-9a-f]+|\(nil\))  [^\n]+\n)+\) traced\n)"
      R"(I[^\n]*\] not traced\n)");
  EXPECT_TRUE(std::regex_match(out, traced)) << out;
  EXPECT_TRUE(std::regex_match(
      bare, std::regex(R"( \(stacktrace:\n(    @[^\n]+\n)+\) traced\nnot traced\n)")))
      << bare;
}

TEST_F(MessageTest, MinLogLevelDropsWithoutCountingOrSending) {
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
    LOG(INFO) << (errno = 9, "changes errno while streaming");
    after = errno;
  });
  EXPECT_EQ(after, 5);
}

TEST_F(MessageTest, CounterPrintsOccurrence) {
  FLAGS_log_prefix = false;
  EXPECT_EQ(LoggedBy([] {
              talvik::LogMessage(__FILE__, __LINE__, talvik::INFO, 7,
                                 &talvik::LogMessage::SendToLog)
                      .stream()
                  << talvik::COUNTER;
              LOG(INFO) << talvik::COUNTER;
            }),
            "7\n0\n");
}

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
    for (int i = 0; i < 6; ++i)
      LOG_IF_EVERY_N(INFO, i % 2 == 0, 2) << "if " << i;
  });
  EXPECT_EQ(out, "every 1\nevery 4\nevery 7\nfirst 1\nfirst 2\nif 0\nif 4\n");
}

TEST_F(MessageTest, EveryNIsExactAcrossThreads) {
  FLAGS_log_prefix = false;
  const std::string out = LoggedBy([] {
    std::vector<std::thread> threads;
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
  std::sort(seen.begin(), seen.end());
  ASSERT_EQ(seen.size(), 400u);
  for (size_t i = 0; i < seen.size(); ++i)
    EXPECT_EQ(seen[i], static_cast<int>(10 * i + 1));
}

TEST_F(MessageTest, ConditionalFormsNestUnderIfElse) {
  FLAGS_log_prefix = false;
  const std::string out = LoggedBy([] {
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
