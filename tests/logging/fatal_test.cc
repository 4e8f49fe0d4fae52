// The fatal path: crash record, copy, flush, banner and the failure function.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_util.h"
#include "talvik/logging.h"

namespace {

using talvik_test::ListDir;
using talvik_test::ReadFile;
using talvik_test::RunChild;
using talvik_test::ScopedTempDir;

// LOG_TEST_DIR must be set, since a std::string cannot be made from null. The children that call
// this are started with it.
std::string Dir() { return getenv("LOG_TEST_DIR"); }

// Writes straight to descriptor 2 without buffering, so the markers keep their place among the log
// lines and are not lost at _exit. No test here expects the code 99.
void WriteErr(const char *text) {
  if (write(2, text, strlen(text)) < 0)
    _exit(99);
}

TEST(FatalTest, DefaultFailureFunctionAbortsAfterBanner) {
  EXPECT_EXIT(LOG(FATAL) << "boom", testing::KilledBySignal(SIGABRT),
              "F[0-9]{4} [^\n]*fatal_test.cc:[0-9]+\\] boom\n\\*\\*\\* Check failure stack trace: "
              "\\*\\*\\*\n");
}

std::atomic<int> fail_calls{0};
void ReturningFailureFunction() {
  ++fail_calls;
  WriteErr("failure function called\n");
}

// The pattern ends right after the function's line, so a second call or any later output would
// fail the match. The function is installed inside the death test's child process and does not
// affect other tests.
TEST(FatalTest, FailureFunctionRunsOnceAndAbortsWhenItReturns) {
  EXPECT_EXIT(
      {
        talvik::InstallFailureFunction(&ReturningFailureFunction);
        LOG(FATAL) << "once";
      },
      testing::KilledBySignal(SIGABRT),
      "\\] once\n\\*\\*\\* Check failure stack trace: \\*\\*\\*\nfailure function called\n$");
}

void ExitingFailureFunction() {
  WriteErr("<fail>\n");
  _exit(7);
}

// The exit code tells how far the child came: 2 if the setting did not take, 3 if LOG(FATAL)
// returned, 7 if the failure function ran at the end as it should.
TALVIK_CHILD_MAIN(exit_on_dfatal_off) {
  talvik::InstallFailureFunction(&ExitingFailureFunction);
  talvik::base::internal::SetExitOnDFatal(false);
  if (talvik::base::internal::GetExitOnDFatal())
    return 2;
  // Built directly with severity FATAL, not through LOG(FATAL), so with the setting off it is
  // written like any other message and the next statement runs.
  talvik::LogMessage(__FILE__, __LINE__, talvik::FATAL).stream() << "delivered and survived";
  WriteErr("<still running>\n");
  LOG(FATAL) << "fatal class still fails";
  return 3;
}

TEST(FatalTest, ExitOnDFatalOffDeliversPlainFatalAndContinues) {
  const talvik_test::ChildResult child = RunChild("exit_on_dfatal_off");
  EXPECT_EQ(child.ExitCode(), 7) << child.err;
  EXPECT_THAT(child.err, testing::HasSubstr("] delivered and survived\n<still running>\n"));
  // Nothing stands between the message and <fail>, so LOG(FATAL) prints no banner either while the
  // setting is off.
  EXPECT_THAT(child.err, testing::EndsWith("] fatal class still fails\n<fail>\n"));
  // No banner: the plain FATAL message did not take the fatal path.
  EXPECT_THAT(child.err, testing::Not(testing::HasSubstr("Check failure stack trace")));
}

TALVIK_CHILD_MAIN(fatal_below_minloglevel) {
  talvik::InstallFailureFunction(&ExitingFailureFunction);
  // One above FATAL (3), so even a fatal message is below the limit.
  FLAGS_minloglevel = 4;
  LOG(FATAL) << "never written";
  return 3;
}

TEST(FatalTest, FatalClassBelowMinLogLevelWritesNothingAndStillFails) {
  const talvik_test::ChildResult child = RunChild("fatal_below_minloglevel");
  EXPECT_EQ(child.ExitCode(), 7);
  EXPECT_EQ(child.err, "<fail>\n");
}

// The markers let the test cut the copy out of standard error. _exit writes out no buffers, so the
// log files are flushed first.
void ReprintingFailureFunction() {
  WriteErr("<reprint>");
  talvik::ReprintFatalMessage();
  WriteErr("</reprint>\n");
  talvik::FlushLogFiles(talvik::INFO);
  _exit(5);
}

TALVIK_CHILD_MAIN(reprint) {
  FLAGS_log_dir = Dir();
  talvik::InitTalvikLogging("reprint");
  talvik::ReprintFatalMessage(); // nothing yet
  talvik::InstallFailureFunction(&ReprintingFailureFunction);
  LOG(FATAL) << std::string(300, 'z');
  return 3;
}

// Checks the copy on standard error first, then uses it as the text to look for in the four log
// files.
TEST(FatalTest, ReprintWritesFirst255CharactersToStderrAndLowerLogs) {
  ScopedTempDir dir;
  const talvik_test::ChildResult child = RunChild("reprint", {"LOG_TEST_DIR=" + dir.path()});
  ASSERT_EQ(child.ExitCode(), 5) << child.err;
  const size_t open = child.err.find("<reprint>");
  const size_t close = child.err.find("</reprint>");
  ASSERT_NE(open, std::string::npos);
  ASSERT_NE(close, std::string::npos);
  // 9 is the length of "<reprint>", so the copy starts right after the marker.
  const std::string copy = child.err.substr(open + 9, close - open - 9);
  // The 255 characters include the line's prefix, so fewer than 255 of the 300 z's are left and
  // the newline is cut off.
  EXPECT_EQ(copy.size(), 255u);
  EXPECT_TRUE(std::regex_match(copy, std::regex("F\\d{4} [^\\]]*\\] z+"))) << copy;
  // The copy goes to the ERROR, WARNING and INFO logs, not the FATAL one.
  for (const char *severity : {"ERROR", "WARNING", "INFO", "FATAL"}) {
    const std::string log = ReadFile(dir.path() + "/reprint." + severity);
    const size_t full = log.find(std::string(300, 'z') + "\n");
    ASSERT_NE(full, std::string::npos) << severity;
    // The copy is also the beginning of the original line. The search therefore starts 301
    // characters on, past the 300 z's and their newline, where only a reprint can match.
    const bool reprinted = log.find(copy, full + 301) != std::string::npos;
    EXPECT_EQ(reprinted, std::string(severity) != "FATAL") << severity;
  }
}

TALVIK_CHILD_MAIN(reprint_before_init) {
  talvik::InstallFailureFunction(&ReprintingFailureFunction);
  LOG(FATAL) << "fatal before init";
  return 3;
}

// Before initialisation the reprint goes to standard error only: no file,
// in particular none named after an unknown program.
TEST(FatalTest, ReprintBeforeInitialisationWritesNoFile) {
  // Every directory variable points at the same place, so a file opened through any of them would
  // show in the listing.
  ScopedTempDir dir;
  const talvik_test::ChildResult child =
      RunChild("reprint_before_init", {"TREL_log_dir=" + dir.path(), "TEST_TMPDIR=" + dir.path(),
                                       "TMPDIR=" + dir.path(), "TMP=" + dir.path()});
  ASSERT_EQ(child.ExitCode(), 5) << child.err;
  EXPECT_TRUE(std::regex_search(child.err, std::regex("<reprint>F\\d{4} [^\\]]*\\] fatal before "
                                                      "init\n</reprint>\n$")))
      << child.err;
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>());
}

