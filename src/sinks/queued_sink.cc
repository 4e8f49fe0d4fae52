// The queue, the sending thread and the FATAL drain of the asynchronous
// sinks.

#include "sinks/queued_sink.h"

#include <errno.h>
#include <signal.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <new>

#include "logging/message_data.h"
#include "talvik/remote_syslog_sink.h"
#include "utilities/utilities.h"

namespace talvik {
namespace sinks {

namespace {

// Each wait of the thread is this short, so that a stop is seen soon.
const int kSliceMs = 100;
// Naps of 1 ms before the sending thread sleeps until woken.
const int kIdleNaps = 50;
// FATAL marks a thread keeps: one per sink that took its FATAL message.
const int kFatalMarks = 4;

// A record: this head, the file name, then the message text. Small, since
// each byte of it is written by the statement: a thread id and a UTC
// offset fit in 32 bits, the fields of a time of day in 8.
struct RecordHead {
  int32_t line;
  int32_t tid;
  int32_t usecs;
  int32_t gmtoff;
  int32_t year;
  uint16_t file_len;
  uint8_t severity, mon, mday, hour, min, sec;
};

// What Enqueue keeps per logging thread, in one block of the initial TLS
// (a shared library's other thread_locals cost a lookup each).
struct ThreadState {
  // The thread's id, asked of the kernel once per thread and fork.
  unsigned tid_generation;
  long tid;
  // Where this thread's last FATAL message ends in each sink's queue, so
  // that its WaitTillSent (and no other thread's) waits for the drain.
  struct {
    const void *sink;
    uint64_t end;
  } fatal[kFatalMarks];
};
__attribute__((tls_model("initial-exec"))) thread_local ThreadState thread_state;

long CachedThreadId(ThreadState *state) {
  const unsigned now = trel_internal_namespace_::ForkGeneration();
  if (state->tid == 0 || state->tid_generation != now) {
    state->tid = static_cast<long>(trel_internal_namespace_::GetTID());
    state->tid_generation = now;
  }
  return state->tid;
}

// Microseconds of the message being sent; a host calling Send itself gets
// the clock's.
int MessageMicroseconds(const char *text) {
  const LogMessage::LogMessageData *record = record_being_sent;
  if (record != nullptr && record->message_text_ + record->num_prefix_chars_ == text)
    return record->usecs_;
  return static_cast<int>(trel_internal_namespace_::CycleClock_Now() % 1000000);
}

} // namespace

long MonotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void SleepMs(long ms) {
  struct timespec ts;
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = (ms % 1000) * 1000000;
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

QueuedSink::QueuedSink()
    : drain_ms_(FLAGS_syslog_remote_drain_ms < 0 ? 0 : FLAGS_syslog_remote_drain_ms),
      queue_(static_cast<size_t>(FLAGS_syslog_remote_queue_bytes < (64 << 10)
                                     ? (64 << 10)
                                     : FLAGS_syslog_remote_queue_bytes)) {}

QueuedSink::~QueuedSink() {}

bool QueuedSink::Enqueue(LogSeverity severity, const char *file, int line, const struct ::tm *local,
                         const char *text, size_t text_len) {
  if (!thread_running_.load(std::memory_order_acquire))
    StartThread();
  ThreadState *state = &thread_state;
  RecordHead head;
  head.severity = static_cast<uint8_t>(severity);
  head.line = line;
  head.tid = static_cast<int32_t>(CachedThreadId(state));
  // No time given: the record says it has none.
  static const struct ::tm kNoTime = {};
  if (local == nullptr)
    local = &kNoTime;
  head.usecs = local != &kNoTime ? MessageMicroseconds(text) : -1;
  head.gmtoff = static_cast<int32_t>(local->tm_gmtoff);
  head.year = local->tm_year;
  head.mon = static_cast<uint8_t>(local->tm_mon);
  head.mday = static_cast<uint8_t>(local->tm_mday);
  head.hour = static_cast<uint8_t>(local->tm_hour);
  head.min = static_cast<uint8_t>(local->tm_min);
  head.sec = static_cast<uint8_t>(local->tm_sec);
  if (file == nullptr)
    file = "";
  head.file_len = static_cast<uint16_t>(strnlen(file, kMaxRecordFileLen));
  if (!queue_.Push(reinterpret_cast<const char *>(&head), sizeof(head), file, head.file_len, text,
                   text_len)) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  if (severity == TALVIK_FATAL) {
    int slot = 0;
    for (int i = kFatalMarks - 1; i >= 0; --i) {
      if (state->fatal[i].sink == this || state->fatal[i].sink == nullptr)
        slot = i;
    }
    state->fatal[slot].sink = this;
    state->fatal[slot].end = queue_.tail();
    fatal_messages_.fetch_add(1);
  }
  // Sequentially consistent, after the push's tail store: either this sees
  // the thread's flag, or the thread sees the record before it sleeps.
  if (consumer_waiting_.load(std::memory_order_seq_cst)) {
    std::lock_guard<std::mutex> lock(wake_mutex_);
    wake_cv_.notify_one();
  }
  return true;
}

QueuedMessage QueuedSink::Decode(const char *data, size_t len) {
  RecordHead head;
  memcpy(&head, data, sizeof(head));
  QueuedMessage m;
  m.severity = head.severity < NUM_SEVERITIES ? head.severity : TALVIK_ERROR;
  m.line = head.line;
  m.tid = static_cast<long>(head.tid);
  memset(&m.local, 0, sizeof(m.local));
  m.local.tm_year = head.year;
  m.local.tm_mon = head.mon;
  m.local.tm_mday = head.mday;
  m.local.tm_hour = head.hour;
  m.local.tm_min = head.min;
  m.local.tm_sec = head.sec;
  m.local.tm_gmtoff = static_cast<long>(head.gmtoff);
  m.usecs = head.usecs;
  m.file = data + sizeof(head);
  m.file_len = head.file_len;
  m.text = m.file + head.file_len;
  m.text_len = len - sizeof(head) - head.file_len;
  return m;
}

void QueuedSink::StartThread() {
  std::lock_guard<std::mutex> lock(start_mutex_);
  if (thread_running_.load())
    return;
  const long now = MonotonicMs();
  if (start_failed_at_ >= 0 && now - start_failed_at_ < 1000)
    return; // messages wait in the queue; the next attempt is a second later
  // The thread takes no signals meant for the process, nor SIGPIPE from a
  // collector that went away.
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  sigdelset(&all, SIGSEGV);
  sigdelset(&all, SIGBUS);
  sigdelset(&all, SIGFPE);
  sigdelset(&all, SIGILL);
  sigdelset(&all, SIGABRT);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const int r = pthread_create(&thread_, nullptr, &QueuedSink::ThreadMain, this);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (r != 0) {
    if (start_failed_at_ < 0)
      Report(std::string("cannot start the sending thread: ") + strerror(r) + "; retrying");
    start_failed_at_ = now;
    return;
  }
  start_failed_at_ = -1;
  thread_running_.store(true, std::memory_order_release);
}

void *QueuedSink::ThreadMain(void *arg) {
  static_cast<QueuedSink *>(arg)->Run();
  return nullptr;
}

void QueuedSink::Run() {
  while (!stop_.load()) {
    if (SendSome())
      idle_naps_ = 0;
    else
      WaitForWork();
  }
}

void QueuedSink::WaitForWork() {
  // Short naps first, with no wake-up asked for: a producer that logs often
  // then never pays for waking this thread. Only after a quiet spell does
  // the next message wake it.
  if (idle_naps_ < kIdleNaps) {
    ++idle_naps_;
    SleepMs(1);
    return;
  }
  std::unique_lock<std::mutex> lock(wake_mutex_);
  consumer_waiting_.store(true, std::memory_order_seq_cst);
  if (queue_.head() == queue_.tail() && !HasOtherWork() && !stop_.load())
    wake_cv_.wait_for(lock, std::chrono::milliseconds(kSliceMs));
  consumer_waiting_.store(false, std::memory_order_relaxed);
}

void QueuedSink::SleepUnlessStopped(long ms) {
  const long until = MonotonicMs() + ms;
  for (long left; !stop_.load() && (left = until - MonotonicMs()) > 0;)
    SleepMs(std::min<long>(left, kSliceMs));
}

uint64_t QueuedSink::StopSending() {
  if (thread_running_.load()) {
    WaitUntil(queue_.tail(), drain_ms_);
    stop_.store(true);
    {
      std::lock_guard<std::mutex> lock(wake_mutex_);
      wake_cv_.notify_one();
    }
    pthread_join(thread_, nullptr);
    thread_running_.store(false);
  }
  uint64_t left = 0;
  uint64_t pos = queue_.head();
  const char *data;
  size_t len;
  while (queue_.Read(&pos, &data, &len))
    ++left;
  dropped_.fetch_add(left);
  return left;
}

void QueuedSink::WaitTillSent() {
  // Every message ends here: only a sink that took a FATAL message looks
  // at the thread's state.
  if (fatal_messages_.load(std::memory_order_relaxed) == 0)
    return;
  ThreadState *state = &thread_state;
  for (int i = 0; i < kFatalMarks; ++i) {
    if (state->fatal[i].sink == this) {
      state->fatal[i].sink = nullptr;
      WaitUntil(state->fatal[i].end, drain_ms_);
      return;
    }
  }
}

bool QueuedSink::WaitUntil(uint64_t end, int timeout_ms) {
  const long deadline = MonotonicMs() + timeout_ms;
  for (;;) {
    if (queue_.head() >= end && !HasOtherWork())
      return true;
    if (!thread_running_.load() || MonotonicMs() >= deadline)
      return false;
    SleepMs(1);
  }
}

void QueuedSink::ResetQueueInChild() {
  queue_.ResetInChild();
  // Made anew, whatever state the fork left them in.
  new (&start_mutex_) std::mutex;
  new (&wake_mutex_) std::mutex;
  new (&wake_cv_) std::condition_variable;
  thread_running_.store(false);
  consumer_waiting_.store(false);
  stop_.store(false);
  dropped_.store(0);
  sent_.store(0);
  start_failed_at_ = -1;
  idle_naps_ = 0;
}

} // namespace sinks
} // namespace talvik
