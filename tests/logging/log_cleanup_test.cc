// Retention: which old files a directory keeps. A child logs once with a
// limit set into a directory prepared with files of earlier runs, of live
// processes, of other programs and users, links, directories and near-miss
// names; afterwards exactly the files that are not this program's to
// remove, or that the limit keeps, are there. Three processes sharing a
// directory never remove each other's current files. A week of hourly
// files, on a preloaded clock, keeps the newest.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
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
using talvik_test::ListDir;
using talvik_test::RunChild;
using talvik_test::ScopedTempDir;

std::string HostName() {
  struct utsname u;
  uname(&u);
  return u.nodename;
}

// A process id that no process has: above any pid_max.
const char kDeadPid[] = "999999999";

enum class Kind { kFile, kLink, kDirectory, kOtherUser };

struct Fixture {
  // {info}, {warning}: this program's stems; {live}: a live process (the
  // test itself); {dead}: a pid no process has.
  std::string name;
  Kind kind;
  int age_hours; // modification time this long ago
  int kib;       // size
  bool kept;
};

struct CleanupCase {
  const char *name;
  std::vector<std::string> settings;
  std::vector<Fixture> fixtures;
};

std::string Expand(std::string text) {
  const std::string host = HostName();
  const std::vector<std::pair<std::string, std::string>> names = {
      {"{info}", "tidy." + host + ".tester.log.INFO."},
      {"{warning}", "tidy." + host + ".tester.log.WARNING."},
      {"{live}", std::to_string(getpid())},
      {"{dead}", kDeadPid}};
  for (const auto &item : names) {
    for (size_t at; (at = text.find(item.first)) != std::string::npos;)
      text.replace(at, item.first.size(), item.second);
  }
  return text;
}

void Make(const std::string &dir, const Fixture &fixture) {
  const std::string path = dir + "/" + Expand(fixture.name);
  switch (fixture.kind) {
  case Kind::kLink:
    ASSERT_EQ(symlink("../victim", path.c_str()), 0);
    return;
  case Kind::kDirectory:
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    return;
  case Kind::kFile:
  case Kind::kOtherUser:
    break;
  }
  std::ofstream(path) << std::string(static_cast<size_t>(fixture.kib) * 1024, 'x');
  if (fixture.kind == Kind::kOtherUser) {
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  }
  struct timeval times[2];
  gettimeofday(&times[0], nullptr);
  times[0].tv_sec -= fixture.age_hours * 3600;
  times[1] = times[0];
  ASSERT_EQ(utimes(path.c_str(), times), 0);
}

TALVIK_CHILD_MAIN(cleanup_once) {
  FLAGS_log_dir = Env("LOG_TEST_DIR") + "/logs";
  talvik::InitTalvikLogging("tidy");
  LOG(INFO) << "the newest file";
  talvik::ShutdownTalvikLogging(); // completes the cleanup it asked for
  return 0;
}

class CleanupTest : public ::testing::TestWithParam<CleanupCase> {};

