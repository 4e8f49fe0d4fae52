// The candidate directories for log files, and the making of a configured
// one that is missing. Each case runs in a child with its own environment.

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>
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

// The results go to standard output as two lines, candidates first and existing temporary
// directories second. Brackets around each name make trailing slashes and the borders between
// names visible to the exact comparison in the parent.
TALVIK_CHILD_MAIN(logging_directories) {
  for (const std::string &d : talvik::GetLoggingDirectories())
    printf("[%s]", d.c_str());
  printf("\n");
  std::vector<std::string> existing;
  talvik::GetExistingTempDirectories(&existing);
  for (const std::string &d : existing)
    printf("[%s]", d.c_str());
  printf("\n");
  return 0;
}

// In all three fields "@" stands for the scratch directory, whose path is not known until the test
// runs.
struct DirectoriesCase {
  // Entries have the form NAME=value and hold at most one "@", since the test replaces just the
  // first one in each.
  std::vector<std::string> env;
  std::string listed;
  std::string existing;
};

class LoggingDirectoriesTest : public testing::TestWithParam<DirectoriesCase> {};

TEST_P(LoggingDirectoriesTest, ListsCandidatesUpToFirstDirectory) {
  ScopedTempDir dir;
  // These names carry no value and come before the case's own entries. The row with an empty list
  // expects just /tmp/ and ./, so settings of the machine running the tests must not show through.
  std::vector<std::string> env = {"TREL_log_dir", "TALVIK_LOG_DIR", "TEST_TMPDIR", "TMPDIR", "TMP"};
  // The entry is taken by value because the parameter is const and the replacement edits the text.
  for (std::string entry : GetParam().env) {
    const size_t at = entry.find("@");
    if (at != std::string::npos)
      entry.replace(at, 1, dir.path());
    env.push_back(entry);
  }
  // The file is made for every case, though just one row points TMPDIR at it.
  talvik_test::WriteFile(dir.path() + "/plainfile", "x");
  const talvik_test::ChildResult child = RunChild("logging_directories", env);
  ASSERT_EQ(child.ExitCode(), 0) << child.err;
  std::string expected = GetParam().listed + "\n" + GetParam().existing + "\n";
  size_t at;
  // Unlike an environment entry, the expected output can hold several "@": the row with "TMPDIR=@"
  // becomes "[@/][./]" and "[@/]", two replacements.
  while ((at = expected.find("@")) != std::string::npos)
    expected.replace(at, 1, dir.path());
  EXPECT_EQ(child.out, expected);
}

// A configured log directory is listed alone and without an added slash. Otherwise the variables
// are tried in turn, then /tmp/, up to the first existing directory, and "./" closes the list.
// With TEST_TMPDIR=@/missing and TMPDIR=@ the missing one is listed, the search stops at "@/", and
// /tmp/ does not appear. The rows need a /tmp on the machine.
INSTANTIATE_TEST_SUITE_P(
    Environments, LoggingDirectoriesTest,
    testing::Values(
        DirectoriesCase{{"TREL_log_dir=/var/log/app"}, "[/var/log/app]", "[/tmp/]"},
        DirectoriesCase{{"TMPDIR=@"}, "[@/][./]", "[@/]"},
        DirectoriesCase{
            {"TREL_log_dir=", "TEST_TMPDIR=@/missing", "TMPDIR=@"}, "[@/missing/][@/][./]", "[@/]"},
        // A regular file does not stop the search, and with its "/" it does not exist.
        DirectoriesCase{{"TMPDIR=@/plainfile", "TMP=@"}, "[@/plainfile/][@/][./]", "[@/]"},
        DirectoriesCase{{"TMPDIR=@/missing"}, "[@/missing/][/tmp/][./]", "[/tmp/]"},
        DirectoriesCase{{}, "[/tmp/][./]", "[/tmp/]"},
        // An empty variable names no directory.
        DirectoriesCase{{"TMPDIR="}, "[/tmp/][./]", "[/tmp/]"}));
TALVIK_CHILD_MAIN(create_log_dir) {
  // Three levels are missing below the scratch directory, so making the last one requires making
  // its parents too.
  FLAGS_log_dir = Env("LOG_TEST_DIR") + "/a/b/c";
  FLAGS_create_log_dir = Env("CREATE") == "1";
  // A fixed mask makes the permissions the parent checks independent of the mask the tests were
  // started with.
  umask(027);
  talvik::InitTalvikLogging("made");
  LOG(INFO) << "into a new directory";
  talvik::ShutdownTalvikLogging();
  return 0;
}

TEST(CreateLogDirTest, MakesTheDirectoryAndItsParentsOnlyWhenAsked) {
  for (const bool create : {true, false}) {
    // A new directory for each round keeps what the first round made from being found in the
    // second.
    ScopedTempDir dir;
    const talvik_test::ChildResult child =
        RunChild("create_log_dir",
                 {"LOG_TEST_DIR=" + dir.path(), std::string("CREATE=") + (create ? "1" : "0")});
    ASSERT_EQ(child.ExitCode(), 0) << child.err;
    const std::string made = dir.path() + "/a/b/c";
    struct stat st;
    if (!create) {
      // Checking the topmost level is enough: without "a" nothing can exist below it. The child
      // still exits with 0, so a log file that cannot be created does not end the program.
      EXPECT_NE(stat((dir.path() + "/a").c_str(), &st), 0);
      EXPECT_NE(child.err.find("COULD NOT CREATE A LOGGINGFILE"), std::string::npos);
      continue;
    }
    for (const std::string &path : {dir.path() + "/a", dir.path() + "/a/b", made}) {
      ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
      // The mask drops the file type and keeps the permission bits together with setuid, setgid
      // and sticky.
      EXPECT_EQ(st.st_mode & 07777, 0750u) << path; // 0755 less the umask 027
    }
    const std::vector<std::string> files = RegularFiles(made, ".log.INFO.");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(Texts(made + "/" + files[0]), std::vector<std::string>{"into a new directory"});
  }
}

} // namespace
