// Time in log files: rotation at hour and day boundaries, UTC or local
// time in names, headers and prefixes, and the year in the prefix. Each
// child runs on a preloaded clock that it moves forward itself.

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "logging/lifecycle_util.h"
#include "support/test_util.h"
#include "talvik/logging.h"

namespace {

using lifecycle_test::AdvanceClock;
using lifecycle_test::Env;
using lifecycle_test::FakeClockEnv;
using lifecycle_test::MessageLines;
using lifecycle_test::RegularFiles;
using lifecycle_test::TimeOfName;
using talvik_test::ReadFile;
using talvik_test::RunChild;
using talvik_test::ScopedTempDir;

// Logs "m0", moves the clock by the first step, logs "m1", and so on.
TALVIK_CHILD_MAIN(clock_steps) {
  // The directory is set before initialization and the first message, so the log files land in the
  // parent's scratch directory, where the test looks for them.
  FLAGS_log_dir = Env("LOG_TEST_DIR");
  talvik::InitTalvikLogging("clocked");
  std::istringstream steps(Env("CLOCK_STEPS"));
  // The counter numbers the messages in the order they are logged, which lets the parent detect a
  // lost, repeated or misplaced one from the texts alone.
  int n = 0;
  LOG(INFO) << "m" << n++;
  // Extraction fails at the end of the text and ends the loop, so empty steps leave just "m0".
  // With "1 2 3600" the child logs m0 to m3, each after the clock has moved.
  for (long long step; steps >> step;) {
    // Exit code 77 tells the parent that the clock could not be moved, which it reports as a
    // skipped test and not as a failure.
    if (!AdvanceClock(step))
      return 77;
    LOG(INFO) << "m" << n++;
  }
  talvik::ShutdownTalvikLogging();
  return 0;
}

// One row of the table: how the child is set up and what its files must show. The time of a
// message is `start` plus the steps so far. In "HourlyInUtc" the four messages fall at 09:59:58,
// 09:59:59, 10:00:01 and 11:00:01, so two of them cross an hour and three files result.
struct TimeCase {
  const char *name;
  std::vector<std::string> env;   // TZ and settings
  long long start;                // seconds since the epoch, UTC
  const char *steps;              // clock moves between messages
  // The first entry is the time of the first message; each later entry is the time of the first
  // message past a boundary, not the boundary itself. That is why 10:00:01 appears and 10:00:00
  // does not.
  std::vector<std::string> files; // yyyymmdd-hhmmss of the files, in order
  // Just this many characters are compared, so the text stops at the dot before the microseconds,
  // which the test does not pin down.
  const char *first_line;         // how the first message line begins
  // This is compared with the whole first line, so a missing or unexpected " UTC" at its end fails
  // the case.
  const char *header_time;        // the header's first line
};

// The fixture holds no state; it only gives the test its parameter type. Each case makes its own
// directory and child.
class TimeRotationTest : public ::testing::TestWithParam<TimeCase> {};

// The child logs across the boundaries, then three things are checked from outside: the times in
// the file names, the message texts joined over all files, and the header and first prefix of the
// first file.
TEST_P(TimeRotationTest, NewFilesAtTheBoundariesOfTheFilesClock) {
  const TimeCase &c = GetParam();
  ScopedTempDir dir;
  // The fake clock's settings come first, and the case's own entries, such as TZ, are appended
  // after the common ones.
  std::vector<std::string> env = FakeClockEnv(c.start);
  env.push_back("LOG_TEST_DIR=" + dir.path());
  env.push_back(std::string("CLOCK_STEPS=") + c.steps);
  env.insert(env.end(), c.env.begin(), c.env.end());
  const talvik_test::ChildResult child = RunChild("clock_steps", env);
  // This must come before the check for exit code 0, which would otherwise turn a clock that
  // cannot be moved into a failure.
  if (child.ExitCode() == 77)
    GTEST_SKIP() << "the preloaded clock did not load";
  ASSERT_EQ(child.ExitCode(), 0) << child.err;

  // The order of this list matters: it is compared with the expected times as it stands, its
  // messages are joined in the same order, and files[0] is taken as the oldest file.
  const std::vector<std::string> files = RegularFiles(dir.path(), ".log.INFO.");
  std::vector<std::string> times;
  for (const std::string &name : files)
    times.push_back(TimeOfName(name));
  // A mismatch here does not stop the test, so the message texts are still compared and show
  // whether messages were lost or just split differently.
  EXPECT_EQ(times, c.files);
  // The checks at the end index files[0], so an empty list has to stop the test here.
  ASSERT_FALSE(files.empty());

  // Every message exactly once, in order, across the files.
  std::vector<std::string> texts;
  for (const std::string &name : files) {
    // The prefix ends at the first "] ", and the two characters are skipped with it, so a line
    // ending in "] m0" yields "m0".
    for (const std::string &line : MessageLines(dir.path() + "/" + name))
      texts.push_back(line.substr(line.find("] ") + 2));
  }
  std::vector<std::string> expected;
  // One message comes before the steps and one after each of them. Steps are counted as spaces
  // plus one, so they must be separated by single spaces: "1 2 3600" gives 1 + 2 + 1 = 4 messages,
  // and an empty string gives 1 + 0 + 0 = 1.
  const size_t messages =
      1 + std::count(c.steps, c.steps + strlen(c.steps), ' ') + (strlen(c.steps) > 0 ? 1 : 0);
  for (size_t i = 0; i < messages; ++i)
    expected.push_back("m" + std::to_string(i));
  // Comparing whole vectors catches a message that rotation dropped, wrote to both files or put
  // out of order.
  EXPECT_EQ(texts, expected);

  // Header and prefix are checked in the first file alone, because its creation time and first
  // message both fall at the known start time.
  const std::string first = ReadFile(dir.path() + "/" + files[0]);
  EXPECT_EQ(first.substr(0, first.find('\n')), c.header_time);
  const std::vector<std::string> lines = MessageLines(dir.path() + "/" + files[0]);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].substr(0, strlen(c.first_line)), c.first_line);
}

