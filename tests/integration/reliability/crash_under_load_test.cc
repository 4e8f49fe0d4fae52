// Crashes under load: a SIGSEGV in one thread while eight others log, also
// while the faulting thread holds the log lock (inside a sink's Send), and
// FATAL messages from eight threads at once. One report, log files flushed,
// death by the signal within a bounded time, no torn lines.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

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

using reliability::CountOccurrences;
using reliability::Env;
using reliability::ParseLogLine;
using talvik_test::ChildResult;
using talvik_test::RunChild;
using talvik_test::ScopedTempDir;

const int kLoadThreads = 8;
// From the fault to the process's death, sanitizers included.
const double kDeathSeconds = 30.0;

// Read at run time, so the compiler sees no constant bad store; not null,
// which the undefined-behaviour sanitizer would report before the fault.
volatile uintptr_t g_bad_address = 0x10;

void Segfault() { *reinterpret_cast<volatile int *>(g_bad_address) = 1; }

class FaultingSink : public talvik::LogSink {
public:
  void Send(talvik::LogSeverity, const char *, const char *, int, const struct ::tm *,
            const char *message, size_t message_len) override {
    static const char kTrigger[] = "fault now";
    if (message_len == sizeof(kTrigger) - 1 && memcmp(message, kTrigger, message_len) == 0)
      Segfault();
  }
};

void StartLoad(std::vector<std::thread> *threads, std::atomic<long> *logged) {
  for (int t = 0; t < kLoadThreads; ++t) {
    threads->emplace_back([t, logged] {
      for (long n = 0;; ++n) {
        LOG(INFO) << "load t" << t << " n" << n;
        logged->fetch_add(1);
      }
    });
  }
}

TALVIK_CHILD_MAIN(segv_under_load) {
  FLAGS_log_dir = Env("REL_DIR");
  // INFO stays in the file's buffer: only the handler's flush puts the last
  // words into the file.
  FLAGS_logbufsecs = 3600;
  talvik::InitTalvikLogging("crash");
  talvik::InstallFailureSignalHandler();
  FaultingSink sink;
  const bool in_sink = Env("REL_FAULT") == "in_sink";
  if (in_sink)
    talvik::AddLogSink(&sink);
  std::atomic<long> logged{0};
  std::vector<std::thread> threads;
  StartLoad(&threads, &logged);
  while (logged.load() < 20000)
    usleep(1000);
  LOG(INFO) << "last words";
  fprintf(stderr, "faulting after %ld messages\n", logged.load());
  if (in_sink) {
    // Written to the files, then the sink faults with log_mutex held.
    LOG(INFO) << "fault now";
  } else {
    Segfault();
  }
  for (std::thread &thread : threads)
    thread.join();
  return 0;
}

struct SegvCase {
  const char *fault;
  std::vector<std::string> flushed; // texts that must be in the INFO file
};

class SegvUnderLoadTest : public testing::TestWithParam<SegvCase> {};

TEST_P(SegvUnderLoadTest, OneReportFlushedFilesAndDeathBySignal) {
  ScopedTempDir dir;
  const auto start = std::chrono::steady_clock::now();
  const ChildResult child =
      RunChild("segv_under_load",
               {"REL_DIR=" + dir.path(), std::string("REL_FAULT=") + GetParam().fault}, 120);
  const double seconds = reliability::SecondsSince(start);
  ASSERT_TRUE(child.Signaled()) << "status " << child.status << "\n" << child.err.substr(0, 3000);
  EXPECT_EQ(child.Signal(), SIGSEGV);
  EXPECT_LT(seconds, kDeathSeconds);
  EXPECT_EQ(CountOccurrences(child.err, "*** Aborted at "), 1u) << child.err.substr(0, 3000);
  EXPECT_TRUE(
      std::regex_search(child.err, std::regex(R"(\*\*\* SIGSEGV \(@0x10\) received by PID \d+ )")))
      << child.err.substr(0, 3000);
  const std::vector<std::string> files = reliability::RegularFiles(dir.path(), ".log.INFO.");
  ASSERT_EQ(files.size(), 1u);
  const std::string content = talvik_test::ReadFile(dir.path() + "/" + files[0]);
  for (const std::string &text : GetParam().flushed)
    EXPECT_THAT(content, testing::HasSubstr("] " + text + "\n")) << text;
}

