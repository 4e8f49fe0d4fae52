// The remote syslog sink: Send formats the message and copies it into the
// queue; one background thread per sink connects, writes, reconnects with
// capped exponential backoff and reports drops. Send runs on the logging
// thread with log_mutex held, so it never waits for the network and never
// logs through the library.

#include "talvik/remote_syslog_sink.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "logging/message_data.h"
#include "logging/runtime_lock.h"
#include "logging/stderr_output.h"
#include "sinks/configured_sinks.h"
#include "sinks/fork_reset.h"
#include "sinks/message_queue.h"
#include "sinks/syslog_format.h"
#include "sinks/syslog_transport.h"
#include "sinks/syslog_url.h"
#include "utilities/utilities.h"

namespace talvik {

using sinks::MessageQueue;
using sinks::SyslogIdentity;
using sinks::SyslogTransport;
using sinks::SyslogUrl;

namespace {

const int kInitialBackoffMs = 100;
const int kMaxBackoffMs = 5000;
const int kConnectTimeoutMs = 5000;
// Each wait of the thread is this short, so that a stop is seen soon.
const int kSliceMs = 100;
// RFC 5426 asks every receiver to take datagrams of 2048 octets.
const size_t kMaxDatagram = 2048;
const int kMaxRecordsPerWrite = 64;
// Naps of 1 ms before the sending thread sleeps until woken.
const int kIdleNaps = 50;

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

// What Send keeps per logging thread, in one thread-local block (each
// separate thread_local of a shared library costs a lookup).
struct SendThreadState {
  // The thread's id, asked of the kernel once per thread and fork.
  unsigned tid_generation = 0;
  long tid = 0;
  sinks::SyslogTimeCache time_cache;
  // The queue position this thread's last FATAL message ends at, so that
  // its WaitTillSent (and no other thread's) waits for the drain.
  const void *fatal_sink = nullptr;
  uint64_t fatal_end = 0;
};
thread_local SendThreadState send_thread_state;

long CachedThreadId(SendThreadState *state) {
  const unsigned now = trel_internal_namespace_::ForkGeneration();
  if (state->tid == 0 || state->tid_generation != now) {
    state->tid = static_cast<long>(trel_internal_namespace_::GetTID());
    state->tid_generation = now;
  }
  return state->tid;
}

// Microseconds of the message being sent; a host calling Send itself gets
// the clock's.
int MessageMicroseconds(const char *message) {
  const LogMessage::LogMessageData *record = record_being_sent;
  if (record != nullptr && record->message_text_ + record->num_prefix_chars_ == message)
    return record->usecs_;
  return static_cast<int>(trel_internal_namespace_::CycleClock_Now() % 1000000);
}

RemoteSyslogSink *configured_sink = nullptr;

} // namespace

class RemoteSyslogSink::Impl : public sinks::ForkAware {
public:
  Impl(const std::string &url, LogSeverity min_severity);
  ~Impl();

  void Send(LogSeverity severity, const char *base_filename, int line, const struct ::tm *tm_time,
            const char *message, size_t message_len);
  void WaitTillSent();
  bool WaitUntil(uint64_t end, int timeout_ms);
  void ResetInChild() override;

  const std::string url_text_;
  const LogSeverity min_severity_;
  const int drain_ms_;
  SyslogUrl url_;
  bool ok_ = false;
  std::string error_;
  SyslogIdentity identity_;
  MessageQueue queue_;
  std::atomic<uint64_t> dropped_{0};
  std::atomic<uint64_t> unreported_drops_{0};
  std::atomic<uint64_t> sent_{0};
  // FATAL messages enqueued (WaitTillSent's quick test).
  std::atomic<uint64_t> fatal_messages_{0};
  // A drop report is formatted and not yet wholly written.
  std::atomic<bool> report_pending_{false};

private:
  static void *ThreadMain(void *arg);
  void StartThreadLocked();
  void Run();
  void Report(const std::string &what);
  bool WriteSome();
  void Disconnect(const std::string &why);
  void BackOff();
  void WaitForWork();

  // Thread start: once per process, under start_mutex_.
  std::mutex start_mutex_;
  std::atomic<bool> thread_running_{false};
  pthread_t thread_;
  long start_failed_at_ = -1;

  std::atomic<bool> stop_{false};
  std::atomic<bool> consumer_waiting_{false};
  std::mutex wake_mutex_;
  std::condition_variable wake_cv_;

