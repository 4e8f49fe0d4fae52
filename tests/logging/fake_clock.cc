// A clock that tests control, preloaded (LD_PRELOAD) into a child process:
// gettimeofday, time and the real-time clocks of clock_gettime report the
// real time shifted by an offset. The offset makes the clock start at
// TALVIK_FAKE_CLOCK_START (seconds since the epoch) and grows with every
// talvik_fake_clock_advance call, which the child finds with dlsym. Without
// that variable the clock is the real one.

#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace {

std::atomic<long long> offset_usec{0};
std::atomic<bool> initialised{false};

// Straight to the kernel: no symbol lookup, so no recursion into ourselves.
long long RealMicros() {
  struct timespec ts;
  syscall(SYS_clock_gettime, CLOCK_REALTIME, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

long long FakeMicros() {
  if (!initialised.load(std::memory_order_acquire)) {
    const char *start = getenv("TALVIK_FAKE_CLOCK_START");
    long long offset = 0;
    if (start != nullptr && start[0] != '\0')
      offset = strtoll(start, nullptr, 10) * 1000000 - RealMicros();
    long long expected = 0;
    offset_usec.compare_exchange_strong(expected, offset);
    initialised.store(true, std::memory_order_release);
  }
  return RealMicros() + offset_usec.load(std::memory_order_relaxed);
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) void talvik_fake_clock_advance(long long seconds) {
  FakeMicros();
  offset_usec.fetch_add(seconds * 1000000, std::memory_order_relaxed);
}

__attribute__((visibility("default"))) int gettimeofday(struct timeval *tv, void *) {
  const long long now = FakeMicros();
  tv->tv_sec = static_cast<time_t>(now / 1000000);
  tv->tv_usec = static_cast<suseconds_t>(now % 1000000);
  return 0;
}

__attribute__((visibility("default"))) time_t time(time_t *out) {
  const time_t now = static_cast<time_t>(FakeMicros() / 1000000);
  if (out != nullptr)
    *out = now;
  return now;
}

__attribute__((visibility("default"))) int clock_gettime(clockid_t id, struct timespec *ts) {
  if (id != CLOCK_REALTIME && id != CLOCK_REALTIME_COARSE)
    return static_cast<int>(syscall(SYS_clock_gettime, id, ts));
  const long long now = FakeMicros();
  ts->tv_sec = static_cast<time_t>(now / 1000000);
  ts->tv_nsec = static_cast<long>(now % 1000000) * 1000;
  return 0;
}

} // extern "C"
