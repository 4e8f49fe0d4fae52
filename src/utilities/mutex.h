// The library's lock: a reader-writer lock on one futex word. It needs no
// constructor to work (an all-zero word is a free lock) and nothing to
// destroy, so static locks can be used during load and while static objects
// are destroyed at exit.
#ifndef TALVIK_UTILITIES_MUTEX_H_
#define TALVIK_UTILITIES_MUTEX_H_

#include <linux/futex.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace trel_internal_namespace_ {

class Mutex {
public:
  constexpr Mutex() : state_(0), owner_(0), spinners_(0) {}

  void Lock() {
    uint32_t expected = 0;
    if (!state_.compare_exchange_strong(expected, kWriter, std::memory_order_acquire,
                                        std::memory_order_relaxed)) {
      LockContended();
    }
    owner_.store(pthread_self(), std::memory_order_relaxed);
  }
  void Unlock() {
    owner_.store(0, std::memory_order_relaxed);
    if (state_.exchange(0, std::memory_order_release) & kSleepers)
      Wake();
  }
  // Readers come in while no writer holds the lock, even past a waiting
  // writer: a thread that already reads (a sink that logs) may read again.
  void ReaderLock() {
    uint32_t s = state_.load(std::memory_order_relaxed);
    uint32_t slept = 0;
    while (true) {
      if ((s & kWriter) == 0) {
        if (state_.compare_exchange_weak(s, (s + kReader) | slept, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
          return;
        }
        continue;
      }
      if (SleepWhile(&s))
        slept = kSleepers;
      s = state_.load(std::memory_order_relaxed);
    }
  }
  void ReaderUnlock() {
    const uint32_t before = state_.fetch_sub(kReader, std::memory_order_release);
    // The last reader hands the lock to a sleeper, unless a new holder has
    // come in meanwhile (whose unlock then does it).
    if (before == (kReader | kSleepers)) {
      uint32_t expected = kSleepers;
      if (state_.compare_exchange_strong(expected, 0, std::memory_order_relaxed))
        Wake();
    }
  }
  void AssertHeld() {}

  // fork() support (src/logging/fork_safety.cc). Before a fork the forking
  // thread takes the lock exclusively: false when this thread holds it
  // already (a fork from inside the message path).
  bool LockBeforeFork() {
    if (HeldByThisThread())
      return false;
    Lock();
    return true;
  }
  // The same without waiting: false also while another thread holds it.
  bool TryLockBeforeFork() {
    uint32_t expected = 0;
    if (!state_.compare_exchange_strong(expected, kWriter, std::memory_order_acquire,
                                        std::memory_order_relaxed)) {
      return false;
    }
    owner_.store(pthread_self(), std::memory_order_relaxed);
    return true;
  }
  // In the child the lock taken before the fork is made free again: its
  // only thread is the one that took it, and nobody sleeps on it there.
  void RenewInForkedChild() {
    owner_.store(0, std::memory_order_relaxed);
    spinners_.store(0, std::memory_order_relaxed);
    state_.store(0, std::memory_order_release);
  }

private:
  // The word: a writer bit, a "someone may sleep" bit, then the readers.
  static const uint32_t kWriter = 1;
  static const uint32_t kSleepers = 2;
  static const uint32_t kReader = 4;

  // log_mutex is held for a fraction of a microsecond per message, far less
  // than a sleep and a wake-up cost, so a waiter first spins for a few
  // microseconds. Only a few spin at a time: with more threads than CPUs a
  // crowd of spinners would take the CPU time the holder needs to finish.
  static const int kMaxSpinners = 2;
  static const int kSpins = 200;

  static void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }

  bool HeldByThisThread() const {
    return (state_.load(std::memory_order_relaxed) & kWriter) != 0 &&
           pthread_equal(owner_.load(std::memory_order_relaxed), pthread_self());
  }

  // Called only when the first attempt failed.
  __attribute__((noinline)) void LockContended() {
    // Taking a lock this thread holds would wait for ever: end the process
    // with a clear cause instead.
    if (HeldByThisThread())
      abort();
    if (spinners_.fetch_add(1, std::memory_order_relaxed) < kMaxSpinners) {
      for (int i = 0; i < kSpins; ++i) {
        uint32_t s = state_.load(std::memory_order_relaxed);
        if ((s & ~kSleepers) == 0 &&
            state_.compare_exchange_weak(s, s | kWriter, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
          spinners_.fetch_sub(1, std::memory_order_relaxed);
          return;
        }
        CpuRelax();
      }
    }
    spinners_.fetch_sub(1, std::memory_order_relaxed);
    // From here on the lock is taken with the sleepers bit set: this thread
    // may have slept, others may still sleep, and its unlock must wake one.
    uint32_t s = state_.load(std::memory_order_relaxed);
    while (true) {
      if ((s & ~kSleepers) == 0) {
        if (state_.compare_exchange_weak(s, kWriter | kSleepers, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
          return;
        }
        continue;
      }
      SleepWhile(&s);
      s = state_.load(std::memory_order_relaxed);
    }
  }

  // Marks the word as having a sleeper and sleeps while it still reads *s;
  // false when the word changed first (*s then holds what it read).
  bool SleepWhile(uint32_t *s) {
    if ((*s & kSleepers) == 0) {
      if (!state_.compare_exchange_weak(*s, *s | kSleepers, std::memory_order_relaxed))
        return false;
      *s |= kSleepers;
    }
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(&state_), FUTEX_WAIT_PRIVATE, *s, nullptr,
            nullptr, 0);
    return true;
  }

  __attribute__((noinline)) void Wake() {
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(&state_), FUTEX_WAKE_PRIVATE, 1, nullptr,
            nullptr, 0);
  }

  std::atomic<uint32_t> state_;
  std::atomic<pthread_t> owner_;
  // Apart from the word, which the holder writes when it unlocks.
  alignas(64) std::atomic<int> spinners_;

  Mutex(const Mutex &) = delete;
  Mutex &operator=(const Mutex &) = delete;
};

class MutexLock {
public:
  explicit MutexLock(Mutex *mu) : mu_(mu) { mu_->Lock(); }
  ~MutexLock() { mu_->Unlock(); }

private:
  Mutex *const mu_;
  MutexLock(const MutexLock &) = delete;
  MutexLock &operator=(const MutexLock &) = delete;
};

class ReaderMutexLock {
public:
  explicit ReaderMutexLock(Mutex *mu) : mu_(mu) { mu_->ReaderLock(); }
  ~ReaderMutexLock() { mu_->ReaderUnlock(); }

private:
  Mutex *const mu_;
  ReaderMutexLock(const ReaderMutexLock &) = delete;
  ReaderMutexLock &operator=(const ReaderMutexLock &) = delete;
};

} // namespace trel_internal_namespace_

#endif // TALVIK_UTILITIES_MUTEX_H_
