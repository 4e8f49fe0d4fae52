// Compression of closed log files: what was closed becomes a .gz with the
// same lines, and a process killed at any moment of a compression leaves
// the original or the finished .gz (never neither); the next cleanup
// removes the partial output.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "logging/lifecycle_util.h"
#include "support/test_util.h"
#include "talvik/logging.h"

namespace {

using lifecycle_test::Env;
using lifecycle_test::RegularFiles;
using talvik_test::ListDir;
using talvik_test::RunChild;
using talvik_test::ScopedTempDir;

bool Exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Output of a shell command, and whether it exited 0.
bool RunCommand(const std::string &command, std::string *out) {
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr)
    return false;
  char buffer[65536];
  size_t n;
  out->clear();
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
    out->append(buffer, n);
  return pclose(pipe) == 0;
}

// Logs numbered lines until `rotations` files were closed, printing each
// closed path; then either waits for their compression or kills itself.
TALVIK_CHILD_MAIN(compress_rotated) {
  FLAGS_log_dir = Env("LOG_TEST_DIR");
  FLAGS_max_log_size = 1;
  FLAGS_compress_rotated_logs = true;
  FLAGS_logfile_mode = 0640;
  talvik::InitTalvikLogging("squeeze");
  const int rotations = atoi(Env("ROTATIONS").c_str());
  const std::string filler(180, 'z');
  std::vector<std::string> closed;
  std::string current;
  for (int i = 0; static_cast<int>(closed.size()) < rotations; ++i) {
    LOG(INFO) << "line " << i << " " << filler;
    const std::string path = talvik::GetLogFilePath(talvik::INFO);
    if (!current.empty() && path != current) {
      closed.push_back(current);
      printf("%s\n", current.c_str());
      fflush(stdout);
    }
    current = path;
  }
  const int kill_after_us = atoi(Env("KILL_AFTER_US").c_str());
  if (kill_after_us >= 0) {
    usleep(static_cast<useconds_t>(kill_after_us));
    raise(SIGKILL);
  }
  for (int waited = 0; waited < 3000; ++waited) {
    bool all = true;
    for (const std::string &path : closed)
      all = all && Exists(path + ".gz") && !Exists(path);
    if (all)
      break;
    usleep(10000);
  }
  talvik::FlushLogFiles(talvik::INFO);
  printf("current %s\n", current.c_str());
  return 0;
}

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