TEST_P(CleanupTest, RemovesExactlyWhatTheLimitAndTheSafetyRulesAllow) {
  const CleanupCase &c = GetParam();
  const bool root = geteuid() == 0;
  ScopedTempDir dir;
  const std::string logs = dir.path() + "/logs";
  ASSERT_EQ(mkdir(logs.c_str(), 0755), 0);
  std::ofstream(dir.path() + "/victim") << "not a log file";
  std::set<std::string> expected;
  for (const Fixture &fixture : c.fixtures) {
    if (fixture.kind == Kind::kOtherUser && !root)
      continue; // only root can give a file away
    Make(logs, fixture);
    if (fixture.kept)
      expected.insert(Expand(fixture.name));
  }
  std::vector<std::string> env = {"LOG_TEST_DIR=" + dir.path(), "USER=tester"};
  env.insert(env.end(), c.settings.begin(), c.settings.end());
  const talvik_test::ChildResult child = RunChild("cleanup_once", env);
  ASSERT_EQ(child.ExitCode(), 0) << child.err;

  const std::vector<std::string> own = RegularFiles(logs, ".log.INFO.2026");
  std::set<std::string> left;
  for (const std::string &name : ListDir(logs)) {
    if (name != "tidy.INFO" &&
        name.find(".log.INFO." + std::string("20200")) == std::string::npos &&
        name.find(".log.WARNING.20200") == std::string::npos && name.find("other.") != 0 &&
        expected.count(name) == 0) {
      continue; // the child's own new file, checked below
    }
    left.insert(name);
  }
  left.erase("tidy.INFO");
  EXPECT_EQ(left, expected);
  EXPECT_EQ(talvik_test::ReadFile(dir.path() + "/victim"), "not a log file");
  // The child's own file is there, whatever the limit.
  bool own_file = false;
  for (const std::string &name : ListDir(logs))
    own_file |= name.find(".log.INFO.") != std::string::npos &&
                name.find(std::string(".") + kDeadPid) == std::string::npos &&
                name.find("." + std::to_string(getpid())) == std::string::npos &&
                name.find("20200") == std::string::npos;
  EXPECT_TRUE(own_file);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CleanupTest,
    ::testing::Values(
        CleanupCase{"CountSparesWhatIsNotThisProgramsToRemove",
                    {"TREL_max_log_files=1"},
                    {
                        {"{info}20200101-000000.{dead}", Kind::kFile, 0, 1, false},
                        {"{info}20200101-000001.{dead}.gz", Kind::kFile, 0, 1, false},
                        {"{info}20200101-000002.{dead}.3", Kind::kFile, 0, 1, false},
                        {"{info}20200101-000003.{dead}.gz.tmp", Kind::kFile, 0, 1, false},
                        {"{info}20200101-000004.{live}.gz.tmp", Kind::kFile, 0, 1, true},
                        {"{info}20200101-000005.{live}", Kind::kFile, 0, 1, false},
                        {"{info}20200101-000006.{live}", Kind::kFile, 0, 1, true},
                        {"{info}20200101-000007.{dead}", Kind::kLink, 0, 0, true},
                        {"{info}20200101-000008.{dead}", Kind::kDirectory, 0, 0, true},
                        {"{info}20200101-000009.{dead}", Kind::kOtherUser, 0, 1, true},
                        {"{info}20200101-000010.{dead}.bak", Kind::kFile, 0, 1, true},
                        {"{info}20200101-00001.{dead}", Kind::kFile, 0, 1, true},
                        {"{info}20200101-000011.{dead}.1001", Kind::kFile, 0, 1, true},
                        {"other.{info}20200101-000000.{dead}", Kind::kFile, 0, 1, true},
                        {"{warning}20200101-000000.{dead}", Kind::kFile, 0, 1, true},
                    }},
        CleanupCase{"AgeByModificationTime",
                    {"TREL_max_log_age_hours=1"},
                    {
                        {"{info}20200101-000000.{dead}", Kind::kFile, 2, 1, false},
                        {"{warning}20200101-000000.{dead}.gz", Kind::kFile, 2, 1, false},
                        {"{info}20200101-000001.{dead}", Kind::kFile, 0, 1, true},
                        {"{info}20200101-000002.{live}", Kind::kFile, 2, 1, true},
                        {"{info}20200101-000003.{dead}", Kind::kOtherUser, 2, 1, true},
                    }},
        CleanupCase{"TotalSizeOverAllSeveritiesOldestFirst",
                    {"TREL_max_log_total_mb=1"},
                    {
                        {"{info}20200101-000000.{dead}", Kind::kFile, 0, 600, false},
                        {"{warning}20200101-000001.{dead}.gz", Kind::kFile, 0, 300, true},
                        {"{info}20200101-000002.{dead}", Kind::kFile, 0, 300, true},
                        {"other.{info}20200101-000000.{dead}", Kind::kFile, 0, 2000, true},
                    }},
        CleanupCase{"NoLimitRemovesNothing",
                    {},
                    {
                        {"{info}20200101-000000.{dead}", Kind::kFile, 1000, 1, true},
                        {"{info}20200101-000003.{dead}.gz.tmp", Kind::kFile, 0, 1, true},
                    }}),
    [](const ::testing::TestParamInfo<CleanupCase> &info) { return info.param.name; });

// One of three instances of a program writing into one directory, each
// rotating every megabyte with at most two files kept. Fails (exit 3) when
// its current file ever disappears.
TALVIK_CHILD_MAIN(shared_directory) {
  const std::string dir = Env("LOG_TEST_DIR");
  FLAGS_log_dir = dir;
  FLAGS_max_log_size = 1;
  FLAGS_max_log_files = 2;
  talvik::InitTalvikLogging("shared");
  for (int waited = 0; access((dir + "/go").c_str(), F_OK) != 0; ++waited) {
    if (waited > 30000)
      return 2;
    usleep(1000);
  }
  const std::string filler(200, 's');
  for (int i = 0; i < 25000; ++i) {
    LOG(INFO) << "line " << i << " " << filler;
    if (i % 100 == 0) {
      struct stat st;
      const std::string path = talvik::GetLogFilePath(talvik::INFO);
      if (stat(path.c_str(), &st) != 0) {
        fprintf(stderr, "current file %s vanished at line %d\n", path.c_str(), i);
        return 3;
      }
    }
  }
  talvik::FlushLogFiles(talvik::INFO);
  const std::string last = talvik_test::ReadFile(talvik::GetLogFilePath(talvik::INFO));
  return last.find("line 24999 ") != std::string::npos ? 0 : 4;
}

