// Log files over their life: the link replaced without a gap, reopening on
// request and after an external rename or removal, GetLogFilePath, the
// creation of a missing log directory, and links that cannot be replaced.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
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
using lifecycle_test::MessageLines;
using lifecycle_test::RegularFiles;
using talvik_test::ReadFile;
using talvik_test::RunChild;
using talvik_test::ScopedTempDir;

// Keeps what follows the first "] " of each message line, which drops the time, thread and source
// position that differ from run to run. Each line must have been logged with its prefix.
std::vector<std::string> Texts(const std::string &path) {
  std::vector<std::string> texts;
  for (const std::string &line : MessageLines(path))
    texts.push_back(line.substr(line.find("] ") + 2));
  return texts;
}

// Gives the link's target as stored, without following it, or an empty string if the path is no
// readable link. readlink adds no terminating zero, so the string is built from the returned
// length.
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
  // The first message makes the file and its link. It must come before the reader starts, or the
  // reader would count the time before the link existed as a gap.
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
        // ENOENT alone means that the link or the file it names was missing. An open that fails
        // for another reason goes into neither count.
        missing.fetch_add(1);
      }
    }
  });
  while (opens.load() < 100)
    usleep(100);
  // One reopen request and one message per pass: the new file is there once the message has been
  // written, so every file ends up with one message.
  for (int rotation = 1; rotation <= 50; ++rotation) {
    talvik::ReopenLogFiles();
    LOG(INFO) << "rotation " << rotation;
    // Leaves the reader time to open the link between two replacements, so the opens are spread
    // over all 50 of them.
    usleep(2000);
  }
  // The reader loops until it sees this flag, so it has to be set before the join.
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
  // Starting at -1 keeps a count that was not read from passing for the expected zero.
  long opens = 0, missing = -1;
  ASSERT_EQ(sscanf(child.out.c_str(), "%ld %ld", &opens, &missing), 2) << child.out;
  EXPECT_EQ(missing, 0) << "over " << opens << " opens";
  EXPECT_GT(opens, 100);
  const std::vector<std::string> files = RegularFiles(dir.path(), ".log.INFO.");
  // One file from "rotation 0" and one from each of the 50 reopens.
  EXPECT_EQ(files.size(), 51u);
  // The link holds a bare file name, so the directory is put before it. The file it names has the
  // last message alone, which shows that the link followed the final rotation.
  EXPECT_EQ(Texts(dir.path() + "/" + ReadLink(dir.path() + "/linked.INFO")),
            std::vector<std::string>{"rotation 50"});
  // No temporary link is left behind.
  for (const std::string &name : talvik_test::ListDir(dir.path()))
    EXPECT_EQ(name.find(".tmp."), std::string::npos) << name;
}

// Runs as a signal handler, so ReopenLogFiles has to stay limited to what is allowed there: no
// locks, no allocation, no stdio.
void OnHangup(int) { talvik::ReopenLogFiles(); }

// Each step moves the current file out of the way, then logs one message:
// a SIGHUP that asks for a reopen, a rename and a removal found by the
// once-a-second check. The paths that GetLogFilePath gave are printed.
TALVIK_CHILD_MAIN(reopen) {
  const std::string dir = Env("LOG_TEST_DIR");
  FLAGS_log_dir = dir;
  FLAGS_logbufsecs = 0;
  talvik::InitTalvikLogging("reopen");
  signal(SIGHUP, OnHangup);
  LOG(INFO) << "before any rotation";
  // Read after the first message, since there is no path before a file is open.
  std::string path = talvik::GetLogFilePath(talvik::INFO);
  // A rename does not touch the open descriptor: without a reopen the next message would still
  // land in rotated.1.
  if (rename(path.c_str(), (dir + "/rotated.1").c_str()) != 0)
    return 2;
  // raise returns after the handler has run, so the request is in place before the next message is
  // logged.
  raise(SIGHUP);
  LOG(INFO) << "after the hangup";
  path = talvik::GetLogFilePath(talvik::INFO);
  printf("%s\n", path.c_str());
  if (rename(path.c_str(), (dir + "/rotated.2").c_str()) != 0)
    return 3;
  // Longer than the one second between checks, so the next message is due to look at the path
  // again and finds the file gone.
  sleep(2);
  LOG(INFO) << "after the rename";
  path = talvik::GetLogFilePath(talvik::INFO);
  printf("%s\n", path.c_str());
  if (unlink(path.c_str()) != 0)
    return 4;
  sleep(2);
  LOG(INFO) << "after the removal";
  printf("%s\n", talvik::GetLogFilePath(talvik::INFO).c_str());
  talvik::ShutdownTalvikLogging();
  return 0;
}