// 1706695198 is 2024-01-31 09:59:58 UTC. "IST-5:30" is five and a half
// hours east of UTC.
INSTANTIATE_TEST_SUITE_P(
    Table, TimeRotationTest,
    ::testing::Values(TimeCase{"HourlyInUtc",
                               {"TZ=UTC0", "TREL_log_rotate_period=hourly"},
                               1706695198,
                               "1 2 3600",
                               {"20240131-095958", "20240131-100001", "20240131-110001"},
                               "I0131 09:59:58.",
                               "Log file created at: 2024/01/31 09:59:58"},
                      TimeCase{"HourlyOnAHalfHourZoneFollowsLocalHours",
                               {"TZ=IST-5:30", "TREL_log_rotate_period=hourly"},
                               1706696998, // 10:29:58 UTC, 15:59:58 local
                               "3 1800",   // 16:00:01 local rotates; 16:30:01 (11:00 UTC) does not
                               {"20240131-155958", "20240131-160001"},
                               "I0131 15:59:58.",
                               "Log file created at: 2024/01/31 15:59:58"},
                      TimeCase{"DailyAtLocalMidnight",
                               {"TZ=IST-5:30", "TREL_log_rotate_period=daily"},
                               1706725798, // 18:29:58 UTC, 23:59:58 local
                               "1 2 3600",
                               {"20240131-235958", "20240201-000001"},
                               "I0131 23:59:58.",
                               "Log file created at: 2024/01/31 23:59:58"},
                      TimeCase{"DailyLocalIgnoresUtcMidnight",
                               {"TZ=IST-5:30", "TREL_log_rotate_period=daily"},
                               1706745598, // 23:59:58 UTC, 05:29:58 local
                               "3",
                               {"20240201-052958"},
                               "I0201 05:29:58.",
                               "Log file created at: 2024/02/01 05:29:58"},
                      TimeCase{"DailyInUtcWithTheUtcSetting",
                               {"TZ=IST-5:30", "TREL_log_rotate_period=daily", "TREL_log_utc=1"},
                               1706745598,
                               "3",
                               {"20240131-235958", "20240201-000001"},
                               "I0131 23:59:58.",
                               "Log file created at: 2024/01/31 23:59:58 UTC"},
                      TimeCase{"YearInPrefix",
                               {"TZ=UTC0", "TREL_log_year_in_prefix=1"},
                               1706695198,
                               "",
                               {"20240131-095958"},
                               "I20240131 09:59:58.",
                               "Log file created at: 2024/01/31 09:59:58"},
                      TimeCase{"NoPeriodNoTimeRotation",
                               {"TZ=UTC0"},
                               1706695198,
                               "7200 86400",
                               {"20240131-095958"},
                               "I0131 09:59:58.",
                               "Log file created at: 2024/01/31 09:59:58"}),
    [](const ::testing::TestParamInfo<TimeCase> &info) { return info.param.name; });

// This child runs on the real clock, so its parent can check the wording of the header but no
// particular date. The flag is set in code here, while the "YearInPrefix" row sets it through the
// environment.
TALVIK_CHILD_MAIN(year_in_header) {
  FLAGS_log_dir = Env("LOG_TEST_DIR");
  // The flag has to be on before anything is logged, so that it already holds when the file's
  // header is written.
  FLAGS_log_year_in_prefix = true;
  talvik::InitTalvikLogging("clocked");
  LOG(INFO) << "x";
  talvik::ShutdownTalvikLogging();
  return 0;
}

// The header describes the prefix to whoever reads the log, so it must change together with the
// setting that adds the year.
TEST(TimeFormatTest, HeaderNamesTheLineFormatWithTheYear) {
  ScopedTempDir dir;
  const talvik_test::ChildResult child = RunChild("year_in_header", {"LOG_TEST_DIR=" + dir.path()});
  ASSERT_EQ(child.ExitCode(), 0) << child.err;
  const std::vector<std::string> files = RegularFiles(dir.path(), ".log.INFO.");
  ASSERT_EQ(files.size(), 1u);
  // The search text starts at the label and runs through the newline, so the whole description
  // must match, with yyyymmdd where the date stands.
  EXPECT_NE(ReadFile(dir.path() + "/" + files[0])
                .find("Log line format: [IWEF]yyyymmdd hh:mm:ss.uuuuuu threadid file:line] msg\n"),
            std::string::npos);
}

} // namespace