  // The background thread's own state.
  std::unique_ptr<SyslogTransport> transport_;
  bool connected_ = false;
  bool outage_reported_ = false;
  int backoff_ms_ = kInitialBackoffMs;
  int idle_naps_ = 0;
  int writes_in_a_row_ = 0;
  size_t partial_ = 0; // bytes of the head record already written (TCP)
  char report_[sinks::kMaxHeaderLen + 200];
  size_t report_len_ = 0;
  size_t report_off_ = 0;
  char prefixes_[kMaxRecordsPerWrite][12];
};

RemoteSyslogSink::Impl::Impl(const std::string &url, LogSeverity min_severity)
    : url_text_(url), min_severity_(min_severity),
      drain_ms_(FLAGS_syslog_remote_drain_ms < 0 ? 0 : FLAGS_syslog_remote_drain_ms),
      queue_(static_cast<size_t>(FLAGS_syslog_remote_queue_bytes < (64 << 10)
                                     ? (64 << 10)
                                     : FLAGS_syslog_remote_queue_bytes)) {
  char host[256] = {};
  if (gethostname(host, sizeof(host) - 1) != 0)
    host[0] = '\0';
  // Before InitTalvikLogging the library knows no name; the C library does.
  sinks::MakeIdentity(FLAGS_syslog_remote_facility, host,
                      trel_internal_namespace_::IsTalvikLoggingInitialized()
                          ? trel_internal_namespace_::ProgramInvocationShortName()
                          : program_invocation_short_name,
                      static_cast<long>(getpid()), &identity_);
  if (sinks::ParseSyslogUrl(url, &url_, &error_)) {
    transport_ = sinks::MakeSyslogTransport(url_, FLAGS_syslog_remote_ca_file, &error_);
    ok_ = transport_ != nullptr;
  }
  if (!ok_)
    error_ = url + ": " + error_;
  sinks::RegisterForkAware(this);
}

RemoteSyslogSink::Impl::~Impl() {
  sinks::UnregisterForkAware(this);
  if (thread_running_.load()) {
    WaitUntil(queue_.tail(), drain_ms_);
    stop_.store(true);
    {
      std::lock_guard<std::mutex> lock(wake_mutex_);
      wake_cv_.notify_one();
    }
    pthread_join(thread_, nullptr);
  }
  uint64_t left = 0;
  uint64_t pos = queue_.head();
  const char *data;
  size_t len;
  while (queue_.Read(&pos, &data, &len))
    ++left;
  dropped_.fetch_add(left);
  const uint64_t unreported = unreported_drops_.load() + left;
  if (unreported != 0) {
    Report(std::to_string(unreported) +
           " messages were not delivered (dropped while the queue was full, or still queued "
           "when the sink was destroyed)");
  }
  if (transport_ != nullptr)
    transport_->Close();
}

void RemoteSyslogSink::Impl::Report(const std::string &what) {
  const std::string line = "talvik: remote log " + url_text_ + ": " + what + "\n";
  WriteToStderr(line.data(), line.size());
}

void RemoteSyslogSink::Impl::Send(LogSeverity severity, const char *base_filename, int line,
                                  const struct ::tm *tm_time, const char *message,
                                  size_t message_len) {
  if (severity < min_severity_)
    return;
  if (!ok_) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  char header[sinks::kMaxHeaderLen];
  SendThreadState *state = &send_thread_state;
  const size_t header_len =
      sinks::FormatHeader(header, identity_, severity, *tm_time, MessageMicroseconds(message),
                          base_filename, line, CachedThreadId(state), &state->time_cache);
  if (!thread_running_.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(start_mutex_);
    StartThreadLocked();
  }
  if (!queue_.Push(header, header_len, message, message_len)) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    unreported_drops_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (severity == TALVIK_FATAL) {
    state->fatal_sink = this;
    state->fatal_end = queue_.tail();
    fatal_messages_.fetch_add(1);
  }
  if (consumer_waiting_.load(std::memory_order_seq_cst)) {
    std::lock_guard<std::mutex> lock(wake_mutex_);
    wake_cv_.notify_one();
  }
}

void RemoteSyslogSink::Impl::StartThreadLocked() {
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
  const int r = pthread_create(&thread_, nullptr, &Impl::ThreadMain, this);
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

void *RemoteSyslogSink::Impl::ThreadMain(void *arg) {
  static_cast<Impl *>(arg)->Run();
  return nullptr;
}

void RemoteSyslogSink::Impl::WaitForWork() {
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
  if (queue_.head() == queue_.tail() && unreported_drops_.load() == 0 && !stop_.load())
    wake_cv_.wait_for(lock, std::chrono::milliseconds(kSliceMs));
  consumer_waiting_.store(false, std::memory_order_relaxed);
}

// Sleeps the current backoff (in slices, so that a stop is seen) and
// doubles it, up to its cap.
void RemoteSyslogSink::Impl::BackOff() {
  const long until = MonotonicMs() + backoff_ms_;
  backoff_ms_ = std::min(backoff_ms_ * 2, kMaxBackoffMs);
  for (long left; !stop_.load() && (left = until - MonotonicMs()) > 0;)
    SleepMs(std::min<long>(left, kSliceMs));
}

void RemoteSyslogSink::Impl::Disconnect(const std::string &why) {
  transport_->Close();
  connected_ = false;
  // What was cut short is sent again, whole, on the next connection.
  partial_ = 0;
  report_off_ = 0;
  if (!outage_reported_) {
    Report(why + "; reconnecting");
    outage_reported_ = true;
  }
}

void RemoteSyslogSink::Impl::Run() {
  while (!stop_.load()) {
    if (!connected_) {
      std::string error;
      if (!transport_->Connect(kConnectTimeoutMs, &error)) {
        if (!outage_reported_) {
          Report("cannot connect: " + error + "; retrying");
          outage_reported_ = true;
        }
        BackOff();
        continue;
      }
      connected_ = true;
    }
    if (transport_->PeerGone()) {
      Disconnect("the collector closed the connection");
      continue;
    }
    if (!WriteSome())
      WaitForWork();
  }
}

// Writes the pending drop report and then queued records; false when there
// was nothing to write.
bool RemoteSyslogSink::Impl::WriteSome() {
  const bool datagram = transport_->datagram();
  if (report_len_ == 0 && partial_ == 0 && unreported_drops_.load() != 0) {
    // Pending before the count leaves unreported_drops_, for WaitUntil.
    report_pending_.store(true);
    const uint64_t count = unreported_drops_.exchange(0);
    if (count != 0) {
      struct timespec now;
      clock_gettime(CLOCK_REALTIME, &now);
      struct ::tm local;
      // Under the lock that keeps forks out of the time-zone lock.
      LocalTime(now.tv_sec, &local);
      report_len_ = sinks::FormatDropReport(report_, sizeof(report_), identity_, local,
                                            static_cast<int>(now.tv_nsec / 1000), count);
      report_off_ = 0;
    }
  }

  struct iovec iov[2 * kMaxRecordsPerWrite + 2];
  int iov_count = 0;
  uint64_t ends[kMaxRecordsPerWrite];
  size_t sizes[kMaxRecordsPerWrite];
  int records = 0;
  size_t report_size = 0;
  if (report_len_ != 0) {
    report_size = report_len_ - report_off_;
    if (datagram) {
      iov[iov_count++] = {report_, report_len_};
    } else {
      // The octet count is part of the report's bytes.
      const int n = snprintf(prefixes_[0], sizeof(prefixes_[0]), "%zu ", report_len_);
      const size_t prefix_len = static_cast<size_t>(n);
      report_size = prefix_len + report_len_ - report_off_;
      if (report_off_ < prefix_len) {
        iov[iov_count++] = {prefixes_[0] + report_off_, prefix_len - report_off_};
        iov[iov_count++] = {report_, report_len_};
      } else {
        iov[iov_count++] = {report_ + (report_off_ - prefix_len), report_size};
      }
    }
  }
  if (!(datagram && iov_count != 0)) {
    const uint64_t end = queue_.tail();
    uint64_t pos = queue_.head();
    const char *data;
    size_t len;
    const int first_prefix = iov_count != 0 ? 1 : 0;
    while (records < kMaxRecordsPerWrite - first_prefix && queue_.Read(&pos, end, &data, &len)) {
      if (datagram) {
        iov[iov_count++] = {const_cast<char *>(data), sinks::Utf8Prefix(data, len, kMaxDatagram)};
        ends[records++] = pos;
        break; // one datagram per write
      }
      char *prefix = prefixes_[records + first_prefix];
      const size_t prefix_len = static_cast<size_t>(snprintf(prefix, 12, "%zu ", len));
      size_t skip = records == 0 ? partial_ : 0;
      if (skip < prefix_len) {
        iov[iov_count++] = {prefix + skip, prefix_len - skip};
        skip = 0;
      } else {
        skip -= prefix_len;
      }
      iov[iov_count++] = {const_cast<char *>(data) + skip, len - skip};
      ends[records] = pos;
      sizes[records] = prefix_len + len - (records == 0 ? partial_ : 0);
      ++records;
    }
  }
  if (iov_count == 0)
    return false;
  idle_naps_ = 0;

  std::string error;
  long n = transport_->Write(iov, iov_count, kSliceMs, &error);
  if (n < 0 && datagram) {
    // A refusal (ICMP) reported by this send belongs to an earlier
    // datagram; this one was not sent and goes again after the backoff,
    // on the same socket.
    writes_in_a_row_ = 0;
    if (!outage_reported_) {
      Report("the collector refuses datagrams: " + error + "; retrying");
      outage_reported_ = true;
    }
    BackOff();
    return true;
  }
  if (n < 0) {
    Disconnect("connection lost: " + error);
    return true;
  }
  if (n == 0)
    return true; // the collector takes nothing for now; the same bytes go next time
  // The outage ends with writes that go through, not with the connection:
  // a collector may accept and close at once, and a datagram to a port
  // nobody listens on is only refused at the next send, so over UDP it
  // takes two in a row.
  ++writes_in_a_row_;
  if (!datagram || writes_in_a_row_ >= 2) {
    backoff_ms_ = kInitialBackoffMs;
    if (outage_reported_) {
      Report(datagram ? "the collector takes datagrams again" : "connected");
      outage_reported_ = false;
    }
  }
  if (datagram) {
    if (report_len_ != 0) {
      report_len_ = 0;
      report_pending_.store(false);
    } else {
      queue_.Release(ends[0]);
      sent_.fetch_add(1, std::memory_order_relaxed);
    }
    return true;
  }
  size_t written = static_cast<size_t>(n);
  if (report_len_ != 0) {
    if (written < report_size) {
      report_off_ += written;
      return true;
    }
    written -= report_size;
    report_len_ = 0;
    report_off_ = 0;
    report_pending_.store(false);
  }
  for (int i = 0; i < records; ++i) {
    if (written < sizes[i]) {
      partial_ += written;
      break;
    }
    written -= sizes[i];
    partial_ = 0;
    queue_.Release(ends[i]);
    sent_.fetch_add(1, std::memory_order_relaxed);
  }
  return true;
}

void RemoteSyslogSink::Impl::WaitTillSent() {
  // Every message ends here: only a sink that took a FATAL message looks
  // at the thread's state.
  if (fatal_messages_.load(std::memory_order_relaxed) == 0)
    return;
  SendThreadState *state = &send_thread_state;
  if (state->fatal_sink != this)
    return;
  state->fatal_sink = nullptr;
  WaitUntil(state->fatal_end, drain_ms_);
}

bool RemoteSyslogSink::Impl::WaitUntil(uint64_t end, int timeout_ms) {
  const long deadline = MonotonicMs() + timeout_ms;
  for (;;) {
    if (queue_.head() >= end && unreported_drops_.load() == 0 && !report_pending_.load())
      return true;
    if (!thread_running_.load() || MonotonicMs() >= deadline)
      return false;
    SleepMs(1);
  }
}

void RemoteSyslogSink::Impl::ResetInChild() {
  // The parent sends what it queued; the child starts empty, with its own
  // pid, thread and connection.
  queue_.ResetInChild();
  new (&start_mutex_) std::mutex;
  new (&wake_mutex_) std::mutex;
  new (&wake_cv_) std::condition_variable;
  thread_running_.store(false);
  consumer_waiting_.store(false);
  stop_.store(false);
  dropped_.store(0);
  unreported_drops_.store(0);
  sent_.store(0);
  sinks::SetIdentityPid(static_cast<long>(getpid()), &identity_);
  if (transport_ != nullptr)
    transport_->Abandon();
  connected_ = false;
  outage_reported_ = false;
  backoff_ms_ = kInitialBackoffMs;
  idle_naps_ = 0;
  writes_in_a_row_ = 0;
  partial_ = 0;
  report_len_ = 0;
  report_off_ = 0;
  report_pending_.store(false);
  start_failed_at_ = -1;
}

RemoteSyslogSink::RemoteSyslogSink(const std::string &url, LogSeverity min_severity)
    : impl_(new Impl(url, min_severity)) {}

RemoteSyslogSink::~RemoteSyslogSink() {
  if (configured_sink == this)
    configured_sink = nullptr;
  delete impl_;
}

void RemoteSyslogSink::Send(LogSeverity severity, const char *, const char *base_filename, int line,
                            const struct ::tm *tm_time, const char *message, size_t message_len) {
  impl_->Send(severity, base_filename, line, tm_time, message, message_len);
}

void RemoteSyslogSink::WaitTillSent() { impl_->WaitTillSent(); }

bool RemoteSyslogSink::ok() const { return impl_->ok_; }

std::string RemoteSyslogSink::error() const { return impl_->ok_ ? std::string() : impl_->error_; }

std::string RemoteSyslogSink::url() const { return impl_->url_text_; }

bool RemoteSyslogSink::WaitUntilDrained(int timeout_ms) {
  return impl_->WaitUntil(impl_->queue_.tail(), timeout_ms);
}

uint64_t RemoteSyslogSink::dropped() const { return impl_->dropped_.load(); }

uint64_t RemoteSyslogSink::sent() const { return impl_->sent_.load(); }

RemoteSyslogSink *RemoteSyslogSink::Configured() {
  return __atomic_load_n(&configured_sink, __ATOMIC_ACQUIRE);
}

namespace sinks {

void SetConfiguredRemoteSink(RemoteSyslogSink *sink) {
  __atomic_store_n(&configured_sink, sink, __ATOMIC_RELEASE);
}

} // namespace sinks

} // namespace talvik
