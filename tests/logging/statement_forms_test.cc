// The statement forms themselves: occurrence counting near its limits, the
// run-time severity form, and what the macros expand to.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>

#include <string>

#include "support/test_util.h"
#include "talvik/logging.h"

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

} // namespace
