// The journal sink: Send packs the fields into a queue record; the
// background thread hands each record to sd_journal_sendv, retrying with
// backoff while the journal cannot take it.

#include "talvik/journal_sink.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>

#if TALVIK_HAVE_LIBSYSTEMD
// The code position is the message's own, not that of the call in this file.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>
#endif

#include "logging/message_data.h"
#include "logging/stderr_output.h"
#include "sinks/configured_sinks.h"
#include "sinks/fork_reset.h"
#include "sinks/message_queue.h"
#include "sinks/syslog_format.h"
#include "talvik/remote_syslog_sink.h"
#include "utilities/utilities.h"

namespace talvik {

namespace {

const int kSliceMs = 100;
const int kInitialBackoffMs = 100;
const int kMaxBackoffMs = 5000;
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

long CachedThreadId() {
  thread_local unsigned generation = 0;
  thread_local long tid = 0;
  const unsigned now = trel_internal_namespace_::ForkGeneration();
  if (tid == 0 || generation != now) {
    tid = static_cast<long>(trel_internal_namespace_::GetTID());
    generation = now;
  }
  return tid;
}

// A queue record: this head, the file name, then the message text.
struct RecordHead {
  int32_t severity;
  int32_t line;
  int64_t tid;
  uint32_t file_len;
};

const size_t kMaxFileLen = 1024;

struct FatalMark {
  const void *sink;
  uint64_t end;
};
thread_local FatalMark fatal_mark = {nullptr, 0};

JournalSink *configured_journal = nullptr;

} // namespace

class JournalSink::Impl : public sinks::ForkAware {
public:
  explicit Impl(LogSeverity min_severity);
  ~Impl();

  void Send(LogSeverity severity, const char *full_filename, int line, const char *message,
            size_t message_len);
  void WaitTillSent();
  bool WaitUntil(uint64_t end, int timeout_ms);
  void ResetInChild() override;

  const LogSeverity min_severity_;
  const int drain_ms_;
  bool ok_ = false;
  std::string error_;
  sinks::MessageQueue queue_;
  std::string identifier_;
  std::atomic<uint64_t> dropped_{0};
  std::atomic<uint64_t> sent_{0};
  std::atomic<uint64_t> fatal_messages_{0};

private:
  static void *ThreadMain(void *arg);
  void Run();
  bool Deliver(const char *data, size_t len, int *error);
  void Report(const std::string &what);

