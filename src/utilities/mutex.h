// The library's lock: a reader-writer lock that is harmless before its
// constructor has run, so static locks can be used during load.
#ifndef TALVIK_UTILITIES_MUTEX_H_
#define TALVIK_UTILITIES_MUTEX_H_

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>

namespace trel_internal_namespace_ {

class Mutex {
public:
  Mutex() {
    SetIsSafe();
    if (is_safe_ && pthread_rwlock_init(&mutex_, nullptr) != 0)
      abort();
  }
  ~Mutex() {
    // Threads still logging while static objects are destroyed at exit must
    // not touch a destroyed lock: from here on every operation is a no-op.
    if (!is_safe_)
      return;
    is_safe_ = false;
    pthread_rwlock_destroy(&mutex_);
  }

  void Lock() {
    // log_mutex is held for a fraction of a microsecond per message: a short
    // spin before sleeping in the kernel keeps busy threads from handing the
    // lock on through wake-ups, which cost far more than the work it guards.
    if (is_safe_) {
      for (int i = 0; i < kSpinsBeforeSleeping; ++i) {
        if (pthread_rwlock_trywrlock(&mutex_) == 0)
          return;
        CpuRelax();
      }
    }
    Call(pthread_rwlock_wrlock);
  }
  void Unlock() { Call(pthread_rwlock_unlock); }
  void ReaderLock() { Call(pthread_rwlock_rdlock); }
  void ReaderUnlock() { Call(pthread_rwlock_unlock); }
  void AssertHeld() {}

  // fork() support (src/logging/fork_safety.cc). Before a fork the forking
  // thread takes the lock exclusively: false when this thread holds it
  // already (a fork from inside the message path) or the lock is not in use.
  bool LockBeforeFork() { return Take(pthread_rwlock_wrlock); }
  // The same without waiting: false also while another thread holds it.
  bool TryLockBeforeFork() { return Take(pthread_rwlock_trywrlock); }
  // In the child the lock taken before the fork is made anew rather than
  // unlocked: glibc tells a writer's unlock from a reader's by the writer's
  // thread id, which the child's thread no longer has, so a plain unlock
  // there returns success and leaves the lock held for ever. The unlock
  // first keeps a race detector's picture of the lock consistent.
  void RenewInForkedChild() {
    if (!is_safe_)
      return;
    pthread_rwlock_unlock(&mutex_);
    if (pthread_rwlock_init(&mutex_, nullptr) != 0)
      abort();
  }

private:
  static const int kSpinsBeforeSleeping = 100;

  static void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }

  bool Take(int (*op)(pthread_rwlock_t *)) {
    if (!is_safe_)
      return false;
    const int rc = op(&mutex_);
    if (rc == EDEADLK || rc == EBUSY)
      return false;
    if (rc != 0)
      abort();
    return true;
  }

  void SetIsSafe() { is_safe_ = true; }
  void Call(int (*op)(pthread_rwlock_t *)) {
    if (is_safe_ && op(&mutex_) != 0)
      abort();
  }

  pthread_rwlock_t mutex_;
  // Zero in static storage until the constructor runs.
  volatile bool is_safe_;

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