// Runs inside the failing process, the only moment at which it can be seen what was already
// written. It reports on standard output because standard error is redirected to a file, and
// flushes by hand because _exit does not.
void CheckFilesFailureFunction() {
  // By now the message must be in every log file and the banner on stderr.
  int found = 0;
  for (const char *severity : {"INFO", "WARNING", "ERROR", "FATAL"}) {
    const std::string log = ReadFile(Dir() + "/flushed." + severity);
    if (log.find("] flushed before banner\n") != std::string::npos)
      ++found;
  }
  const std::string err = ReadFile(Dir() + "/stderr");
  const bool banner = err.find("*** Check failure stack trace: ***\n") != std::string::npos;
  printf("files=%d banner=%d\n", found, banner);
  fflush(stdout);
  _exit(6);
}

TALVIK_CHILD_MAIN(fatal_flushes_files) {
  FLAGS_log_dir = Dir();
  // With an hour between timed flushes, the message can reach the files this soon only if the
  // fatal path flushes them.
  FLAGS_logbufsecs = 3600;
  // Redirected before anything is logged, so that the failure function can read the banner back
  // from the file.
  if (freopen((Dir() + "/stderr").c_str(), "w", stderr) == nullptr)
    return 2;
  talvik::InitTalvikLogging("flushed");
  LOG(INFO) << "opens and flushes the INFO file";
  talvik::InstallFailureFunction(&CheckFilesFailureFunction);
  LOG(FATAL) << "flushed before banner";
  return 3;
}

