// The library's lock: a reader-writer lock that is harmless before its
// constructor has run, so static locks can be used during load.
#ifndef TALVIK_UTILITIES_MUTEX_H_
#define TALVIK_UTILITIES_MUTEX_H_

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

  void Lock() { Call(pthread_rwlock_wrlock); }
  void Unlock() { Call(pthread_rwlock_unlock); }
  void ReaderLock() { Call(pthread_rwlock_rdlock); }
  void ReaderUnlock() { Call(pthread_rwlock_unlock); }
  void AssertHeld() {}

private:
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
