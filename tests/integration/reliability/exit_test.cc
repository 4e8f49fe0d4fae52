// Logging at exit: detached threads keep logging while the main thread
// returns from main, so their messages meet the destruction of static
// objects. The library's locks, settings and names must outlive that: a
// message sent after a lock stopped working would run unserialised (caught
// here by a sink that sees two calls at once, by torn lines in the file, and
// by ThreadSanitizer), and one that reads a destroyed setting reads freed
// memory (the sanitizers). Repeated, because the window is short.

#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "integration/reliability/reliability_util.h"
#include "support/test_util.h"
#include "talvik/logging.h"

namespace {

using reliability::Env;

const int kThreads = 6;
// A ThreadSanitizer child takes about a second; it also sees the fault in
// every run it affects.
#if defined(__SANITIZE_THREAD__)
const int kRuns = 24;
#else
const int kRuns = 60;
#endif

// Sinks are called one at a time, under the library's log lock. A call
// that finds another in progress says so on standard output (write(2):
// stdio is being torn down meanwhile).
class OneAtATimeSink : public talvik::LogSink {
public:
  void Send(talvik::LogSeverity, const char *, const char *, int, const struct ::tm *, const char *,
            size_t) override {
    if (inside_.exchange(true)) {
      static const char kText[] = "overlapping sink calls\n";
      if (write(1, kText, sizeof(kText) - 1) < 0) {
      }
    }
    // Long enough for a second caller to arrive if nothing keeps it out.
    for (volatile int i = 0; i < 200; ++i) {
    }
    inside_.store(false);
  }

private:
  std::atomic<bool> inside_{false};
};

// Messages the detached threads have sent; static, as they outlive main's
// frame.
std::atomic<long> late_messages{0};

TALVIK_CHILD_MAIN(log_at_exit) {
  FLAGS_log_dir = Env("REL_DIR");
  talvik::InitTalvikLogging("exiting");
  // Never removed nor deleted: the threads use it until the process ends.
  talvik::AddLogSink(new OneAtATimeSink);
  for (int t = 0; t < kThreads; ++t) {
    std::thread([t] {
      for (long n = 0;; ++n) {
        LOG(INFO) << "late t" << t << " n" << n;
        late_messages.fetch_add(1);
      }
    }).detach();
  }
  // Under way, and the log file with its header written, before the exit.
  while (late_messages.load() < 100 * kThreads)
    usleep(100);
  // Returning runs exit(): static objects go while the threads log on.
  return 0;
}

// Each message reopens the log file, so that late messages keep naming new
// files from the user name, the host name and the directory while those
// are destroyed. A user name too long for the string's inline buffer lives
// on the heap, where the sanitizers see a read after its release.
TALVIK_CHILD_MAIN(open_at_exit) {
  FLAGS_log_dir = Env("REL_DIR");
  talvik::InitTalvikLogging("exiting");
  for (int t = 0; t < kThreads; ++t) {
    std::thread([t] {
      for (long n = 0;; ++n) {
        talvik::ReopenLogFiles();
        LOG(INFO) << "late t" << t << " n" << n;
        late_messages.fetch_add(1);
      }
    }).detach();
  }
  while (late_messages.load() < 20 * kThreads)
    usleep(100);
  return 0;
}

// What is wrong with one run's outcome; empty when nothing is.
std::string JudgeRun(const talvik_test::ChildResult &result, const std::string &dir) {
  if (!result.Exited() || result.ExitCode() != 0)
    return "status " + std::to_string(result.status) + ": " + result.err.substr(0, 4000);
  if (!result.out.empty()) {
    return std::to_string(reliability::CountOccurrences(result.out, "overlapping sink calls")) +
           " overlapping sink calls";
  }
  // Whole lines only, but for a last one cut by the end of the process.
  for (const std::string &name : reliability::RegularFiles(dir, ".log.INFO.")) {
    const std::string content = talvik_test::ReadFile(dir + "/" + name);
    size_t body = 0;
    if (!reliability::HasHeader(content, &body))
      return name + ": no header";
    bool unterminated;
    const std::vector<std::string> lines = reliability::SplitLines(content, body, &unterminated);
    for (size_t i = 0; i + (unterminated ? 1 : 0) < lines.size(); ++i) {
      std::string text;
      if (!reliability::ParseLogLine(lines[i], 'I', "exit_test.cc", &text))
        return name + ": torn line: " + lines[i];
    }
  }
  return "";
}

TEST(ExitTest, ThreadsStillLoggingWhileTheProcessExitsStaySerialised) {
  int bad_runs = 0;
  std::string first_fault;
  for (int run = 0; run < kRuns; ++run) {
    talvik_test::ScopedTempDir dir;
    const std::string fault =
        JudgeRun(talvik_test::RunChild("log_at_exit", {"REL_DIR=" + dir.path()}, 60), dir.path());
    if (!fault.empty() && bad_runs++ == 0)
      first_fault = "run " + std::to_string(run) + ": " + fault;
  }
  EXPECT_EQ(bad_runs, 0) << "of " << kRuns << " runs; first: " << first_fault;
}

TEST(ExitTest, FilesOpenedWhileTheProcessExitsReadNoDestroyedName) {
  // A sanitizer's report of the fault may itself hang at exit (it meets the
  // leak check over the loader's lock), so the first bad run ends the test.
  for (int run = 0; run < kRuns / 2; ++run) {
    talvik_test::ScopedTempDir dir;
    const talvik_test::ChildResult result = talvik_test::RunChild(
        "open_at_exit", {"REL_DIR=" + dir.path(), "USER=" + std::string(40, 'u')}, 20);
    ASSERT_TRUE(result.Exited() && result.ExitCode() == 0)
        << "run " << run << ": "
        << (result.Signaled() ? "no end within 20 s" : "status " + std::to_string(result.status))
        << ": " << result.err.substr(0, 4000);
  }
}

} // namespace
