// Fork: the main thread forks 50 children while other threads log, rotate,
// flush and change the sink list. A child of a multi-threaded process
// inherits every lock in the state it had at the fork, so a lock held by
// another thread at that moment would stay held in the child for ever. Each
// child logs and exits within a bounded time, moves the log it writes first
// to a new file with its own pid, and the parent's files keep every one of
// their messages exactly once.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "integration/reliability/reliability_util.h"
#include "support/test_util.h"
#include "talvik/logging.h"
#include "talvik/vlog_is_on.h"

namespace {

using reliability::Env;
using reliability::ParseLogLine;

const int kChildren = 50;
const int kLoggers = 4;
// A child that has not exited by then is taken to be deadlocked; the run
// stops forking at the first one.
const int kChildSeconds = 15;

class CountingSink : public talvik::LogSink {
public:
  void Send(talvik::LogSeverity, const char *, const char *, int, const struct ::tm *, const char *,
            size_t) override {
    count.fetch_add(1, std::memory_order_relaxed);
  }
  std::atomic<long> count{0};
};

// What a forked child does: one message to the INFO log (its first write,
// which moves that log to a file with the child's pid), one WARNING (which
// keeps appending to the file inherited from the parent), then a sink of its
// own for one message. Exit status 3: the own sink missed its message.
[[noreturn]] void ChildBody(int k) {
  LOG(INFO) << "child " << k << " first";
  LOG(WARNING) << "child " << k << " second";
  CountingSink own;
  talvik::AddLogSink(&own);
  LOG(INFO) << "child " << k << " third";
  talvik::RemoveLogSink(&own);
  if (Env("REL_FORK_VLOG") == "1") {
    // A verbose site first evaluated in the child takes the module lock.
    static int *site = &talvik::kLogSiteUninitialized;
    talvik::InitVLOG3__(&site, &FLAGS_v, "forked/child_site.cc", 1);
  }
  talvik::FlushLogFiles(talvik::INFO);
  _exit(own.count.load() == 1 ? 0 : 3);
}

// Waits for `pid` at most kChildSeconds; kills it when it is stuck.
// Returns "exit N", "signal N" or "deadlock".
std::string BoundedWait(pid_t pid) {
  const time_t deadline = time(nullptr) + kChildSeconds;
  int status = 0;
  while (true) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid)
      break;
    if (time(nullptr) >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return "deadlock";
    }
    usleep(1000);
  }
  if (WIFEXITED(status))
    return "exit " + std::to_string(WEXITSTATUS(status));
  return "signal " + std::to_string(WTERMSIG(status));
}

TALVIK_CHILD_MAIN(fork_under_load) {
  FLAGS_log_dir = Env("REL_DIR");
  // The parent rotates while it forks; INFO stays buffered (the default).
  FLAGS_max_log_size = 1;
  talvik::InitTalvikLogging("forker");
  LOG(WARNING) << "parent warning";
  CountingSink parent_sink;
  talvik::AddLogSink(&parent_sink);
  const bool with_vlog = Env("REL_FORK_VLOG") == "1";

  std::atomic<bool> stop{false};
  std::vector<std::atomic<long>> counts(kLoggers);
  std::vector<std::thread> threads;
  for (int t = 0; t < kLoggers; ++t) {
    threads.emplace_back([t, &stop, &counts] {
      const std::string filler(40, 'p');
      while (!stop.load()) {
        const long n = counts[t].load();
        LOG(INFO) << "p t" << t << " n" << n << " " << filler;
        counts[t].store(n + 1);
      }
    });
  }
  // Exclusive holds of the sink lock and the file locks at fork time.
  threads.emplace_back([&stop] {
    CountingSink churn;
    while (!stop.load()) {
      talvik::AddLogSink(&churn);
      talvik::RemoveLogSink(&churn);
    }
  });
  threads.emplace_back([&stop] {
    while (!stop.load())
      talvik::FlushLogFiles(talvik::INFO);
  });
  if (with_vlog) {
    // Holds of the verbose-module lock at fork time: fresh sites, again and again.
    threads.emplace_back([&stop] {
      while (!stop.load()) {
        int *site = &talvik::kLogSiteUninitialized;
        talvik::InitVLOG3__(&site, &FLAGS_v, "parent/busy_site.cc", 1);
      }
    });
  }
  usleep(50000);

  std::ostringstream report;
  for (int k = 0; k < kChildren; ++k) {
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0)
      ChildBody(k);
    const std::string outcome = BoundedWait(pid);
    report << "child " << k << " " << pid << " " << outcome << "\n";
    if (outcome == "deadlock")
      break;
    usleep(2000);
  }
  stop.store(true);
  for (std::thread &thread : threads)
    thread.join();
  talvik::RemoveLogSink(&parent_sink);
  talvik::FlushLogFiles(talvik::INFO);
  printf("pid %d\n", static_cast<int>(getpid()));
  for (int t = 0; t < kLoggers; ++t)
    printf("logged %d %ld\n", t, counts[t].load());
  printf("%s", report.str().c_str());
  return 0;
}