INSTANTIATE_TEST_SUITE_P(Faults, SegvUnderLoadTest,
                         testing::Values(SegvCase{"thread", {"last words"}},
                                         SegvCase{"in_sink", {"last words", "fault now"}}),
                         [](const testing::TestParamInfo<SegvCase> &info) {
                           return std::string(info.param.fault) == "thread" ? "InALoggingThread"
                                                                            : "HoldingTheLogLock";
                         });

// Two SIGTERMs back to back while eight threads log into the buffered INFO
// file: the first reaches any thread (possibly one in the middle of its
// write), the second another one, which then waits in the handler for good.
// The crash flush must neither wait for that thread nor write a buffer it was
// changing.
TALVIK_CHILD_MAIN(sigterm_storm) {
  FLAGS_log_dir = Env("REL_DIR");
  FLAGS_logbufsecs = 3600;
  talvik::InitTalvikLogging("storm");
  talvik::InstallFailureSignalHandler();
  std::atomic<long> logged{0};
  std::vector<std::thread> threads;
  StartLoad(&threads, &logged);
  while (logged.load() < 3000)
    usleep(200);
  kill(getpid(), SIGTERM);
  kill(getpid(), SIGTERM);
  for (std::thread &thread : threads)
    thread.join();
  return 0;
}

// What one storm left behind; empty when all is well.
std::string JudgeStorm(const ChildResult &child, const std::string &dir) {
  std::ostringstream problems;
  if (!child.Signaled() || child.Signal() != SIGTERM)
    problems << "ended with status " << child.status << " (a hang ends by SIGKILL); ";
  if (CountOccurrences(child.err, "*** Aborted at ") != 1 ||
      CountOccurrences(child.err, "*** SIGTERM (@0x") != 1)
    problems << "report not there exactly once; ";
  const std::vector<std::string> files = reliability::RegularFiles(dir, ".log.INFO.");
  if (files.size() != 1)
    return problems.str() + std::to_string(files.size()) + " INFO files";
  const std::string content = talvik_test::ReadFile(dir + "/" + files[0]);
  size_t body = 0;
  if (!reliability::HasHeader(content, &body))
    return problems.str() + "no header";
  bool unterminated;
  std::vector<std::set<long>> seen(kLoadThreads);
  for (const std::string &line : reliability::SplitLines(content, body, &unterminated)) {
    std::string text;
    int t = -1;
    long n = -1;
    char extra = 0;
    if (!ParseLogLine(line, 'I', "crash_under_load_test.cc", &text) ||
        sscanf(text.c_str(), "load t%d n%ld%c", &t, &n, &extra) != 2 || t < 0 ||
        t >= kLoadThreads) {
      problems << "torn line: " << line.substr(0, 80) << "; ";
      continue;
    }
    if (!seen[t].insert(n).second)
      problems << "twice: " << text << "; ";
  }
  if (unterminated)
    problems << "unterminated last line; ";
  // Each thread's lines are the start of its sequence: a gap is a lost line.
  for (int t = 0; t < kLoadThreads; ++t) {
    if (!seen[t].empty() && *seen[t].rbegin() + 1 != static_cast<long>(seen[t].size()))
      problems << "thread " << t << " has gaps; ";
  }
  return problems.str();
}

TEST(SigtermStormTest, TwoSigtermsWhileThreadsLogNeverHangDoubleOrTearLines) {
  const int runs = reliability::EnvInt("REL_STORM_RUNS", 200);
  int failed = 0;
  std::string first_problem;
  for (int run = 0; run < runs; ++run) {
    ScopedTempDir dir;
    const ChildResult child = RunChild("sigterm_storm", {"REL_DIR=" + dir.path()}, 20);
    const std::string problem = JudgeStorm(child, dir.path());
    if (!problem.empty()) {
      ++failed;
      if (first_problem.empty())
        first_problem = "run " + std::to_string(run) + ": " + problem;
    }
  }
  EXPECT_EQ(failed, 0) << "of " << runs << " runs; first: " << first_problem.substr(0, 2000);
}