TEST(FatalTest, MessageIsInEveryLogFileBeforeTheFailureFunction) {
  ScopedTempDir dir;
  const talvik_test::ChildResult child =
      RunChild("fatal_flushes_files", {"LOG_TEST_DIR=" + dir.path()});
  EXPECT_EQ(child.ExitCode(), 6) << child.err;
  EXPECT_EQ(child.out, "files=4 banner=1\n");
}

TALVIK_CHILD_MAIN(fatal_with_idle_destination) {
  // A destination made by a setter before initialisation, never written.
  talvik::SetLogDestination(talvik::INFO, (Dir() + "/idle_").c_str());
  talvik::InstallFailureFunction(&ExitingFailureFunction);
  LOG(FATAL) << "before init";
  return 3;
}

// The destination's base name lies in the listed directory, so a file opened by the flush would be
// found there.
TEST(FatalTest, FatalFlushOpensNoFileForAnIdleDestination) {
  ScopedTempDir dir;
  const talvik_test::ChildResult child =
      RunChild("fatal_with_idle_destination", {"LOG_TEST_DIR=" + dir.path()});
  EXPECT_EQ(child.ExitCode(), 7);
  EXPECT_TRUE(ListDir(dir.path()).empty());
}

std::atomic<int> concurrent_fail_calls{0};
void FirstFailureReprintsAndExits() {
  // The atomic increment returns 0 to one thread only, and that one ends the process with code 4.
  if (concurrent_fail_calls++ == 0) {
    usleep(200 * 1000); // let the other threads pile in
    WriteErr("<reprint>");
    talvik::ReprintFatalMessage();
    WriteErr("</reprint>\n");
    _exit(4);
  }
  // Later callers must not return, since the process aborts when a failure function does, which
  // could come before the first thread's _exit.
  for (;;)
    pause();
}

TALVIK_CHILD_MAIN(concurrent_fatal) {
  talvik::InstallFailureFunction(&FirstFailureReprintsAndExits);
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &go] {
      // The threads spin until all eight exist, so that their messages start as close together as
      // possible.
      while (!go) {
      }
      // Each thread has its own letter and length, for example 103 times 'd' for thread 3, so a
      // mixture of two messages can be recognised.
      LOG(FATAL) << "thread " << t << " " << std::string(100 + t, 'a' + t) << " end";
    });
  }
  go = true;
  for (std::thread &t : threads)
    t.join();
  return 3;
}

// How many messages get out before the process ends depends on timing, so at least one whole line
// is required and each one found is checked against its thread's number.
TEST(FatalTest, ConcurrentFatalMessagesStayWholeAndTheProcessEndsOnce) {
  const talvik_test::ChildResult child = RunChild("concurrent_fatal");
  EXPECT_EQ(child.ExitCode(), 4) << child.err;
  std::smatch m;
  const std::regex line("F\\d{4} [^\\]]*\\] thread (\\d) ([a-h]+) end\n");
  int whole = 0;
  for (std::sregex_iterator it(child.err.begin(), child.err.end(), line), end; it != end; ++it) {
    const int t = std::stoi((*it)[1]);
    EXPECT_EQ((*it)[2].str(), std::string(100 + t, static_cast<char>('a' + t)));
    ++whole;
  }
  EXPECT_GE(whole, 1);
  // The reprint is the start of exactly one of the messages, uncorrupted.
  const size_t open = child.err.find("<reprint>");
  const size_t close = child.err.find("</reprint>");
  ASSERT_NE(open, std::string::npos);
  const std::string copy = child.err.substr(open + 9, close - open - 9);
  // These messages are shorter than the 255 characters kept, so the copy must hold the entire line
  // with its newline.
  EXPECT_TRUE(std::regex_match(copy, std::regex("F\\d{4} [^\\]]*\\] thread \\d [a-h]+ end\n")))
      << copy;
}

} // namespace