struct ForkReport {
  std::string parent_pid;
  std::vector<long> logged;
  std::map<int, std::string> child_pid; // k -> pid
  std::map<int, std::string> outcome;   // k -> "exit 0", ...
};

ForkReport ParseReport(const std::string &out) {
  ForkReport r;
  std::istringstream in(out);
  std::string word;
  while (in >> word) {
    if (word == "pid") {
      in >> r.parent_pid;
    } else if (word == "logged") {
      int t;
      long n;
      in >> t >> n;
      r.logged.push_back(n);
    } else if (word == "child") {
      int k;
      std::string pid, kind, value;
      in >> k >> pid >> kind;
      if (kind != "deadlock")
        in >> value;
      r.child_pid[k] = pid;
      r.outcome[k] = value.empty() ? kind : kind + " " + value;
    }
  }
  return r;
}

// The process id in a log file name: the digits after the time stamp's
// "." (a same-second suffix ".N" may follow).
std::string PidOfFile(const std::string &name) {
  const size_t stamp = name.rfind('-');
  if (stamp == std::string::npos)
    return "";
  const size_t dot = name.find('.', stamp);
  if (dot == std::string::npos)
    return "";
  const size_t end = name.find('.', dot + 1);
  return name.substr(dot + 1, end == std::string::npos ? std::string::npos : end - dot - 1);
}