TEST(ReopenTest, HangupRenameAndRemovalEachLeadToANewFile) {
  ScopedTempDir dir;
  const talvik_test::ChildResult child = RunChild("reopen", {"LOG_TEST_DIR=" + dir.path()});
  // The child's exit code tells the failed step: 2 and 3 for the renames, 4 for the removal.
  ASSERT_EQ(child.ExitCode(), 0) << child.err;
  // Exactly one message in each renamed file shows both that nothing was lost and that the
  // following message went elsewhere.
  EXPECT_EQ(Texts(dir.path() + "/rotated.1"), std::vector<std::string>{"before any rotation"});
  EXPECT_EQ(Texts(dir.path() + "/rotated.2"), std::vector<std::string>{"after the hangup"});
  std::vector<std::string> paths;
  std::istringstream out(child.out);
  for (std::string line; std::getline(out, line);)
    paths.push_back(line);
  ASSERT_EQ(paths.size(), 3u) << child.out;
  EXPECT_NE(paths[0], paths[1]);
  EXPECT_NE(paths[1], paths[2]);
  EXPECT_EQ(Texts(paths[2]), std::vector<std::string>{"after the removal"});
  // The file removed held "after the rename"; it is gone with it. What is
  // left: the two renamed files and the last one.
  EXPECT_EQ(RegularFiles(dir.path(), ".log.INFO.").size(), 1u);
}

// A logger without a file behind it; installing it for INFO must make that severity's path empty.
class NullLogger : public talvik::base::Logger {
public:
  void Write(bool, time_t, const char *, int) override {}
  void Flush() override {}
  uint32_t LogSize() override { return 0; }
};

TALVIK_CHILD_MAIN(log_file_paths) {
  FLAGS_log_dir = Env("LOG_TEST_DIR");
  talvik::InitTalvikLogging("paths");
  const bool empty_before = talvik::GetLogFilePath(talvik::INFO).empty();
  LOG(WARNING) << "w";
  // One WARNING message opens the WARNING and INFO files but no ERROR file. The last two calls
  // pass values just outside the range of severities and expect an empty string.
  printf("%d|%s|%s|%s|%s|%s", empty_before ? 1 : 0, talvik::GetLogFilePath(talvik::INFO).c_str(),
         talvik::GetLogFilePath(talvik::WARNING).c_str(),
         talvik::GetLogFilePath(talvik::ERROR).c_str(), talvik::GetLogFilePath(-1).c_str(),
         talvik::GetLogFilePath(talvik::NUM_SEVERITIES).c_str());
  NullLogger logger;
  talvik::base::SetLogger(talvik::INFO, &logger);
  printf("|%s\n", talvik::GetLogFilePath(talvik::INFO).c_str());
  return 0;
}

TEST(GetLogFilePathTest, NamesTheOpenFileOfEachSeverityOrNothing) {
  ScopedTempDir dir;
  const talvik_test::ChildResult child = RunChild("log_file_paths", {"LOG_TEST_DIR=" + dir.path()});
  ASSERT_EQ(child.ExitCode(), 0) << child.err;
  const std::vector<std::string> info = RegularFiles(dir.path(), ".log.INFO.");
  const std::vector<std::string> warning = RegularFiles(dir.path(), ".log.WARNING.");
  ASSERT_EQ(info.size(), 1u);
  ASSERT_EQ(warning.size(), 1u);
  EXPECT_EQ(child.out,
            "1|" + dir.path() + "/" + info[0] + "|" + dir.path() + "/" + warning[0] + "||||\n");
}

