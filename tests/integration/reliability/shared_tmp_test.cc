// Squatting in a shared temporary directory: another user who takes the
// names a process will give its log files (its pid and the coming seconds)
// makes it log into the next directory of the list. That must be said.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "integration/reliability/reliability_util.h"
#include "support/test_util.h"
#include "talvik/logging.h"

namespace {

using reliability::CountOccurrences;
using reliability::Env;
using talvik_test::ChildResult;
using talvik_test::RunChild;
using talvik_test::ScopedTempDir;

// Takes the name of `severity`'s file for each of the next few seconds, with
// every numbered variant the library would try.
bool Squat(const std::string &dir, const char *severity) {
  struct utsname host;
  if (uname(&host) != 0)
    return false;
  const std::string stem =
      dir + "/squat." + host.nodename + "." + Env("USER") + ".log." + severity + ".";
  for (time_t t = time(nullptr); t < time(nullptr) + 3; ++t) {
    struct tm tm;
    localtime_r(&t, &tm);
    char time_pid[64];
    snprintf(time_pid, sizeof(time_pid), "%d%02d%02d-%02d%02d%02d.%d", 1900 + tm.tm_year,
             1 + tm.tm_mon, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
             static_cast<int>(getpid()));
    for (int n = 0; n <= 1000; ++n) {
      const std::string name = stem + time_pid + (n == 0 ? std::string() : "." + std::to_string(n));
      const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (fd < 0)
        return false;
      close(fd);
    }
  }
  return true;
}

TALVIK_CHILD_MAIN(squatted_tmp) {
  const std::string shared = Env("TMPDIR");
  if (chdir(Env("REL_CWD").c_str()) != 0)
    return 2;
  talvik::InitTalvikLogging("squat");
  if (!Squat(shared + "/", "INFO") || !Squat(shared + "/", "WARNING"))
    return 3;
  LOG(WARNING) << "where does this go";
  return 0;
}

TEST(SharedTmpTest, FallingBackFromTakenNamesIsReportedOnce) {
  ScopedTempDir dir;
  const std::string shared = dir.path() + "/shared";
  const std::string cwd = dir.path() + "/cwd";
  ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(mkdir(cwd.c_str(), 0755), 0);
  const ChildResult child = RunChild(
      "squatted_tmp",
      {"TMPDIR=" + shared, "REL_CWD=" + cwd, "USER=victim", "TEST_TMPDIR", "TMP", "TREL_log_dir"},
      60);
  ASSERT_EQ(child.ExitCode(), 0) << child.err;
  // The message went to the current directory, both of its files.
  EXPECT_EQ(reliability::RegularFiles(cwd, ".log.WARNING.").size(), 1u);
  EXPECT_EQ(reliability::RegularFiles(cwd, ".log.INFO.").size(), 1u);
  // Two files moved, one report, naming the taken name and the new place.
  EXPECT_EQ(CountOccurrences(child.err, "are taken by other files"), 1u) << child.err;
  EXPECT_THAT(child.err, testing::ContainsRegex("Log file name " + shared +
                                                "//squat\\.[^ ]*\\.log\\.WARNING\\.[0-9.-]+ and "
                                                "its numbered variants are taken by other "
                                                "files; logging to \\./ instead\n"));
}

} // namespace
