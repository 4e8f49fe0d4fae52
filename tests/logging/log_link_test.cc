// The links to the newest log files: replaced without a gap, and a link
// that cannot be replaced is kept and reported. Each scenario runs in a
// child that initialises the library with its own log directory.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "logging/lifecycle_util.h"
#include "support/test_util.h"
#include "talvik/logging.h"

namespace {

using lifecycle_test::Env;
using lifecycle_test::RegularFiles;
using lifecycle_test::Texts;
using talvik_test::RunChild;
using talvik_test::ScopedTempDir;

std::string ReadLink(const std::string &path) {
  char target[4096];
  const ssize_t n = readlink(path.c_str(), target, sizeof(target));
  return n < 0 ? std::string() : std::string(target, static_cast<size_t>(n));
}

// A reader opens the link in a tight loop while the file is replaced 50
// times; every open must find a file.
TALVIK_CHILD_MAIN(link_readers) {
  const std::string dir = Env("LOG_TEST_DIR");
  FLAGS_log_dir = dir;
  FLAGS_logbufsecs = 0;
  talvik::InitTalvikLogging("linked");
  LOG(INFO) << "rotation 0";
  std::atomic<bool> stop{false};
  std::atomic<long> opens{0}, missing{0};
  std::thread reader([&] {
    const std::string link = dir + "/linked.INFO";
    while (!stop.load()) {
      const int fd = open(link.c_str(), O_RDONLY);
      if (fd >= 0) {
        close(fd);
        opens.fetch_add(1);
      } else if (errno == ENOENT) {
        missing.fetch_add(1);
      }
    }
  });
  while (opens.load() < 100)
    usleep(100);
  for (int rotation = 1; rotation <= 50; ++rotation) {
    talvik::ReopenLogFiles();
    LOG(INFO) << "rotation " << rotation;
    usleep(2000);
  }
  stop.store(true);
  reader.join();
  printf("%ld %ld\n", opens.load(), missing.load());
  talvik::ShutdownTalvikLogging();
  return 0;
}

TEST(LogLinkTest, ReaderNeverFindsTheLinkMissingDuring50Rotations) {
  ScopedTempDir dir;
  const talvik_test::ChildResult child = RunChild("link_readers", {"LOG_TEST_DIR=" + dir.path()});
  ASSERT_EQ(child.ExitCode(), 0) << child.err;
  long opens = 0, missing = -1;
  ASSERT_EQ(sscanf(child.out.c_str(), "%ld %ld", &opens, &missing), 2) << child.out;
  EXPECT_EQ(missing, 0) << "over " << opens << " opens";
  EXPECT_GT(opens, 100);
  const std::vector<std::string> files = RegularFiles(dir.path(), ".log.INFO.");
  EXPECT_EQ(files.size(), 51u);
  EXPECT_EQ(Texts(dir.path() + "/" + ReadLink(dir.path() + "/linked.INFO")),
            std::vector<std::string>{"rotation 50"});
  // No temporary link is left behind.
  for (const std::string &name : talvik_test::ListDir(dir.path()))
    EXPECT_EQ(name.find(".tmp."), std::string::npos) << name;
}

// The link's temporary name is taken by a directory, so no new link can be
// made: the old link must stay, and the failure be reported once.
TALVIK_CHILD_MAIN(link_cannot_be_made) {
  const std::string dir = Env("LOG_TEST_DIR");
  FLAGS_log_dir = dir;
  talvik::InitTalvikLogging("stuck");
  if (symlink("old-target", (dir + "/stuck.INFO").c_str()) != 0 ||
      mkdir((dir + "/.stuck.INFO.tmp." + std::to_string(getpid())).c_str(), 0755) != 0) {
    return 2;
  }
  LOG(INFO) << "one";
  talvik::ReopenLogFiles();
  LOG(INFO) << "two";
  talvik::ShutdownTalvikLogging();
  return 0;
}

TEST(LogLinkTest, AFailedReplacementKeepsTheOldLinkAndIsReportedOnce) {
  ScopedTempDir dir;
  const talvik_test::ChildResult child =
      RunChild("link_cannot_be_made", {"LOG_TEST_DIR=" + dir.path()});
  ASSERT_EQ(child.ExitCode(), 0) << child.err;
  EXPECT_EQ(ReadLink(dir.path() + "/stuck.INFO"), "old-target");
  const std::string report = "talvik: could not make the link " + dir.path() + "/stuck.INFO";
  const size_t first = child.err.find(report);
  EXPECT_NE(first, std::string::npos) << child.err;
  EXPECT_EQ(child.err.find(report, first + 1), std::string::npos) << child.err;
  EXPECT_EQ(RegularFiles(dir.path(), ".log.INFO.").size(), 2u);
}

// Another user's link in a sticky directory: the process may not replace
// it, and must neither take it for its own nor stay silent.
TALVIK_CHILD_MAIN(foreign_link) {
  const std::string dir = Env("LOG_TEST_DIR");
  if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
    return 2;
  FLAGS_log_dir = dir;
  talvik::InitTalvikLogging("victim");
  LOG(INFO) << "mine";
  printf("%s\n", talvik::GetLogFilePath(talvik::INFO).c_str());
  talvik::ShutdownTalvikLogging();
  return 0;
}

TEST(LogLinkTest, AnotherUsersLinkInAStickyDirectoryIsReportedAndLeftAlone) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to own a link that an unprivileged child cannot replace";
  ScopedTempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
  ASSERT_EQ(symlink("planted", (dir.path() + "/victim.INFO").c_str()), 0);
  const talvik_test::ChildResult child = RunChild("foreign_link", {"LOG_TEST_DIR=" + dir.path()});
  ASSERT_EQ(child.ExitCode(), 0) << child.err;
  EXPECT_EQ(ReadLink(dir.path() + "/victim.INFO"), "planted");
  EXPECT_NE(child.err.find("talvik: could not make the link " + dir.path() + "/victim.INFO"),
            std::string::npos)
      << child.err;
  const std::vector<std::string> files = RegularFiles(dir.path(), ".log.INFO.");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(child.out, dir.path() + "/" + files[0] + "\n");
  EXPECT_EQ(Texts(dir.path() + "/" + files[0]), std::vector<std::string>{"mine"});
}

} // namespace