TALVIK_CHILD_MAIN(create_log_dir) {
  // Three levels that do not exist yet, so making the last one requires making its parents too.
  FLAGS_log_dir = Env("LOG_TEST_DIR") + "/a/b/c";
  FLAGS_create_log_dir = Env("CREATE") == "1";
  // Set in the child before any directory is made, so the expected mode does not depend on the
  // umask of whoever runs the tests.
  umask(027);
  talvik::InitTalvikLogging("made");
  LOG(INFO) << "into a new directory";
  talvik::ShutdownTalvikLogging();
  return 0;
}

TEST(CreateLogDirTest, MakesTheDirectoryAndItsParentsOnlyWhenAsked) {
  for (const bool create : {true, false}) {
    ScopedTempDir dir;
    const talvik_test::ChildResult child =
        RunChild("create_log_dir",
                 {"LOG_TEST_DIR=" + dir.path(), std::string("CREATE=") + (create ? "1" : "0")});
    ASSERT_EQ(child.ExitCode(), 0) << child.err;
    const std::string made = dir.path() + "/a/b/c";
    struct stat st;
    if (!create) {
      // If the topmost directory is missing, nothing below it can exist, so this one check covers
      // all three levels.
      EXPECT_NE(stat((dir.path() + "/a").c_str(), &st), 0);
      EXPECT_NE(child.err.find("COULD NOT CREATE A LOGGINGFILE"), std::string::npos);
      continue;
    }
    for (const std::string &path : {dir.path() + "/a", dir.path() + "/a/b", made}) {
      ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
      EXPECT_EQ(st.st_mode & 07777, 0750u) << path; // 0755 less the umask 027
    }
    const std::vector<std::string> files = RegularFiles(made, ".log.INFO.");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(Texts(made + "/" + files[0]), std::vector<std::string>{"into a new directory"});
  }
}

// The link's temporary name is taken by a directory, so no new link can be
// made: the old link must stay, and the failure be reported once.
TALVIK_CHILD_MAIN(link_cannot_be_made) {
  const std::string dir = Env("LOG_TEST_DIR");
  FLAGS_log_dir = dir;
  talvik::InitTalvikLogging("stuck");
  // Both obstacles must be in place before the first message, which is what makes the link. The
  // temporary name ends in the process id, so the directory has to be made here in the child,
  // where that id is known.
  if (symlink("old-target", (dir + "/stuck.INFO").c_str()) != 0 ||
      mkdir((dir + "/.stuck.INFO.tmp." + std::to_string(getpid())).c_str(), 0755) != 0) {
    return 2;
  }
  LOG(INFO) << "one";
  // Leads to a second file and so to a second failing attempt at the link; without it "reported
  // once" would prove nothing.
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
  // Searching again from one past the first hit finds a second report anywhere after it.
  EXPECT_EQ(child.err.find(report, first + 1), std::string::npos) << child.err;
  // Both messages got their files: a link that fails does not stop the logging.
  EXPECT_EQ(RegularFiles(dir.path(), ".log.INFO.").size(), 2u);
}

// Another user's link in a sticky directory: the process may not replace
// it, and must neither take it for its own nor stay silent.
TALVIK_CHILD_MAIN(foreign_link) {
  const std::string dir = Env("LOG_TEST_DIR");
  // The group goes first, because a process that has given up root may no longer change it.
  // Setting the real, effective and saved ids together leaves no way back to root.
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
  // Everyone may create files here, but the sticky bit lets an entry be renamed over or removed
  // just by its owner, the directory's owner or root. The child is none of these for the link made
  // below.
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
  // GetLogFilePath still names the child's own file, although no link leads to it.
  EXPECT_EQ(child.out, dir.path() + "/" + files[0] + "\n");
  EXPECT_EQ(Texts(dir.path() + "/" + files[0]), std::vector<std::string>{"mine"});
}

} // namespace