  std::mutex start_mutex_;
  std::atomic<bool> thread_running_{false};
  pthread_t thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> consumer_waiting_{false};
  std::mutex wake_mutex_;
  std::condition_variable wake_cv_;
  bool outage_reported_ = false;
};

JournalSink::Impl::Impl(LogSeverity min_severity)
    : min_severity_(min_severity),
      drain_ms_(FLAGS_syslog_remote_drain_ms < 0 ? 0 : FLAGS_syslog_remote_drain_ms),
      queue_(static_cast<size_t>(FLAGS_syslog_remote_queue_bytes < (64 << 10)
                                     ? (64 << 10)
                                     : FLAGS_syslog_remote_queue_bytes)),
      identifier_(trel_internal_namespace_::ProgramInvocationShortName()) {
#if TALVIK_HAVE_LIBSYSTEMD
  ok_ = true;
#else
  error_ = "the journal needs libsystemd, and this build of talvik has none (install "
           "libsystemd-dev and rebuild)";
#endif
  sinks::RegisterForkAware(this);
}

JournalSink::Impl::~Impl() {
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
  if (dropped_.load() != 0)
    Report(std::to_string(dropped_.load()) + " messages were not delivered");
}

void JournalSink::Impl::Report(const std::string &what) {
  const std::string line = "talvik: journal: " + what + "\n";
  WriteToStderr(line.data(), line.size());
}

void JournalSink::Impl::Send(LogSeverity severity, const char *full_filename, int line,
                             const char *message, size_t message_len) {
  if (severity < min_severity_)
    return;
  if (!ok_) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (!thread_running_.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(start_mutex_);
    if (!thread_running_.load()) {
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
      if (r == 0)
        thread_running_.store(true, std::memory_order_release);
    }
  }
  char head_bytes[sizeof(RecordHead) + kMaxFileLen];
  RecordHead head;
  head.severity = severity;
  head.line = line;
  head.tid = CachedThreadId();
  const char *file = full_filename != nullptr ? full_filename : "";
  head.file_len = static_cast<uint32_t>(std::min(strlen(file), kMaxFileLen));
  memcpy(head_bytes, &head, sizeof(head));
  memcpy(head_bytes + sizeof(head), file, head.file_len);
  if (!queue_.Push(head_bytes, sizeof(head) + head.file_len, message, message_len)) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (severity == TALVIK_FATAL) {
    fatal_mark.sink = this;
    fatal_mark.end = queue_.tail();
    fatal_messages_.fetch_add(1);
  }
  if (consumer_waiting_.load(std::memory_order_seq_cst)) {
    std::lock_guard<std::mutex> lock(wake_mutex_);
    wake_cv_.notify_one();
  }
}

void *JournalSink::Impl::ThreadMain(void *arg) {
  static_cast<Impl *>(arg)->Run();
  return nullptr;
}

bool JournalSink::Impl::Deliver(const char *data, size_t len, int *error) {
#if TALVIK_HAVE_LIBSYSTEMD
  RecordHead head;
  memcpy(&head, data, sizeof(head));
  const char *file = data + sizeof(head);
  const char *message = file + head.file_len;
  const size_t message_len = len - sizeof(head) - head.file_len;
  const LogSeverity severity =
      head.severity >= 0 && head.severity < NUM_SEVERITIES ? head.severity : TALVIK_ERROR;

  char priority[16];
  char code_line[32];
  char tid[32];
  char severity_field[32];
  const int priority_len =
      snprintf(priority, sizeof(priority), "PRIORITY=%d", sinks::SyslogSeverity(severity));
  const int line_len = snprintf(code_line, sizeof(code_line), "CODE_LINE=%d", head.line);
  const int tid_len = snprintf(tid, sizeof(tid), "TID=%lld", static_cast<long long>(head.tid));
  const int severity_len = snprintf(severity_field, sizeof(severity_field), "TALVIK_SEVERITY=%s",
                                    LogSeverityNames[severity]);
  // A field is one iovec: "NAME=" and its value must be adjacent, so the
  // message and file are copied behind their names.
  thread_local std::string message_field;
  thread_local std::string file_field;
  thread_local std::string identifier_field;
  message_field.assign("MESSAGE=");
  message_field.append(message, message_len);
  file_field.assign("CODE_FILE=");
  file_field.append(file, head.file_len);
  identifier_field.assign("SYSLOG_IDENTIFIER=");
  identifier_field.append(identifier_);
  struct iovec iov[7] = {
      {const_cast<char *>(message_field.data()), message_field.size()},
      {priority, static_cast<size_t>(priority_len)},
      {const_cast<char *>(file_field.data()), file_field.size()},
      {code_line, static_cast<size_t>(line_len)},
      {tid, static_cast<size_t>(tid_len)},
      {const_cast<char *>(identifier_field.data()), identifier_field.size()},
      {severity_field, static_cast<size_t>(severity_len)},
  };
  // sd_journal_sendv reports success when no journal listens at all (its
  // socket is missing), which would lose the entry without a word.
  struct stat socket_stat;
  if (stat("/run/systemd/journal/socket", &socket_stat) != 0) {
    *error = errno;
    return false;
  }
  const int r = sd_journal_sendv(iov, 7);
  *error = -r;
  return r >= 0;
#else
  (void)data;
  (void)len;
  *error = ENOSYS;
  return false;
#endif
}

void JournalSink::Impl::Run() {
  int backoff_ms = kInitialBackoffMs;
  int idle_naps = 0;
  while (!stop_.load()) {
    uint64_t pos = queue_.head();
    const char *data;
    size_t len;
    if (!queue_.Read(&pos, &data, &len)) {
      // Naps first, so that busy producers need not wake this thread.
      if (idle_naps < kIdleNaps) {
        ++idle_naps;
        SleepMs(1);
        continue;
      }
      std::unique_lock<std::mutex> lock(wake_mutex_);
      consumer_waiting_.store(true, std::memory_order_seq_cst);
      if (queue_.head() == queue_.tail() && !stop_.load())
        wake_cv_.wait_for(lock, std::chrono::milliseconds(kSliceMs));
      consumer_waiting_.store(false, std::memory_order_relaxed);
      continue;
    }
    idle_naps = 0;
    int error = 0;
    if (Deliver(data, len, &error)) {
      queue_.Release(pos);
      sent_.fetch_add(1, std::memory_order_relaxed);
      backoff_ms = kInitialBackoffMs;
      if (outage_reported_) {
        Report("delivering again");
        outage_reported_ = false;
      }
      continue;
    }
    if (!outage_reported_) {
      char buf[128];
      Report(std::string("cannot deliver: ") + strerror_r(error, buf, sizeof(buf)) + "; retrying");
      outage_reported_ = true;
    }
    const long until = MonotonicMs() + backoff_ms;
    backoff_ms = std::min(backoff_ms * 2, kMaxBackoffMs);
    for (long left; !stop_.load() && (left = until - MonotonicMs()) > 0;)
      SleepMs(std::min<long>(left, kSliceMs));
  }
}

void JournalSink::Impl::WaitTillSent() {
  if (fatal_messages_.load(std::memory_order_relaxed) == 0)
    return;
  if (fatal_mark.sink != this)
    return;
  fatal_mark.sink = nullptr;
  WaitUntil(fatal_mark.end, drain_ms_);
}

bool JournalSink::Impl::WaitUntil(uint64_t end, int timeout_ms) {
  const long deadline = MonotonicMs() + timeout_ms;
  for (;;) {
    if (queue_.head() >= end)
      return true;
    if (!thread_running_.load() || MonotonicMs() >= deadline)
      return false;
    SleepMs(1);
  }
}

void JournalSink::Impl::ResetInChild() {
  queue_.ResetInChild();
  new (&start_mutex_) std::mutex;
  new (&wake_mutex_) std::mutex;
  new (&wake_cv_) std::condition_variable;
  thread_running_.store(false);
  consumer_waiting_.store(false);
  stop_.store(false);
  dropped_.store(0);
  sent_.store(0);
  outage_reported_ = false;
}

JournalSink::JournalSink(LogSeverity min_severity) : impl_(new Impl(min_severity)) {}

JournalSink::~JournalSink() {
  if (configured_journal == this)
    configured_journal = nullptr;
  delete impl_;
}

void JournalSink::Send(LogSeverity severity, const char *full_filename, const char *, int line,
                       const struct ::tm *, const char *message, size_t message_len) {
  impl_->Send(severity, full_filename, line, message, message_len);
}

void JournalSink::WaitTillSent() { impl_->WaitTillSent(); }

bool JournalSink::ok() const { return impl_->ok_; }

std::string JournalSink::error() const { return impl_->error_; }

bool JournalSink::WaitUntilDrained(int timeout_ms) {
  return impl_->WaitUntil(impl_->queue_.tail(), timeout_ms);
}

uint64_t JournalSink::dropped() const { return impl_->dropped_.load(); }

uint64_t JournalSink::sent() const { return impl_->sent_.load(); }

JournalSink *JournalSink::Configured() {
  return __atomic_load_n(&configured_journal, __ATOMIC_ACQUIRE);
}

namespace sinks {

void SetConfiguredJournalSink(JournalSink *sink) {
  __atomic_store_n(&configured_journal, sink, __ATOMIC_RELEASE);
}

} // namespace sinks

} // namespace talvik
