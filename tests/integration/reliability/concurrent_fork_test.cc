// Concurrent forks: 8 threads fork 200 children each, at the same time,
// while other threads log and a churn of fresh threads logs one message
// each. Every fork must return in the parent, and every child must log and
// exit: a fork handler that loses track of which locks it took, or a child
// that inherits a lock held by a parent thread (the library's or the C
// library's time-zone lock, which a fresh thread's first message takes),
// hangs. A watchdog turns a hang into a bounded failure.

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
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

using reliability::Env;
using reliability::EnvInt;
using reliability::ParseLogLine;

const int kForkers = 8;
const int kForksPerForker = 200;
const int kLoggers = 2;
// A fork, or a child, still not done after this long is taken to be stuck.
const int kStuckMilliseconds = 15000;

long NowMilliseconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// What a forker is doing, for the watchdog: when its current fork began
// (0: idle) and the child it waits for (0: none yet).
struct ForkerSlot {
  std::atomic<long> since{0};
  std::atomic<pid_t> child{0};
  std::atomic<int> done{0};
  std::atomic<int> exited_ok{0};
  std::atomic<int> failed{0};
  // The wait status of the first child that did not exit normally.
  std::atomic<int> failed_status{0};
};

// Only write(2) from here: the other threads may be stuck holding any lock.
void Say(const char *text) {
  size_t len = strlen(text);
  while (len > 0) {
    const ssize_t n = write(1, text, len);
    if (n <= 0)
      return;
    text += n;
    len -= static_cast<size_t>(n);
  }
}

// Kills a child stuck for too long (the forker then reaps it and stops);
// a fork stuck in the parent cannot be undone: the process reports it and
// ends, with its live children killed first.
void Watch(std::vector<ForkerSlot> *slots, const std::atomic<bool> *finished) {
  while (!finished->load()) {
    usleep(20000);
    const long now = NowMilliseconds();
    for (size_t f = 0; f < slots->size(); ++f) {
      ForkerSlot &slot = (*slots)[f];
      const long since = slot.since.load();
      if (since == 0 || now - since < kStuckMilliseconds)
        continue;
      const pid_t child = slot.child.load();
      if (child != 0) {
        kill(child, SIGKILL);
        continue;
      }
      char line[128];
      snprintf(line, sizeof(line), "stuck: forker %zu inside fork() after %d forks\n", f,
               slot.done.load());
      Say(line);
      for (ForkerSlot &other : *slots) {
        const pid_t live = other.child.load();
        if (live != 0)
          kill(live, SIGKILL);
      }
      _exit(4);
    }
  }
}

// The sanitizers' own allocator is not locked around fork(): a child that
// allocates can wait for ever on an allocator lock that another parent
// thread held at the fork (seen with gdb under both ThreadSanitizer and
// AddressSanitizer, in SizeClassAllocator64). Under them the children only
// run the library's child handlers and exit.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
const bool kChildrenLog = false;
#else
const bool kChildrenLog = true;
#endif

[[noreturn]] void ChildBody(int forker, int fork_number) {
  if (kChildrenLog) {
    LOG(INFO) << "child " << forker << "." << fork_number << " pid " << getpid();
    talvik::FlushLogFiles(talvik::INFO);
  }
  _exit(0);
}