// A thread stuck inside its write(2) of the INFO log (a hung device, made
// by the preloaded shim, holding log_mutex and the file) when the process
// fails, in another thread or in the stuck one itself: the crash flush must
// not wait for it, and must still write the WARNING log's buffered line.
TALVIK_CHILD_MAIN(crash_beside_stuck_writer) {
  FLAGS_log_dir = Env("REL_DIR");
  FLAGS_logbufsecs = 3600;
  FLAGS_logbuflevel = talvik::WARNING; // WARNING lines wait in the buffer too
  talvik::InitTalvikLogging("stuck");
  talvik::InstallFailureSignalHandler();
  LOG(WARNING) << "first warning"; // a file's first write is flushed at once
  LOG(WARNING) << "buffered warning";
  std::atomic<long> logged{0};
  std::thread writer([&logged] {
    for (long n = 0;; ++n) {
      LOG(INFO) << "stuck n" << n;
      logged.fetch_add(1);
    }
  });
  // The shim stalls the INFO log's third write (its second full buffer).
  long before = -1;
  for (int i = 0; i < 300 && logged.load() != before; ++i) {
    before = logged.load();
    usleep(100000);
  }
  fprintf(stderr, "failing beside the stuck writer\n");
  if (Env("REL_FAULT") == "self") {
    pthread_kill(writer.native_handle(), SIGTERM);
    while (true)
      pause();
  }
  Segfault();
  writer.join();
  return 0;
}

struct StuckCase {
  const char *fault;
  int signal;
  const char *signal_line;
};

class StuckWriterTest : public testing::TestWithParam<StuckCase> {};

