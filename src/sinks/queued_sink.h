// What the asynchronous sinks (remote syslog, journal) share: the
// statement's side copies a message's raw fields into a bounded queue and
// never waits; one background thread, started when first needed and again
// in a forked child, drains it through the sink's own SendSome hook,
// napping and then sleeping until woken when there is nothing to send; and
// a FATAL message's bounded wait for the drain.
#ifndef TALVIK_SINKS_QUEUED_SINK_H_
#define TALVIK_SINKS_QUEUED_SINK_H_

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "sinks/message_queue.h"
#include "talvik/log_severity.h"

namespace talvik {
namespace sinks {

// The longest file name a record keeps.
const size_t kMaxRecordFileLen = 1024;

// A message as queued: the statement's fields, copied as they are, so that
// formatting them is the sending thread's work.
struct QueuedMessage {
  LogSeverity severity;
  int line;
  long tid;
  // The statement's local time: the fields of struct tm a sink may use
  // (date, time of day, tm_gmtoff), and its microseconds.
  struct ::tm local;
  int usecs;
  const char *file;
  size_t file_len;
  const char *text;
  size_t text_len;
};

long MonotonicMs();
void SleepMs(long ms);

// The contract with a sink built on it: Enqueue runs on the logging thread
// (any number at once); SendSome, HasOtherWork and Report run on the
// sending thread, except that Report also runs where the sink is made and
// destroyed. The sink's destructor calls StopSending first, before any of
// its own members go; its ResetInChild calls ResetQueueInChild.
class QueuedSink {
public:
  // The queue size and drain time are read from the settings now.
  QueuedSink();
  virtual ~QueuedSink();

  // Copies the message into the queue and wakes the sending thread if it
  // sleeps; false when the queue is full (the message is counted dropped).
  bool Enqueue(LogSeverity severity, const char *file, int line, const struct ::tm *local,
               const char *text, size_t text_len);
  // Counts a message the sink could not take at all.
  void CountDropped() { dropped_.fetch_add(1, std::memory_order_relaxed); }
  // After a FATAL message of this thread, waits (bounded by the drain
  // time) for the queue to drain up to it; otherwise returns at once.
  void WaitTillSent();
  // Waits until the queue holds nothing before `end` and the sink has no
  // other work, or `timeout_ms` has passed; true when drained.
  bool WaitUntil(uint64_t end, int timeout_ms);
  bool WaitUntilDrained(int timeout_ms) { return WaitUntil(queue_.tail(), timeout_ms); }

  uint64_t dropped() const { return dropped_.load(); }
  uint64_t sent() const { return sent_.load(); }

protected:
  // The sending thread's turn: sends what it can of the queue (and of any
  // other work); false when there was nothing to do, and the thread then
  // waits for a message.
  virtual bool SendSome() = 0;
  // Work outside the queue, such as a drop report to send: it keeps the
  // thread from sleeping, and WaitUntil waiting.
  virtual bool HasOtherWork() const { return false; }
  // Says something about the sink on standard error.
  virtual void Report(const std::string &what) = 0;

  // Gives the queue the drain time, stops and joins the thread, then
  // counts what is still queued as dropped; returns that count.
  uint64_t StopSending();
  // In a forked child: the parent sends what it queued; the child starts
  // with an empty queue and no thread.
  void ResetQueueInChild();

  // The message of the record at `data` (a queue Read), pointing into it.
  static QueuedMessage Decode(const char *data, size_t len);
  bool stopping() const { return stop_.load(); }
  // Sleeps `ms` in short slices, returning early once stopping.
  void SleepUnlessStopped(long ms);
  // After a write that emptied the queue: a nap, so that the next write
  // takes what the producers queued meanwhile as one batch, and the
  // sending thread does not read each record right behind the statement
  // that writes it (the two cores would pass the ring's lines and its tail
  // back and forth per message).
  void NapAfterDrain() { SleepUnlessStopped(1); }
  void CountSent() { sent_.fetch_add(1, std::memory_order_relaxed); }
  void AddDropped(uint64_t n) { dropped_.fetch_add(n); }

  const int drain_ms_;
  MessageQueue queue_;

private:
  static void *ThreadMain(void *arg);
  void StartThread();
  void Run();
  void WaitForWork();

  std::atomic<uint64_t> dropped_{0};
  // FATAL messages enqueued (WaitTillSent's quick test).
  std::atomic<uint64_t> fatal_messages_{0};

  // Thread start: once per process, under start_mutex_.
  std::mutex start_mutex_;
  std::atomic<bool> thread_running_{false};
  pthread_t thread_;
  long start_failed_at_ = -1;

  std::atomic<bool> stop_{false};
  // Set by the sending thread before it sleeps, so that only then does a
  // message pay for waking it.
  std::atomic<bool> consumer_waiting_{false};
  std::mutex wake_mutex_;
  std::condition_variable wake_cv_;

  // The sending thread's line, apart from the fields every Enqueue reads.
  alignas(64) std::atomic<uint64_t> sent_{0};
  int idle_naps_ = 0;

  QueuedSink(const QueuedSink &) = delete;
  QueuedSink &operator=(const QueuedSink &) = delete;
};

} // namespace sinks
} // namespace talvik

#endif // TALVIK_SINKS_QUEUED_SINK_H_
