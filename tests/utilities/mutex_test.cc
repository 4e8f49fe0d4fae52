// The library's lock: exclusion, readers beside readers, the sleeping path
// taken when the holder is slow, and the fork-time operations.

#include "utilities/mutex.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using trel_internal_namespace_::Mutex;
using trel_internal_namespace_::MutexLock;
using trel_internal_namespace_::ReaderMutexLock;

void SleepMicroseconds(long usec) {
  struct timespec pause = {0, usec * 1000};
  nanosleep(&pause, nullptr);
}

// Waits up to five seconds for `done`; false when it never came.
template <class Done> bool WaitFor(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    sched_yield();
  }
  return true;
}

struct HolderCase {
  const char *name;
  int threads;
  long hold_usec; // time spent holding the lock; long holds send waiters to sleep
  int rounds;
};

class MutexExclusionTest : public testing::TestWithParam<HolderCase> {};

// More threads than CPUs, short and long holds: at most one writer inside
// at any time, and no increment lost.
TEST_P(MutexExclusionTest, OneWriterAtATimeAndNothingLost) {
  const HolderCase &c = GetParam();
  Mutex mu;
  long counter = 0;
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < c.threads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < c.rounds; ++i) {
        MutexLock l(&mu);
        if (inside.fetch_add(1) != 0)
          overlap = true;
        ++counter;
        if (c.hold_usec > 0)
          SleepMicroseconds(c.hold_usec);
        inside.fetch_sub(1);
      }
    });
  }
  for (std::thread &t : threads)
    t.join();
  EXPECT_FALSE(overlap);
  EXPECT_EQ(counter, static_cast<long>(c.threads) * c.rounds);
}

INSTANTIATE_TEST_SUITE_P(Table, MutexExclusionTest,
                         testing::Values(HolderCase{"ShortHoldsTwoThreads", 2, 0, 200000},
                                         HolderCase{"ShortHoldsManyThreads", 32, 0, 20000},
                                         HolderCase{"LongHoldsManyThreads", 16, 200, 50}),
                         [](const testing::TestParamInfo<HolderCase> &info) {
                           return std::string(info.param.name);
                         });

// Readers share the lock with each other but never with a writer, and a
// writer that waits for readers gets the lock once the last one leaves.
TEST(MutexTest, ReadersShareAndExcludeWriters) {
  for (int round = 0; round < 200; ++round) {
    Mutex mu;
    std::atomic<int> readers_inside{0};
    std::atomic<bool> writer_inside{false};
    std::atomic<bool> violated{false};
    std::atomic<int> both_read{0};
    std::vector<std::thread> threads;
    for (int r = 0; r < 2; ++r) {
      threads.emplace_back([&] {
        ReaderMutexLock l(&mu);
        readers_inside.fetch_add(1);
        if (writer_inside)
          violated = true;
        // Both readers are inside at once before either leaves.
        both_read.fetch_add(1);
        if (!WaitFor([&] { return both_read.load() == 2; }))
          violated = true;
        readers_inside.fetch_sub(1);
      });
    }
    threads.emplace_back([&] {
      MutexLock l(&mu);
      writer_inside = true;
      if (readers_inside.load() != 0)
        violated = true;
      writer_inside = false;
    });
    for (std::thread &t : threads)
      t.join();
    ASSERT_FALSE(violated) << "round " << round;
  }
}

// A thread that reads may read again while a writer waits: the second read
// must not queue behind the writer (a sink that logs does this).
TEST(MutexTest, NestedReadPassesAWaitingWriter) {
  Mutex mu;
  std::atomic<bool> writer_started{false};
  std::atomic<bool> writer_done{false};
  mu.ReaderLock();
  std::thread writer([&] {
    writer_started = true;
    MutexLock l(&mu);
    writer_done = true;
  });
  ASSERT_TRUE(WaitFor([&] { return writer_started.load(); }));
  SleepMicroseconds(20000); // the writer is now spinning or asleep
  mu.ReaderLock();
  EXPECT_FALSE(writer_done);
  mu.ReaderUnlock();
  mu.ReaderUnlock();
  writer.join();
  EXPECT_TRUE(writer_done);
}

TEST(MutexTest, ForkOperations) {
  Mutex mu;
  // The forking thread already holding the lock must not wait for itself.
  mu.Lock();
  EXPECT_FALSE(mu.LockBeforeFork());
  EXPECT_FALSE(mu.TryLockBeforeFork());
  std::thread other([&] { EXPECT_FALSE(mu.TryLockBeforeFork()); });
  other.join();
  mu.Unlock();

  EXPECT_TRUE(mu.LockBeforeFork());
  mu.Unlock();
  mu.ReaderLock();
  EXPECT_FALSE(mu.TryLockBeforeFork()); // a reader holds it
  mu.ReaderUnlock();
  EXPECT_TRUE(mu.TryLockBeforeFork());
  // What a forked child does with a lock taken before the fork.
  mu.RenewInForkedChild();
  EXPECT_TRUE(mu.TryLockBeforeFork());
  mu.Unlock();
}

TEST(MutexDeathTest, TakingALockThisThreadHoldsEndsTheProcess) {
  EXPECT_DEATH(
      {
        Mutex mu;
        mu.Lock();
        mu.Lock();
      },
      "");
}

} // namespace