// Started with posix_spawn, which runs no fork handlers: the three start
// together without forking from several threads at once.
pid_t SpawnChild(const std::string &mode, const std::string &dir) {
  std::vector<std::string> env = {"TALVIK_TEST_CHILD=" + mode, "LOG_TEST_DIR=" + dir};
  for (char **e = environ; *e != nullptr; ++e) {
    if (strncmp(*e, "TALVIK_TEST_CHILD=", 18) != 0 && strncmp(*e, "LOG_TEST_DIR=", 13) != 0)
      env.push_back(*e);
  }
  std::vector<char *> envp;
  for (std::string &e : env)
    envp.push_back(&e[0]);
  envp.push_back(nullptr);
  char arg0[] = "talvik_test_child";
  char *argv[] = {arg0, nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()) != 0)
    return -1;
  return pid;
}

// The exit status of `pid`, killing it after `seconds`.
int WaitBounded(pid_t pid, int seconds) {
  int status = 0;
  for (int waited = 0; waited < seconds * 100; ++waited) {
    if (waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

TEST(CleanupTest, ThreeInstancesSharingADirectoryKeepTheirCurrentFiles) {
  for (int round = 0; round < 3; ++round) {
    ScopedTempDir dir;
    std::vector<pid_t> children;
    for (int i = 0; i < 3; ++i) {
      children.push_back(SpawnChild("shared_directory", dir.path()));
      ASSERT_GT(children.back(), 0);
    }
    std::ofstream(dir.path() + "/go") << "";
    // 2: no start; 3: its current file vanished; 4: its last line is not
    // in its current file.
    for (pid_t child : children)
      EXPECT_EQ(WaitBounded(child, 240), 0) << "round " << round;
    // Each wrote five files or more; old ones were removed meanwhile.
    EXPECT_LT(RegularFiles(dir.path(), ".log.INFO.").size(), 15u);
  }
}

// A week of hourly files, INFO and WARNING, with at most 24 kept.
TALVIK_CHILD_MAIN(week_of_hours) {
  FLAGS_log_dir = Env("LOG_TEST_DIR");
  FLAGS_log_rotate_period = "hourly";
  FLAGS_max_log_files = 24;
  talvik::InitTalvikLogging("weekly");
  for (int hour = 0; hour < 7 * 24; ++hour) {
    LOG(WARNING) << "hour " << hour;
    if (!AdvanceClock(3600))
      return 77;
  }
  talvik::ShutdownTalvikLogging();
  return 0;
}

TEST(RetentionTest, AWeekOfHourlyFilesKeepsTheNewest24PerSeverity) {
  ScopedTempDir dir;
  std::vector<std::string> env = FakeClockEnv(1704069000); // 2024-01-01 00:30:00 UTC
  env.push_back("LOG_TEST_DIR=" + dir.path());
  env.push_back("TZ=UTC0");
  const talvik_test::ChildResult child = RunChild("week_of_hours", env);
  if (child.ExitCode() == 77)
    GTEST_SKIP() << "the preloaded clock did not load";
  ASSERT_EQ(child.ExitCode(), 0) << child.err;
  std::vector<std::string> newest;
  for (int hour = 7 * 24 - 24; hour < 7 * 24; ++hour) {
    char stamp[32];
    snprintf(stamp, sizeof(stamp), "202401%02d-%02d3000", 1 + hour / 24, hour % 24);
    newest.push_back(stamp);
  }
  for (const char *severity : {".log.INFO.", ".log.WARNING."}) {
    std::vector<std::string> times;
    for (const std::string &name : RegularFiles(dir.path(), severity))
      times.push_back(TimeOfName(name));
    EXPECT_EQ(times, newest) << severity;
  }
  // The newest file holds the last hour's message.
  const std::vector<std::string> last = RegularFiles(dir.path(), ".log.WARNING.");
  ASSERT_FALSE(last.empty());
  const std::vector<std::string> lines = MessageLines(dir.path() + "/" + last.back());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("] hour 167"), std::string::npos);
}

} // namespace
