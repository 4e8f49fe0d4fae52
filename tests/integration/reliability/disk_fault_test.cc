// Disk faults: a full file system (a small tmpfs, mounted when running as
// root), a log directory the process may not write to (checked as an
// unprivileged user), and a log directory deleted while logging. Logging
// reports and drops what it cannot write, and the process goes on.

#include <errno.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "integration/reliability/reliability_util.h"
#include "support/test_util.h"
#include "talvik/logging.h"

namespace {

using reliability::Env;
using reliability::EnvInt;
using reliability::ParseLogLine;
using talvik_test::ChildResult;
using talvik_test::RunChild;
using talvik_test::ScopedTempDir;

// Message texts of every log file of `severity` in `dir`; lines that are not
// whole log lines are collected in `*torn`.
std::vector<std::string> Texts(const std::string &dir, const std::string &severity,
                               std::vector<std::string> *torn) {
  std::vector<std::string> texts;
  for (const std::string &name : reliability::RegularFiles(dir, ".log." + severity + ".")) {
    const std::string content = talvik_test::ReadFile(dir + "/" + name);
    size_t body = 0;
    if (!reliability::HasHeader(content, &body)) {
      torn->push_back(name + ": no header");
      continue;
    }
    bool unterminated;
    for (const std::string &line : reliability::SplitLines(content, body, &unterminated)) {
      std::string text;
      if (ParseLogLine(line, line.empty() ? '?' : line[0], "disk_fault_test.cc", &text))
        texts.push_back(text);
      else
        torn->push_back(line.substr(0, 100));
    }
  }
  return texts;
}

// ---------------------------------------------------------------------------
// Full disk.

// Unmounts on destruction; `error` says why mounting did not happen.
class ScopedTmpfs {
public:
  ScopedTmpfs(const std::string &dir, const char *size) : dir_(dir) {
    if (geteuid() != 0) {
      error_ = "not running as root";
    } else if (mount("tmpfs", dir.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) !=
               0) {
      error_ = std::string("mount -t tmpfs failed: ") + strerror(errno);
    } else {
      mounted_ = true;
    }
  }
  ~ScopedTmpfs() {
    if (mounted_ && umount2(dir_.c_str(), MNT_DETACH) != 0)
      fprintf(stderr, "umount %s: %s\n", dir_.c_str(), strerror(errno));
  }
  bool mounted() const { return mounted_; }
  const std::string &error() const { return error_; }

private:
  std::string dir_;
  bool mounted_ = false;
  std::string error_;
};

// WARNING messages are flushed at once, so each write reaches the
// file system at once, where a full disk shows as ENOSPC.
const size_t kBigText = 8000;

std::string Big(const std::string &head) { return head + " " + std::string(kBigText, 'd'); }

std::string Before(size_t size) { return "before " + std::string(size, 'b'); }

TALVIK_CHILD_MAIN(full_disk) {
  const std::string dir = Env("REL_DIR");
  FLAGS_log_dir = dir;
  FLAGS_stop_logging_if_full_disk = Env("REL_STOP") == "1";
  FLAGS_logbufsecs = 1;
  talvik::InitTalvikLogging("full");
  // A short first line leaves most of the file's last page free: the first
  // message into the full disk then fits only in part.
  LOG(WARNING) << Before(EnvInt("REL_BEFORE", kBigText));
  // Take every byte that is left.
  const int filler = open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (filler < 0)
    return 2;
  const std::string block(65536, 'f');
  while (write(filler, block.data(), block.size()) > 0) {
  }
  close(filler);
  // The write that meets ENOSPC pauses logging (with the setting); the
  // others fall into the pause, which lasts until a write finds its flush
  // time reached, one second after the last flush.
  for (int i = 0; i < 20; ++i)
    LOG(WARNING) << Big("during " + std::to_string(i));
  unlink((dir + "/filler").c_str());
  usleep(1500000);
  // With the setting this one ends the pause and is dropped itself.
  LOG(WARNING) << Big("first after space freed");
  for (int i = 0; i < 20; ++i)
    LOG(WARNING) << Big("after " + std::to_string(i));
  talvik::FlushLogFiles(talvik::INFO);
  printf("count %lld\n", static_cast<long long>(talvik::LogMessage::num_messages(talvik::WARNING)));
  return 0;
}

struct FullDiskCase {
  const char *name;
  bool stop_logging;
  bool first_after_written;
  size_t before_size;
};

class FullDiskTest : public testing::TestWithParam<FullDiskCase> {};

TEST_P(FullDiskTest, LoggingPausesOrGoesOnAndResumesOnceSpaceIsFreed) {
  ScopedTempDir dir;
  const std::string mount_point = dir.path() + "/tmpfs";
  ASSERT_EQ(mkdir(mount_point.c_str(), 0755), 0);
  ScopedTmpfs tmpfs(mount_point, "1m");
  if (!tmpfs.mounted())
    GTEST_SKIP() << "no small file system to fill: " << tmpfs.error();
  const ChildResult child =
      RunChild("full_disk",
               {"REL_DIR=" + mount_point, GetParam().stop_logging ? "REL_STOP=1" : "REL_STOP=0",
                "REL_BEFORE=" + std::to_string(GetParam().before_size)},
               120);
  ASSERT_EQ(child.ExitCode(), 0) << child.err.substr(0, 2000);
  // Every statement is counted, written or not.
  EXPECT_EQ(child.out, "count 42\n");
  std::vector<std::string> torn;
  const std::vector<std::string> texts = Texts(mount_point, "WARNING", &torn);
  const std::multiset<std::string> written(texts.begin(), texts.end());
  EXPECT_EQ(written.count(Before(GetParam().before_size)), 1u);
  EXPECT_EQ(written.count(Big("first after space freed")),
            GetParam().first_after_written ? 1u : 0u);
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(written.count(Big("after " + std::to_string(i))), 1u) << i;
  // A line the full disk cut is completed once there is room again, never
  // glued to the next message; nothing is written twice.
  EXPECT_TRUE(torn.empty()) << torn.size() << " torn, first: " << torn[0];
  EXPECT_EQ(written.size(), std::set<std::string>(texts.begin(), texts.end()).size());
  if (GetParam().stop_logging) {
    // Paused: at most the writes before the one that met ENOSPC got through.
    size_t during = 0;
    for (const std::string &text : texts)
      during += text.compare(0, 7, "during ") == 0;
    EXPECT_LT(during, 20u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    StopSetting, FullDiskTest,
    testing::Values(FullDiskCase{"WithStopLogging", true, false, kBigText},
                    FullDiskCase{"WithoutIt", false, true, kBigText},
                    FullDiskCase{"WithStopLoggingCutMidLine", true, false, 1000},
                    FullDiskCase{"WithoutItCutMidLine", false, true, 1000}),
    [](const testing::TestParamInfo<FullDiskCase> &info) { return info.param.name; });

// ---------------------------------------------------------------------------
// A log directory without write permission.

// Root may write anywhere, so a root child becomes nobody before it logs;
// exit status 77 means it could not.
bool BecomeUnprivileged(std::string *why) {
  if (geteuid() != 0)
    return true;
  const gid_t nobody_gid = 65534;
  const uid_t nobody_uid = 65534;
  if (setgroups(0, nullptr) != 0 || setresgid(nobody_gid, nobody_gid, nobody_gid) != 0 ||
      setresuid(nobody_uid, nobody_uid, nobody_uid) != 0) {
    *why = strerror(errno);
    return false;
  }
  return geteuid() == nobody_uid;
}

TALVIK_CHILD_MAIN(unwritable_dir) {
  std::string why;
  if (!BecomeUnprivileged(&why)) {
    printf("cannot drop privileges: %s", why.c_str());
    return 77;
  }
  const std::string dir = Env("REL_DIR");
  FLAGS_log_dir = dir;
  talvik::InitTalvikLogging("readonly");
  if (Env("REL_CHOSEN") == "1")
    talvik::SetLogDestination(talvik::INFO, (dir + "/chosen_").c_str());
  for (int i = 1; i <= 33; ++i) {
    LOG(INFO) << "attempt " << i;
    fprintf(stderr, "<%d>", i);
  }
  printf("went on");
  return 0;
}

struct UnwritableCase {
  bool chosen_name;
  const char *report;
};

class UnwritableDirTest : public testing::TestWithParam<UnwritableCase> {};

TEST_P(UnwritableDirTest, OpeningIsReportedEvery32WritesAndTheProcessGoesOn) {
  ScopedTempDir dir;
  // Reachable by the unprivileged child, writable by nobody.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string log_dir = dir.path() + "/readonly";
  ASSERT_EQ(mkdir(log_dir.c_str(), 0555), 0);
  const ChildResult child = RunChild(
      "unwritable_dir",
      {"REL_DIR=" + log_dir, GetParam().chosen_name ? "REL_CHOSEN=1" : "REL_CHOSEN=0"}, 120);
  if (child.ExitCode() == 77)
    GTEST_SKIP() << child.out;
  ASSERT_EQ(child.ExitCode(), 0) << child.err;
  EXPECT_EQ(child.out, "went on");
  const std::regex report(GetParam().report);
  const std::string &err = child.err;
  const std::string before_first = err.substr(0, err.find("<1>"));
  const std::string between = err.substr(err.find("<1>"), err.find("<32>") - err.find("<1>"));
  const std::string last = err.substr(err.find("<32>"));
  EXPECT_TRUE(std::regex_search(before_first, report)) << err;
  EXPECT_FALSE(std::regex_search(between, report)) << err;
  EXPECT_TRUE(std::regex_search(last, report)) << err;
  EXPECT_TRUE(talvik_test::ListDir(log_dir).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Names, UnwritableDirTest,
    testing::Values(UnwritableCase{false, R"(Could not create logging file: Permission denied\n)"
                                          R"(COULD NOT CREATE A LOGGINGFILE \d{8}-\d{6}\.\d+!)"},
                    UnwritableCase{true, R"(Could not create log file: Permission denied\n)"
                                         R"(COULD NOT CREATE LOGFILE '\d{8}-\d{6}\.\d+'!\n)"}),
    [](const testing::TestParamInfo<UnwritableCase> &info) {
      return info.param.chosen_name ? "ChosenName" : "AutomaticName";
    });

// A million messages into a directory that does not exist: the opening is
// tried every 32 writes (31 250 times), but reported only on the 1st, 2nd,
// 4th, 8th... failure in a row (or a minute after the last report).
TALVIK_CHILD_MAIN(missing_dir_flood) {
  FLAGS_log_dir = Env("REL_DIR") + "/missing";
  talvik::InitTalvikLogging("flood");
  for (int i = 0; i < 1000000; ++i)
    LOG(INFO) << "lost " << i;
  return 0;
}

TEST(MissingDirTest, TheOpeningReportIsBoundedNotOnePerAttempt) {
  ScopedTempDir dir;
  const auto start = std::chrono::steady_clock::now();
  const ChildResult child = RunChild("missing_dir_flood", {"REL_DIR=" + dir.path()}, 240);
  const double seconds = reliability::SecondsSince(start);
  ASSERT_EQ(child.ExitCode(), 0) << child.err.substr(0, 2000);
  const size_t reports =
      reliability::CountOccurrences(child.err, "COULD NOT CREATE A LOGGINGFILE ");
  EXPECT_EQ(reliability::CountOccurrences(child.err,
                                          "Could not create logging file: No such file or "
                                          "directory\n"),
            reports);
  // 1, 2, 4, ... 16 384: 15 reports, and one more for each minute the run took.
  EXPECT_GE(reports, 15u);
  EXPECT_LE(reports, 15u + static_cast<size_t>(seconds / 60) + 1) << child.err.substr(0, 2000);
}

// ---------------------------------------------------------------------------
// A log directory deleted while logging, then made again.

// The logger may open a new file between the unlinks and the rmdir (its old
// file vanished, or it rotated): empty the directory again until it goes.
void RemoveDirectory(const std::string &dir) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    for (const std::string &name : talvik_test::ListDir(dir))
      unlink((dir + "/" + name).c_str());
    if (rmdir(dir.c_str()) == 0 || errno != ENOTEMPTY)
      return;
  }
}

TALVIK_CHILD_MAIN(vanishing_dir) {
  const std::string dir = Env("REL_DIR");
  FLAGS_log_dir = dir;
  FLAGS_max_log_size = 1; // rotation opens new files while the directory is gone
  talvik::InitTalvikLogging("vanish");
  std::atomic<long> logged{0};
  std::atomic<bool> stop{false};
  std::thread logger([&] {
    const std::string filler(200, 'v');
    while (!stop.load()) {
      LOG(INFO) << "vanish n" << logged.load() << " " << filler;
      logged.fetch_add(1);
    }
  });
  auto wait_for = [&logged](long more) {
    const long target = logged.load() + more;
    while (logged.load() < target)
      usleep(1000);
  };
  wait_for(1000);
  RemoveDirectory(dir);
  const long removed_at = logged.load();
  // Over three megabytes: at least two rotations that cannot open a file.
  wait_for(15000);
  if (mkdir(dir.c_str(), 0755) != 0) {
    // Returning with the logger still joinable would abort instead of
    // reporting why.
    perror("mkdir of the removed log directory");
    stop.store(true);
    logger.join();
    return 2;
  }
  const long remade_at = logged.load();
  wait_for(15000);
  stop.store(true);
  logger.join();
  talvik::FlushLogFiles(talvik::INFO);
  printf("%ld %ld %ld\n", removed_at, remade_at, logged.load());
  return 0;
}

TEST(VanishingDirTest, ReportedWhileTheDirectoryIsGoneAndResumedWhenItIsBack) {
  ScopedTempDir dir;
  const std::string log_dir = dir.path() + "/logs";
  ASSERT_EQ(mkdir(log_dir.c_str(), 0755), 0);
  const ChildResult child = RunChild("vanishing_dir", {"REL_DIR=" + log_dir}, 300);
  ASSERT_EQ(child.ExitCode(), 0) << child.err.substr(0, 2000);
  long removed_at = 0, remade_at = 0, total = 0;
  std::istringstream(child.out) >> removed_at >> remade_at >> total;
  ASSERT_GT(total, remade_at);
  EXPECT_TRUE(std::regex_search(
      child.err, std::regex(R"(Could not create logging file: No such file or directory\n)"
                            R"(COULD NOT CREATE A LOGGINGFILE \d{8}-\d{6}\.\d+!)")))
      << child.err.substr(0, 2000);
  // The files made after the directory came back hold messages from after
  // its removal only, without gaps from some point on, up to the last one.
  std::vector<std::string> torn;
  const std::vector<std::string> texts = Texts(log_dir, "INFO", &torn);
  EXPECT_TRUE(torn.empty()) << torn[0];
  ASSERT_FALSE(texts.empty());
  std::vector<long> numbers;
  for (const std::string &text : texts) {
    long n = -1;
    ASSERT_EQ(sscanf(text.c_str(), "vanish n%ld", &n), 1) << text;
    numbers.push_back(n);
  }
  std::sort(numbers.begin(), numbers.end());
  EXPECT_GE(numbers.front(), removed_at);
  EXPECT_EQ(numbers.back(), total - 1);
  for (size_t i = 1; i < numbers.size(); ++i)
    ASSERT_EQ(numbers[i], numbers[i - 1] + 1);
}

} // namespace
