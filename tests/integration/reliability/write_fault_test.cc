// Failing writes: interrupted calls, short counts, a full disk and a failing
// device, injected into a child's write(2) calls on its INFO log by an
// LD_PRELOAD shim (write_fault_shim.cc), and a storm of signals without
// SA_RESTART while standard error is a slow pipe. No line may be lost, cut or
// doubled where a retry can save it, and a real error is reported, once.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "integration/reliability/reliability_util.h"
#include "support/test_util.h"
#include "talvik/logging.h"

namespace {

using reliability::CountOccurrences;
using reliability::Env;
using reliability::EnvInt;
using reliability::ParseLogLine;
using talvik_test::ChildResult;
using talvik_test::RunChild;
using talvik_test::ScopedTempDir;

// The message numbers found in the INFO files of `dir`, in file order;
// lines that are not whole log lines are counted in `*torn`.
std::vector<long> Numbers(const std::string &dir, int *torn) {
  std::vector<long> numbers;
  *torn = 0;
  for (const std::string &name : reliability::RegularFiles(dir, ".log.INFO.")) {
    const std::string content = talvik_test::ReadFile(dir + "/" + name);
    size_t body = 0;
    if (!reliability::HasHeader(content, &body)) {
      ++*torn;
      continue;
    }
    bool unterminated;
    for (const std::string &line : reliability::SplitLines(content, body, &unterminated)) {
      std::string text;
      long n = -1;
      char extra;
      if (ParseLogLine(line, 'I', "write_fault_test.cc", &text) &&
          sscanf(text.c_str(), "fault n%ld %c", &n, &extra) == 2 && extra == 'x')
        numbers.push_back(n);
      else
        ++*torn;
    }
  }
  return numbers;
}

TALVIK_CHILD_MAIN(faulty_writes) {
  FLAGS_log_dir = Env("REL_DIR");
  FLAGS_logbufsecs = EnvInt("REL_BUFSECS", 0);
  talvik::InitTalvikLogging("faulty");
  const int count = EnvInt("REL_COUNT", 0);
  const std::string filler(80, 'x');
  for (int i = 0; i < count; ++i)
    LOG(INFO) << "fault n" << i << " " << filler;
  talvik::FlushLogFiles(talvik::INFO);
  printf("%lld", static_cast<long long>(talvik::LogMessage::num_messages(talvik::INFO)));
  return 0;
}

struct FaultCase {
  const char *name;
  const char *plan;
  int bufsecs; // 0: every message is written at once; 3600: 64 KiB at a time
  int count;
  size_t failure_reports; // "Could not write log file" lines on stderr
};

class WriteFaultTest : public testing::TestWithParam<FaultCase> {};

TEST_P(WriteFaultTest, EveryLineArrivesOnceAndWholeAndRealErrorsAreReportedOnce) {
  const FaultCase &c = GetParam();
  ScopedTempDir dir;
  const std::string asan = Env("ASAN_OPTIONS");
  const ChildResult child = RunChild(
      "faulty_writes",
      {"REL_DIR=" + dir.path(), "REL_BUFSECS=" + std::to_string(c.bufsecs),
       "REL_COUNT=" + std::to_string(c.count), std::string("LD_PRELOAD=") + TALVIK_WRITE_FAULT_SHIM,
       "TALVIK_FAULT_PATH=.log.INFO.", std::string("TALVIK_FAULT_PLAN=") + c.plan,
       // The shim is loaded before the sanitizer's runtime.
       "ASAN_OPTIONS=" + asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0"},
      120);
  ASSERT_EQ(child.ExitCode(), 0) << child.err.substr(0, 2000);
  EXPECT_EQ(child.out, std::to_string(c.count));
  int torn = 0;
  const std::vector<long> numbers = Numbers(dir.path(), &torn);
  EXPECT_EQ(torn, 0);
  std::map<long, int> seen;
  for (long n : numbers)
    ++seen[n];
  int lost = 0, doubled = 0;
  for (long i = 0; i < c.count; ++i) {
    lost += seen[i] == 0;
    doubled += seen[i] > 1;
  }
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(doubled, 0);
  EXPECT_EQ(CountOccurrences(child.err, "Could not write log file "), c.failure_reports)
      << child.err.substr(0, 2000);
  if (c.failure_reports > 0) {
    EXPECT_THAT(child.err, testing::ContainsRegex("Could not write log file " + dir.path() +
                                                  "/faulty\\.[^ ]*\\.log\\.INFO\\.[0-9.-]+: "));
    // Once the file takes bytes again, that is said too, with what was lost.
    EXPECT_THAT(child.err, testing::HasSubstr("again after a failed write: 0 bytes of messages "
                                              "were lost\n"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, WriteFaultTest,
    testing::Values(FaultCase{"InterruptedUnbuffered", "2:EINTR,3:EINTR,7-9:EINTR", 0, 300, 0},
                    FaultCase{"InterruptedBufferedFlush", "1-3:EINTR", 3600, 5000, 0},
                    FaultCase{"ShortCounts", "2-60:SHORT", 0, 300, 0},
                    FaultCase{"ShortBufferedFlush", "1-20:SHORT", 3600, 5000, 0},
                    FaultCase{"WouldBlock", "2-5:EAGAIN", 0, 300, 0},
                    FaultCase{"FullDiskOnce", "2:ENOSPC", 3600, 5000, 1},
                    // 200 failing writes in a row, one report: the rest is rate-limited.
                    FaultCase{"DeviceErrorsInARow", "2-201:EIO", 0, 300, 1},
                    FaultCase{"ErrorAfterAShortCount", "4:SHORT,5:EIO", 0, 300, 1}),
    [](const testing::TestParamInfo<FaultCase> &info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Standard error on a slow pipe, and signals without SA_RESTART.

void Ignore(int) {}

TALVIK_CHILD_MAIN(stderr_signal_storm) {
  const int count = EnvInt("REL_COUNT", 0);
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0)
    return 2;
  // A reader slower than the writer: the pipe is full most of the time, so
  // writes block, and the signals interrupt them.
  std::string received;
  std::thread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = read(pipe_fds[0], buf, sizeof(buf))) > 0) {
      received.append(buf, static_cast<size_t>(n));
      usleep(50);
    }
  });
  // Non-blocking, a full pipe fails the write with EAGAIN instead.
  if (Env("REL_NONBLOCK") == "1" && fcntl(pipe_fds[1], F_SETFL, O_NONBLOCK) != 0)
    return 3;
  const int saved_stderr = dup(2);
  dup2(pipe_fds[1], 2);
  close(pipe_fds[1]);
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_handler = Ignore;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0; // no SA_RESTART: a blocked write(2) fails with EINTR
  sigaction(SIGUSR1, &action, nullptr);

  FLAGS_logtostderr = true;
  talvik::InitTalvikLogging("storm");
  std::atomic<bool> done{false};
  pthread_t logger_thread = pthread_self();
  std::thread signaller([&] {
    while (!done.load()) {
      pthread_kill(logger_thread, SIGUSR1);
      usleep(20);
    }
  });
  const std::string filler(60, 'x');
  for (int i = 0; i < count; ++i)
    LOG(INFO) << "fault n" << i << " " << filler;
  done.store(true);
  signaller.join();
  dup2(saved_stderr, 2);
  reader.join();

  bool unterminated;
  long received_lines = 0, expected = 0, gaps = 0, torn = 0;
  for (const std::string &line : reliability::SplitLines(received, 0, &unterminated)) {
    std::string text;
    long n = -1;
    char extra;
    if (!ParseLogLine(line, 'I', "write_fault_test.cc", &text) ||
        sscanf(text.c_str(), "fault n%ld %c", &n, &extra) != 2 || extra != 'x') {
      ++torn;
      continue;
    }
    ++received_lines;
    if (n != expected)
      ++gaps;
    expected = n + 1;
  }
  printf("received %ld last %ld gaps %ld torn %ld", received_lines, expected, gaps,
         torn + unterminated);
  return 0;
}

class StderrSignalStormTest : public testing::TestWithParam<bool> {};

TEST_P(StderrSignalStormTest, NoLineIsLostWhenSignalsInterruptWritesToASlowPipe) {
  const int count = 20000;
  const ChildResult child = RunChild(
      "stderr_signal_storm",
      {"REL_COUNT=" + std::to_string(count), GetParam() ? "REL_NONBLOCK=1" : "REL_NONBLOCK=0"},
      240);
  ASSERT_EQ(child.ExitCode(), 0) << child.err.substr(0, 2000);
  const std::string all = std::to_string(count);
  EXPECT_EQ(child.out, "received " + all + " last " + all + " gaps 0 torn 0");
}

INSTANTIATE_TEST_SUITE_P(Pipes, StderrSignalStormTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) {
                           return info.param ? "NonBlocking" : "Blocking";
                         });

} // namespace