void CheckForkRun(const std::vector<std::string> &extra_env) {
  talvik_test::ScopedTempDir dir;
  std::vector<std::string> env = {"REL_DIR=" + dir.path()};
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  const talvik_test::ChildResult run = talvik_test::RunChild("fork_under_load", env, 600);
  ASSERT_EQ(run.ExitCode(), 0) << run.err.substr(0, 4000);
  const ForkReport report = ParseReport(run.out);
  ASSERT_EQ(report.logged.size(), static_cast<size_t>(kLoggers)) << run.out;
  for (const auto &entry : report.outcome)
    ASSERT_EQ(entry.second, "exit 0") << "child " << entry.first;
  ASSERT_EQ(report.outcome.size(), static_cast<size_t>(kChildren)) << run.out;

  // Files by the pid in their name.
  std::map<std::string, std::vector<std::string>> by_pid;
  for (const std::string &name : reliability::RegularFiles(dir.path(), ".log."))
    by_pid[PidOfFile(name)].push_back(name);

  // Each child: exactly one file of its own, its INFO log, holding its
  // three messages in order.
  for (const auto &entry : report.child_pid) {
    const int k = entry.first;
    const std::vector<std::string> &own = by_pid[entry.second];
    ASSERT_EQ(own.size(), 1u) << "child " << k << " pid " << entry.second;
    EXPECT_THAT(own[0], testing::HasSubstr(".log.INFO.")) << own[0];
    const std::string content = talvik_test::ReadFile(dir.path() + "/" + own[0]);
    size_t body = 0;
    ASSERT_TRUE(reliability::HasHeader(content, &body)) << own[0];
    bool unterminated;
    std::vector<std::string> texts;
    for (const std::string &line : reliability::SplitLines(content, body, &unterminated)) {
      std::string text;
      const char severity = line.empty() ? '?' : line[0];
      EXPECT_TRUE(ParseLogLine(line, severity, "fork_test.cc", &text)) << line;
      texts.push_back(text);
    }
    const std::string prefix = "child " + std::to_string(k) + " ";
    EXPECT_THAT(texts, testing::ElementsAre(prefix + "first", prefix + "second", prefix + "third"))
        << own[0];
  }

  // The parent: every message of every logging thread exactly once, in its
  // INFO files; its WARNING file holds its own warning and each child's.
  const std::vector<std::string> &parent_files = by_pid[report.parent_pid];
  std::vector<std::vector<unsigned char>> seen(kLoggers);
  for (int t = 0; t < kLoggers; ++t)
    seen[t].assign(static_cast<size_t>(report.logged[t]), 0);
  long torn = 0, duplicated = 0, foreign = 0;
  std::string first_bad;
  std::multiset<std::string> warnings, info_warnings;
  for (const std::string &name : parent_files) {
    const std::string content = talvik_test::ReadFile(dir.path() + "/" + name);
    size_t body = 0;
    ASSERT_TRUE(reliability::HasHeader(content, &body)) << name;
    const bool warning_file = name.find(".log.WARNING.") != std::string::npos;
    bool unterminated;
    for (const std::string &line : reliability::SplitLines(content, body, &unterminated)) {
      std::string text;
      const char severity = line.empty() ? '?' : line[0];
      if ((severity != 'W' && (severity != 'I' || warning_file)) ||
          !ParseLogLine(line, severity, "fork_test.cc", &text)) {
        if (torn++ == 0)
          first_bad = name + ": " + line;
        continue;
      }
      if (severity == 'W') {
        // The INFO log holds its copy of the parent's warning.
        (warning_file ? warnings : info_warnings).insert(text);
        continue;
      }
      int t = -1, consumed = 0;
      long n = -1;
      if (sscanf(text.c_str(), "p t%d n%ld %n", &t, &n, &consumed) != 2 || t < 0 || t >= kLoggers ||
          n < 0 || n >= report.logged[t] ||
          text.compare(static_cast<size_t>(consumed), std::string::npos, std::string(40, 'p')) !=
              0) {
        if (foreign++ == 0)
          first_bad = name + ": " + line;
        continue;
      }
      if (seen[t][static_cast<size_t>(n)]++ != 0) {
        if (duplicated++ == 0)
          first_bad = name + ": duplicated " + line;
      }
    }
    EXPECT_FALSE(unterminated) << name;
  }
  long missing = 0;
  for (const std::vector<unsigned char> &thread_seen : seen) {
    for (unsigned char c : thread_seen)
      missing += c == 0;
  }
  EXPECT_EQ(torn, 0) << first_bad;
  EXPECT_EQ(foreign, 0) << first_bad;
  EXPECT_EQ(duplicated, 0) << first_bad;
  EXPECT_EQ(missing, 0);
  std::multiset<std::string> expected_warnings = {"parent warning"};
  for (int k = 0; k < kChildren; ++k)
    expected_warnings.insert("child " + std::to_string(k) + " second");
  EXPECT_EQ(warnings, expected_warnings);
  EXPECT_EQ(info_warnings, std::multiset<std::string>{"parent warning"});
}

TEST(ForkTest, ChildrenOfALoggingProcessNeitherDeadlockNorDisturbItsFiles) { CheckForkRun({}); }

TEST(ForkTest, ChildrenOfThreadsInitialisingVerboseSitesDoNotDeadlock) {
  CheckForkRun({"REL_FORK_VLOG=1"});
}

} // namespace