TEST(CompressionTest, ClosedFilesBecomeGzipWithTheSameLines) {
  ScopedTempDir dir;
  const talvik_test::ChildResult child = RunChild(
      "compress_rotated", {"LOG_TEST_DIR=" + dir.path(), "ROTATIONS=3", "KILL_AFTER_US=-1"});
  ASSERT_EQ(child.ExitCode(), 0) << child.err;
  if (child.err.find("has no zlib") != std::string::npos)
    GTEST_SKIP() << "this build has no zlib";
  std::vector<std::string> out = Lines(child.out);
  ASSERT_EQ(out.size(), 4u) << child.out;
  const std::string current = out.back().substr(strlen("current "));
  out.pop_back();

  std::vector<std::string> texts;
  for (const std::string &path : out) {
    EXPECT_FALSE(Exists(path)) << path;
    struct stat st;
    ASSERT_EQ(stat((path + ".gz").c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 0777, 0640u & ~0022u & 0777u) << path;
    std::string plain;
    ASSERT_TRUE(RunCommand("gzip -dc '" + path + ".gz'", &plain)) << path;
    EXPECT_EQ(plain.compare(0, 21, "Log file created at: "), 0);
    const std::vector<std::string> lines = Lines(plain);
    texts.insert(texts.end(), lines.begin() + 3, lines.end());
  }
  const std::vector<std::string> last = lifecycle_test::MessageLines(current);
  texts.insert(texts.end(), last.begin(), last.end());
  for (size_t i = 0; i < texts.size(); ++i)
    ASSERT_NE(texts[i].find("] line " + std::to_string(i) + " "), std::string::npos) << i;
  EXPECT_GT(texts.size(), 12000u); // three files of 1 MiB and the current one
  for (const std::string &name : ListDir(dir.path()))
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

TALVIK_CHILD_MAIN(tidy_after_crash) {
  FLAGS_log_dir = Env("LOG_TEST_DIR");
  FLAGS_max_log_files = 1000;
  talvik::InitTalvikLogging("squeeze");
  LOG(INFO) << "after the crashes";
  talvik::ShutdownTalvikLogging();
  return 0;
}

TEST(CompressionTest, AKillAtAnyMomentLeavesTheOriginalOrTheFinishedGzip) {
  ScopedTempDir dir;
  std::mt19937 random(12345);
  int original = 0, partial = 0, finished = 0, both = 0;
  for (int run = 0; run < 30; ++run) {
    const int delay = static_cast<int>(random() % 40000);
    const talvik_test::ChildResult child =
        RunChild("compress_rotated", {"LOG_TEST_DIR=" + dir.path(), "ROTATIONS=2",
                                      "KILL_AFTER_US=" + std::to_string(delay)});
    if (child.err.find("has no zlib") != std::string::npos)
      GTEST_SKIP() << "this build has no zlib";
    ASSERT_TRUE(child.Signaled() && child.Signal() == SIGKILL) << child.err;
    const std::vector<std::string> closed = Lines(child.out);
    ASSERT_EQ(closed.size(), 2u) << child.out;
    for (const std::string &path : closed) {
      const bool plain = Exists(path), gz = Exists(path + ".gz"), tmp = Exists(path + ".gz.tmp");
      ASSERT_TRUE(plain || gz) << path << " and its compression are both gone";
      if (gz) {
        std::string ignored;
        EXPECT_TRUE(RunCommand("gzip -t '" + path + ".gz' 2>&1", &ignored)) << path;
      }
      if (plain && gz) {
        ++both;
      } else if (gz) {
        ++finished;
      } else if (tmp) {
        ++partial;
      } else {
        ++original;
      }
    }
  }
  printf("kept: original %d, original with partial %d, finished %d, both %d\n", original, partial,
         finished, both);
  const talvik_test::ChildResult tidy =
      RunChild("tidy_after_crash", {"LOG_TEST_DIR=" + dir.path()});
  ASSERT_EQ(tidy.ExitCode(), 0) << tidy.err;
  for (const std::string &name : ListDir(dir.path()))
    EXPECT_EQ(name.find(".gz.tmp"), std::string::npos) << name;
}

// Logs until the INFO file changes; returns the closed file's path.
std::string LogUntilRotation(const char *what) {
  const std::string filler(180, 'f');
  const std::string first = talvik::GetLogFilePath(talvik::INFO);
  for (int i = 0; talvik::GetLogFilePath(talvik::INFO) == first || first.empty(); ++i) {
    LOG(INFO) << what << " " << i << " " << filler;
    if (first.empty())
      return LogUntilRotation(what);
  }
  return first;
}

bool WaitFor(const std::string &path) {
  for (int waited = 0; waited < 2000; ++waited) {
    if (Exists(path))
      return true;
    usleep(10000);
  }
  return false;
}

// The maintenance thread does not survive a fork: a child that closes a
// file of its own must start a thread of its own, and must leave the
// parent's file (which its first write moves away from) uncompressed.
TALVIK_CHILD_MAIN(compress_after_fork) {
  FLAGS_log_dir = Env("LOG_TEST_DIR");
  FLAGS_max_log_size = 1;
  FLAGS_compress_rotated_logs = true;
  talvik::InitTalvikLogging("forked");
  const std::string parent_closed = LogUntilRotation("parent");
  if (!WaitFor(parent_closed + ".gz"))
    return 5; // the parent's own thread never compressed
  const std::string parent_current = talvik::GetLogFilePath(talvik::INFO);
  const pid_t pid = fork();
  if (pid == 0) {
    LOG(INFO) << "child's first line";
    const std::string child_closed = LogUntilRotation("child");
    if (child_closed == parent_current)
      _exit(8);
    if (!WaitFor(child_closed + ".gz"))
      _exit(6);
    _exit(Exists(parent_current) && !Exists(parent_current + ".gz") ? 0 : 7);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
    return 9;
  return WEXITSTATUS(status);
}

TEST(CompressionTest, AForkedChildCompressesWithAThreadOfItsOwn) {
  ScopedTempDir dir;
  // ThreadSanitizer refuses new threads after a multi-threaded fork unless told.
  std::string tsan = Env("TSAN_OPTIONS");
  tsan += std::string(tsan.empty() ? "" : ":") + "die_after_fork=0";
  const talvik_test::ChildResult child =
      RunChild("compress_after_fork", {"LOG_TEST_DIR=" + dir.path(), "TSAN_OPTIONS=" + tsan});
  if (child.err.find("has no zlib") != std::string::npos)
    GTEST_SKIP() << "this build has no zlib";
  // 5: no compression in the parent; 6: none in the child; 7: the parent's
  // file was compressed by the child; 8, 9: the scenario went wrong.
  EXPECT_EQ(child.ExitCode(), 0) << child.err;
}

// LOG(FATAL) while the maintenance thread has work does not wait for it.
TALVIK_CHILD_MAIN(fatal_while_compressing) {
  FLAGS_log_dir = Env("LOG_TEST_DIR");
  FLAGS_max_log_size = 1;
  FLAGS_max_log_files = 3;
  FLAGS_compress_rotated_logs = true;
  talvik::InitTalvikLogging("fatal");
  LogUntilRotation("busy");
  LogUntilRotation("busy");
  LOG(FATAL) << "the end";
  return 0;
}

TEST(CompressionTest, FatalDoesNotWaitForTheMaintenanceThread) {
  for (int run = 0; run < 10; ++run) {
    ScopedTempDir dir;
    const talvik_test::ChildResult child =
        RunChild("fatal_while_compressing", {"LOG_TEST_DIR=" + dir.path()}, 60);
    ASSERT_TRUE(child.Signaled()) << child.err;
    EXPECT_EQ(child.Signal(), SIGABRT);
    EXPECT_NE(child.err.find("the end"), std::string::npos);
  }
}

} // namespace
