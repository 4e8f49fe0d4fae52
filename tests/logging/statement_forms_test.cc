// The statement forms themselves: occurrence counting near its limits, the
// run-time severity form, and what the macros expand to.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <regex>
#include <string>
#include <vector>

#include "support/test_util.h"
#include "talvik/logging.h"
#include "talvik/raw_logging.h"

namespace {

using talvik_test::kBeforeInitWarning;
using talvik_test::LoggedBy;

class StatementFormsTest : public testing::Test {
protected:
  void SetUp() override { FLAGS_log_prefix = false; }
  void TearDown() override {
    FLAGS_log_prefix = true;
    FLAGS_minloglevel = 0;
  }
};

// Site counters seeded next to the limits of int and of unsigned: the
// counted forms keep counting (UndefinedBehaviorSanitizer watches for an
// overflow) and COUNTER prints the occurrence, modulo 2^32.
struct CounterCase {
  const char *name;
  unsigned seed;
  int n;
  std::string expected;
};

class CounterLimitTest : public StatementFormsTest,
                         public testing::WithParamInterface<CounterCase> {};

TEST_P(CounterLimitTest, EveryNPastTheLimit) {
  talvik::log_internal::SiteCounter counter{GetParam().seed};
  const int n = GetParam().n;
  EXPECT_EQ(LoggedBy([&] {
              for (int i = 0; i < 6; ++i)
                TALVIK_EVERY_N_AT_(counter, INFO, n, ::talvik::LogMessage, SendToLog)
                    << talvik::COUNTER;
            }),
            GetParam().expected);
}

TEST_P(CounterLimitTest, IfEveryNPastTheLimit) {
  talvik::log_internal::SiteCounter counter{GetParam().seed};
  const int n = GetParam().n;
  EXPECT_EQ(LoggedBy([&] {
              for (int i = 0; i < 12; ++i)
                TALVIK_IF_EVERY_N_AT_(counter, INFO, i % 2 == 0, n, ::talvik::LogMessage, SendToLog)
                    << talvik::COUNTER;
            }),
            GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Seeds, CounterLimitTest,
    testing::Values(
        CounterCase{"past_int_max", INT_MAX - 2u, 2, "2147483647\n2147483649\n2147483651\n"},
        CounterCase{"past_int_max_every", INT_MAX - 2u, 1,
                    "2147483646\n2147483647\n2147483648\n2147483649\n2147483650\n2147483651\n"},
        // The occurrence after 2^32 - 1 is number 0, and it is logged like any other.
        CounterCase{"wrapping_every", UINT_MAX - 2u, 1, "4294967294\n4294967295\n0\n1\n2\n3\n"},
        CounterCase{"wrapping_every_other", UINT_MAX - 2u, 2, "4294967295\n1\n3\n"}),
    [](const testing::TestParamInfo<CounterCase> &info) { return std::string(info.param.name); });

TEST_F(StatementFormsTest, FirstNStopsAtItsLimitWithoutCountingOn) {
  talvik::log_internal::SiteCounter counter{INT_MAX - 2u};
  EXPECT_EQ(LoggedBy([&] {
              for (int i = 0; i < 5; ++i)
                TALVIK_FIRST_N_AT_(counter, INFO, INT_MAX, ::talvik::LogMessage, SendToLog)
                    << talvik::COUNTER;
            }),
            "2147483646\n2147483647\n");
  EXPECT_EQ(counter.load(), static_cast<unsigned>(INT_MAX));
  talvik::log_internal::SiteCounter never{0u};
  EXPECT_EQ(LoggedBy([&] {
              TALVIK_FIRST_N_AT_(never, INFO, 0, ::talvik::LogMessage, SendToLog) << "zero";
              TALVIK_FIRST_N_AT_(never, INFO, -1, ::talvik::LogMessage, SendToLog) << "negative";
            }),
            "");
  EXPECT_EQ(never.load(), 0u);
}

class RecordingSink : public talvik::LogSink {
public:
  void Send(talvik::LogSeverity severity, const char *, const char *, int, const struct ::tm *,
            const char *message, size_t message_len) override {
    received.push_back(std::string(1, talvik::LogSeverityNames[severity][0]) + " " +
                       std::string(message, message_len));
  }
  std::vector<std::string> received;
};

// Time fields differ between two lines; everything else must not.
std::string WithoutTime(const std::string &text) {
  return std::regex_replace(text, std::regex(R"(\d{4} \d\d:\d\d:\d\d\.\d{6})"),
                            "mmdd hh:mm:ss.uuuuuu");
}

struct SeverityCase {
  int value;      // what LOG_AT is given
  char letter;    // the severity it logs at
  int counted_as; // the num_messages slot it adds to
};

class LogAtTest : public StatementFormsTest, public testing::WithParamInterface<SeverityCase> {};

TEST_P(LogAtTest, SamePrefixAndDeliveryAsLog) {
  FLAGS_log_prefix = true;
  RecordingSink sink;
  talvik::AddLogSink(&sink);
  const SeverityCase c = GetParam();
  int evaluations = 0;
  const int64_t before = talvik::LogMessage::num_messages(c.counted_as);
  // Both statements on one line, so that only their time may differ.
  // clang-format off
  const std::string at = LoggedBy([&] { LOG_AT((++evaluations, c.value)) << "text " << 1; }); const std::string plain = LoggedBy([&] { talvik::LogMessage(__FILE__, __LINE__, c.counted_as).stream() << "text " << 1; });
  // clang-format on
  talvik::RemoveLogSink(&sink);
  EXPECT_EQ(evaluations, 1);
  EXPECT_EQ(WithoutTime(at), WithoutTime(plain));
  EXPECT_EQ(at[0], c.letter);
  EXPECT_EQ(talvik::LogMessage::num_messages(c.counted_as), before + 2);
  ASSERT_EQ(sink.received.size(), 2u);
  EXPECT_EQ(sink.received[0], std::string(1, c.letter) + " text 1");
  EXPECT_EQ(sink.received[0], sink.received[1]);
}

INSTANTIATE_TEST_SUITE_P(Severities, LogAtTest,
                         testing::Values(SeverityCase{talvik::INFO, 'I', talvik::INFO},
                                         SeverityCase{talvik::WARNING, 'W', talvik::WARNING},
                                         SeverityCase{talvik::ERROR, 'E', talvik::ERROR},
                                         // Below INFO counts as INFO.
                                         SeverityCase{-1, 'I', talvik::INFO},
                                         SeverityCase{INT_MIN, 'I', talvik::INFO}));

TEST_F(StatementFormsTest, LogAtBelowTheLevelIsSuppressed) {
  FLAGS_minloglevel = talvik::ERROR;
  int evaluations = 0;
  const int64_t warnings = talvik::LogMessage::num_messages(talvik::WARNING);
  EXPECT_EQ(LoggedBy([&] {
              LOG_AT(talvik::WARNING) << "dropped " << ++evaluations;
              LOG_AT(talvik::ERROR) << "kept " << ++evaluations;
            }),
            "kept 2\n");
  EXPECT_EQ(evaluations, 2);
  EXPECT_EQ(talvik::LogMessage::num_messages(talvik::WARNING), warnings);
}

TEST_F(StatementFormsTest, LogAtNestsUnderIfElse) {
  const std::string out = LoggedBy([] {
    for (int i = 0; i < 2; ++i) {
      if (i == 0)
        LOG_AT(talvik::INFO) << "then";
      else
        LOG_AT(talvik::WARNING) << "else";
    }
    LOG_IF(INFO, true) << "if";
  });
  EXPECT_EQ(out, "then\nelse\nif\n");
}

// FATAL, and anything above it, ends the process as LOG(FATAL) does: even
// where a FATAL message alone would not (exit_on_dfatal off).
TEST(LogAtDeathTest, FatalAndAboveEndTheProcess) {
  for (const int value : {talvik::FATAL, talvik::FATAL + 1, INT_MAX}) {
    SCOPED_TRACE(value);
    EXPECT_EXIT(
        {
          talvik::base::internal::SetExitOnDFatal(false);
          LOG_AT(value) << "fatal at run time";
        },
        testing::KilledBySignal(SIGABRT), "F[0-9]{4} .*\\] fatal at run time");
  }
}

// The failure text shows the operand as written, macros unexpanded, under
// both names (NULL stays NULL rather than its definition).
TEST(StatementTextDeathTest, FailedChecksPrintTheSourceText) {
  const int *const none = nullptr;
  EXPECT_DEATH(CHECK(none != NULL), "Check failed: none != NULL ");
  EXPECT_DEATH(TALVIK_CHECK(none != NULL), "Check failed: none != NULL ");
  EXPECT_DEATH(PCHECK(none != NULL), "Check failed: none != NULL ");
  EXPECT_DEATH(TALVIK_PCHECK(none != NULL), "Check failed: none != NULL ");
  EXPECT_DEATH(CHECK_ERR(none == NULL ? -1 : 0), "none == NULL \\? -1 : 0: ");
  EXPECT_DEATH(TALVIK_CHECK_ERR(none == NULL ? -1 : 0), "none == NULL \\? -1 : 0: ");
  EXPECT_DEATH(CHECK_NOTNULL(none + 0 * EOF), "'none \\+ 0 \\* EOF' Must be non NULL");
  EXPECT_DEATH(TALVIK_CHECK_NOTNULL(none + 0 * EOF), "'none \\+ 0 \\* EOF' Must be non NULL");
  EXPECT_DEATH(RAW_CHECK(none != NULL, "raw"), "Check none != NULL failed: raw");
  EXPECT_DEATH(TALVIK_RAW_CHECK(none != NULL, "raw"), "Check none != NULL failed: raw");
}

} // namespace