TALVIK_CHILD_MAIN(concurrent_forks) {
  FLAGS_log_dir = Env("REL_DIR");
  talvik::InitTalvikLogging("forkers");
  const int forkers = EnvInt("REL_FORKERS", kForkers);
  const int forks = EnvInt("REL_FORKS", kForksPerForker);

  std::atomic<bool> stop{false};
  std::vector<std::thread> background;
  for (int t = 0; t < kLoggers; ++t) {
    background.emplace_back([t, &stop] {
      for (long n = 0; !stop.load(); ++n) {
        LOG(INFO) << "parent t" << t << " n" << n;
        usleep(20);
      }
    });
  }
  // A fresh thread's first message converts its time with localtime_r.
  background.emplace_back([&stop] {
    while (!stop.load())
      std::thread([] { LOG(INFO) << "fresh thread"; }).join();
  });

  std::vector<ForkerSlot> slots(static_cast<size_t>(forkers));
  std::atomic<bool> finished{false};
  std::thread watchdog(Watch, &slots, &finished);
  std::atomic<int> ready{0};
  std::vector<std::thread> forker_threads;
  for (int f = 0; f < forkers; ++f) {
    forker_threads.emplace_back([f, forks, forkers, &slots, &ready] {
      ForkerSlot &slot = slots[static_cast<size_t>(f)];
      // All forkers start together, so that their forks overlap from the first.
      ready.fetch_add(1);
      while (ready.load() < forkers) {
      }
      for (int k = 0; k < forks; ++k) {
        slot.since.store(NowMilliseconds());
        const pid_t pid = fork();
        if (pid == 0)
          ChildBody(f, k);
        if (pid < 0) {
          slot.failed.fetch_add(1);
          slot.since.store(0);
          break;
        }
        slot.child.store(pid);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        slot.child.store(0);
        slot.since.store(0);
        slot.done.fetch_add(1);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
          slot.exited_ok.fetch_add(1);
        } else {
          slot.failed.fetch_add(1);
          slot.failed_status.store(status);
          break;
        }
      }
    });
  }
  for (std::thread &thread : forker_threads)
    thread.join();
  finished.store(true);
  watchdog.join();
  stop.store(true);
  for (std::thread &thread : background)
    thread.join();
  for (int f = 0; f < forkers; ++f) {
    const ForkerSlot &slot = slots[static_cast<size_t>(f)];
    printf("forker %d done %d ok %d failed %d\n", f, slot.done.load(), slot.exited_ok.load(),
           slot.failed.load());
    if (slot.failed.load() != 0)
      fprintf(stderr, "forker %d: a child ended with wait status 0x%x\n", f,
              slot.failed_status.load());
  }
  return 0;
}

// The process id in a log file name: the digits after the time stamp's "."
// (a same-second suffix ".N" may follow).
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

TEST(ConcurrentForkTest, EightThreadsForkingTogetherNeverHangAndTheirChildrenLog) {
  talvik_test::ScopedTempDir dir;
  const talvik_test::ChildResult run =
      talvik_test::RunChild("concurrent_forks", {"REL_DIR=" + dir.path()}, 280);
  ASSERT_TRUE(run.Exited()) << "killed by the harness: " << run.out << run.err.substr(0, 2000);
  ASSERT_EQ(run.ExitCode(), 0) << run.out << run.err.substr(0, 2000);
  std::string expected;
  for (int f = 0; f < kForkers; ++f) {
    expected += "forker " + std::to_string(f) + " done " + std::to_string(kForksPerForker) +
                " ok " + std::to_string(kForksPerForker) + " failed 0\n";
  }
  EXPECT_EQ(run.out, expected) << run.err.substr(0, 4000);

  // Each child's message exactly once, in a file named with its own pid.
  std::map<std::string, int> seen;
  long foreign = 0;
  std::string first_foreign;
  for (const std::string &name : reliability::RegularFiles(dir.path(), ".log.INFO.")) {
    const std::string content = talvik_test::ReadFile(dir.path() + "/" + name);
    size_t body = 0;
    ASSERT_TRUE(reliability::HasHeader(content, &body)) << name;
    bool unterminated;
    for (const std::string &line : reliability::SplitLines(content, body, &unterminated)) {
      std::string text;
      if (!ParseLogLine(line, 'I', "concurrent_fork_test.cc", &text)) {
        if (foreign++ == 0)
          first_foreign = name + ": " + line;
        continue;
      }
      if (text.compare(0, 6, "child ") != 0)
        continue;
      const size_t pid_at = text.find(" pid ");
      ASSERT_NE(pid_at, std::string::npos) << text;
      EXPECT_EQ(text.substr(pid_at + 5), PidOfFile(name)) << name << ": " << text;
      ++seen[text.substr(6, pid_at - 6)];
    }
  }
  EXPECT_EQ(foreign, 0) << first_foreign;
  EXPECT_EQ(seen.size(), kChildrenLog ? static_cast<size_t>(kForkers * kForksPerForker) : 0u);
  for (const auto &entry : seen)
    EXPECT_EQ(entry.second, 1) << "child " << entry.first;
}

} // namespace