TEST_P(StuckWriterTest, TheCrashFlushNeitherWaitsForItNorSkipsTheOtherFiles) {
  ScopedTempDir dir;
  const std::string asan = Env("ASAN_OPTIONS");
  const auto start = std::chrono::steady_clock::now();
  const ChildResult child =
      RunChild("crash_beside_stuck_writer",
               {"REL_DIR=" + dir.path(), std::string("REL_FAULT=") + GetParam().fault,
                std::string("LD_PRELOAD=") + TALVIK_WRITE_FAULT_SHIM,
                "TALVIK_FAULT_PATH=.log.INFO.", "TALVIK_FAULT_PLAN=3:STALL",
                "ASAN_OPTIONS=" + asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0"},
               120);
  const double seconds = reliability::SecondsSince(start);
  ASSERT_TRUE(child.Signaled()) << "status " << child.status << "\n" << child.err.substr(0, 3000);
  EXPECT_EQ(child.Signal(), GetParam().signal);
  // The stall lasts 60 s; the crash flush gives up on the file after 0.1 s.
  EXPECT_LT(seconds, kDeathSeconds);
  EXPECT_EQ(CountOccurrences(child.err, GetParam().signal_line), 1u) << child.err.substr(0, 3000);
  EXPECT_THAT(child.err, testing::HasSubstr("failing beside the stuck writer\n"));
  const std::vector<std::string> files = reliability::RegularFiles(dir.path(), ".log.WARNING.");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_THAT(talvik_test::ReadFile(dir.path() + "/" + files[0]),
              testing::HasSubstr("] buffered warning\n"));
}

INSTANTIATE_TEST_SUITE_P(Faults, StuckWriterTest,
                         testing::Values(StuckCase{"other", SIGSEGV,
                                                   "*** SIGSEGV (@0x10) received by PID "},
                                         StuckCase{"self", SIGTERM, "*** SIGTERM (@0x"}),
                         [](const testing::TestParamInfo<StuckCase> &info) {
                           return std::string(info.param.fault) == "self" ? "InTheStuckThread"
                                                                          : "InAnotherThread";
                         });

const int kFatalThreads = 8;

TALVIK_CHILD_MAIN(fatal_storm) {
  FLAGS_log_dir = Env("REL_DIR");
  talvik::InitTalvikLogging("storm");
  std::atomic<long> logged{0};
  std::vector<std::thread> threads;
  StartLoad(&threads, &logged);
  while (logged.load() < 5000)
    usleep(1000);
  std::atomic<int> ready{0};
  for (int t = 0; t < kFatalThreads; ++t) {
    threads.emplace_back([t, &ready] {
      ready.fetch_add(1);
      while (ready.load() < kFatalThreads) {
      }
      LOG(FATAL) << "fatal from thread " << t << " " << std::string(200, 'z');
    });
  }
  for (std::thread &thread : threads)
    thread.join();
  return 0;
}

TEST(FatalStormTest, EightConcurrentFatalsDieCleanlyBySigabrtWithWholeLines) {
  ScopedTempDir dir;
  const auto start = std::chrono::steady_clock::now();
  const ChildResult child = RunChild("fatal_storm", {"REL_DIR=" + dir.path()}, 120);
  const double seconds = reliability::SecondsSince(start);
  ASSERT_TRUE(child.Signaled()) << "status " << child.status << "\n" << child.err.substr(0, 3000);
  EXPECT_EQ(child.Signal(), SIGABRT);
  EXPECT_LT(seconds, kDeathSeconds);
  EXPECT_GE(CountOccurrences(child.err, "*** Check failure stack trace: ***\n"), 1u)
      << child.err.substr(0, 3000);
  // Every line that carries a fatal message's text is one whole line.
  const std::regex fatal_text("fatal from thread [0-7] z{200}");
  bool unterminated;
  size_t whole_on_stderr = 0;
  for (const std::string &line : reliability::SplitLines(child.err, 0, &unterminated)) {
    if (line.find("fatal from") == std::string::npos && line.find("zzzz") == std::string::npos)
      continue;
    std::string text;
    EXPECT_TRUE(ParseLogLine(line, 'F', "crash_under_load_test.cc", &text) &&
                std::regex_match(text, fatal_text))
        << line;
    ++whole_on_stderr;
  }
  EXPECT_GE(whole_on_stderr, 1u);
  // The FATAL log: whole lines, each thread at most once. The INFO log:
  // whole lines of load and fatal messages only.
  for (const char *severity : {"FATAL", "INFO"}) {
    const std::vector<std::string> files =
        reliability::RegularFiles(dir.path(), std::string(".log.") + severity + ".");
    ASSERT_EQ(files.size(), 1u) << severity;
    const std::string content = talvik_test::ReadFile(dir.path() + "/" + files[0]);
    size_t body = 0;
    ASSERT_TRUE(reliability::HasHeader(content, &body)) << severity;
    std::set<std::string> fatal_texts;
    std::vector<std::string> lines = reliability::SplitLines(content, body, &unterminated);
    // Load threads go on writing into the INFO log's buffer after the
    // fatal flush; what the abort leaves there never reaches the file, but
    // the buffer may have been written out up to the middle of a line.
    if (unterminated && std::string(severity) == "INFO")
      lines.pop_back();
    else
      EXPECT_FALSE(unterminated) << severity;
    for (const std::string &line : lines) {
      std::string text;
      const char letter = line.empty() ? '?' : line[0];
      ASSERT_TRUE(ParseLogLine(line, letter, "crash_under_load_test.cc", &text)) << line;
      if (letter == 'F') {
        EXPECT_TRUE(std::regex_match(text, fatal_text)) << line;
        EXPECT_TRUE(fatal_texts.insert(text).second) << "twice: " << line;
      } else {
        EXPECT_EQ(letter, 'I') << line;
        EXPECT_TRUE(std::regex_match(text, std::regex(R"(load t\d n\d+)"))) << line;
      }
    }
    EXPECT_GE(fatal_texts.size(), 1u) << severity;
  }
}

} // namespace
