// The journal sink: Send queues the message's fields; the background
// thread hands each record to sd_journal_sendv, retrying with backoff while
// the journal cannot take it.

#include "talvik/journal_sink.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>

#include <algorithm>
#include <string>

#if TALVIK_HAVE_LIBSYSTEMD
// The code position is the message's own, not that of the call in this file.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>
#endif

#include "logging/stderr_output.h"
#include "sinks/configured_sinks.h"
#include "sinks/fork_reset.h"
#include "sinks/queued_sink.h"
#include "sinks/syslog_format.h"
#include "utilities/utilities.h"

namespace talvik {

namespace {

// With doubling from the first value and a cap at the second, failed attempts are followed by
// waits of 100, 200, 400, 800, 1600, 3200, then 5000 ms each time.
const int kInitialBackoffMs = 100;
const int kMaxBackoffMs = 5000;

// Not an owner: the sink's destructor clears it, so Configured() gives null before a sink is set
// and after it is destroyed.
JournalSink *configured_journal = nullptr;

} // namespace

// Send runs on the logging threads and only fills the queue; SendSome and Deliver run on the
// thread that QueuedSink starts at the first Enqueue.
class JournalSink::Impl : public sinks::QueuedSink, public sinks::ForkAware {
public:
  explicit Impl(LogSeverity min_severity);
  ~Impl() override;

  void Send(LogSeverity severity, const char *full_filename, int line, const struct ::tm *tm_time,
            const char *message, size_t message_len);
  void ResetInChild() override;

  const LogSeverity min_severity_;
  // Set only in the constructor. While false, Send queues nothing, so the sending thread is never
  // started.
  bool ok_ = false;
  std::string error_;
  std::string identifier_;

private:
  bool SendSome() override;
  void Report(const std::string &what) override;
  bool Deliver(const sinks::QueuedMessage &m, int *error);

  // The background thread's own state.
  bool outage_reported_ = false;
  int backoff_ms_ = kInitialBackoffMs;
};

JournalSink::Impl::Impl(LogSeverity min_severity)
    : min_severity_(min_severity),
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
  // Unregistered first, so that a fork during the drain below does not reset a sink being
  // destroyed. StopSending must be called here and not left to the base class: the thread it joins
  // calls this class's overrides and reads identifier_.
  sinks::UnregisterForkAware(this);
  StopSending();
  // Read after StopSending, which adds the records still queued to the count.
  if (dropped() != 0)
    Report(std::to_string(dropped()) + " messages were not delivered");
}

void JournalSink::Impl::Report(const std::string &what) {
  const std::string line = "talvik: journal: " + what + "\n";
  WriteToStderr(line.data(), line.size());
}

void JournalSink::Impl::Send(LogSeverity severity, const char *full_filename, int line,
                             const struct ::tm *tm_time, const char *message, size_t message_len) {
  // Tested before ok_, so a message below the threshold does not count as dropped.
  if (severity < min_severity_)
    return;
  if (!ok_) {
    CountDropped();
    return;
  }
  // The result is not needed: when the queue is full, Enqueue counts the drop itself and the
  // caller does not wait.
  Enqueue(severity, full_filename, line, tm_time, message, message_len);
}

bool JournalSink::Impl::Deliver(const sinks::QueuedMessage &m, int *error) {
#if TALVIK_HAVE_LIBSYSTEMD
  // The lengths snprintf returns become the iovec lengths, so each buffer must hold its longest
  // field: "CODE_LINE=-2147483648" is 21 characters, well within 32.
  char priority[16];
  char code_line[32];
  char tid[32];
  char severity_field[32];
  const int priority_len =
      snprintf(priority, sizeof(priority), "PRIORITY=%d", sinks::SyslogSeverity(m.severity));
  const int line_len = snprintf(code_line, sizeof(code_line), "CODE_LINE=%d", m.line);
  const int tid_len = snprintf(tid, sizeof(tid), "TID=%lld", static_cast<long long>(m.tid));
  // Decode has already replaced an out-of-range severity, so the index is valid.
  const int severity_len = snprintf(severity_field, sizeof(severity_field), "TALVIK_SEVERITY=%s",
                                    LogSeverityNames[m.severity]);
  // A field is one iovec: "NAME=" and its value must be adjacent, so the
  // message and file are copied behind their names.
  thread_local std::string message_field;
  thread_local std::string file_field;
  thread_local std::string identifier_field;
  // The iovecs below point into these strings, which must stay unchanged until sd_journal_sendv
  // returns.
  message_field.assign("MESSAGE=");
  message_field.append(m.text, m.text_len);
  file_field.assign("CODE_FILE=");
  file_field.append(m.file, m.file_len);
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
  // A failure comes back as a negative errno value; it is negated for strerror_r.
  const int r = sd_journal_sendv(iov, 7);
  *error = -r;
  return r >= 0;
#else
  (void)m;
  *error = ENOSYS;
  return false;
#endif
}

// False means only that the queue was empty, which sends Run to WaitForWork. A failed delivery
// returns true, having done its own waiting here.
bool JournalSink::Impl::SendSome() {
  uint64_t pos = queue_.head();
  const char *data;
  size_t len;
  if (!queue_.Read(&pos, &data, &len))
    return false;
  int error = 0;
  if (Deliver(Decode(data, len), &error)) {
    // Released only after delivery: the decoded message points into the ring, whose space
    // producers may reuse from here on. A failed record stays at the head and is tried again
    // before later ones.
    queue_.Release(pos);
    CountSent();
    backoff_ms_ = kInitialBackoffMs;
    if (outage_reported_) {
      Report("delivering again");
      outage_reported_ = false;
    }
    return true;
  }
  // One line for each outage, however many attempts fail.
  if (!outage_reported_) {
    char buf[128];
    Report(std::string("cannot deliver: ") + strerror_r(error, buf, sizeof(buf)) + "; retrying");
    outage_reported_ = true;
  }
  const int ms = backoff_ms_;
  backoff_ms_ = std::min(backoff_ms_ * 2, kMaxBackoffMs);
  // Returns early on a stop, so a long backoff does not hold up the join in StopSending.
  SleepUnlessStopped(ms);
  return true;
}

// The child starts with an empty queue and no backoff; its first Enqueue starts a new thread.
void JournalSink::Impl::ResetInChild() {
  ResetQueueInChild();
  outage_reported_ = false;
  backoff_ms_ = kInitialBackoffMs;
}

JournalSink::JournalSink(LogSeverity min_severity) : impl_(new Impl(min_severity)) {}

JournalSink::~JournalSink() {
  if (configured_journal == this)
    configured_journal = nullptr;
  delete impl_;
}

// The unnamed argument is ignored: CODE_FILE is built from full_filename.
void JournalSink::Send(LogSeverity severity, const char *full_filename, const char *, int line,
                       const struct ::tm *tm_time, const char *message, size_t message_len) {
  impl_->Send(severity, full_filename, line, tm_time, message, message_len);
}

void JournalSink::WaitTillSent() { impl_->WaitTillSent(); }

bool JournalSink::ok() const { return impl_->ok_; }

std::string JournalSink::error() const { return impl_->error_; }

bool JournalSink::WaitUntilDrained(int timeout_ms) { return impl_->WaitUntilDrained(timeout_ms); }

uint64_t JournalSink::dropped() const { return impl_->dropped(); }

uint64_t JournalSink::sent() const { return impl_->sent(); }

JournalSink *JournalSink::Configured() {
  // Pairs with the release store below: a thread that sees the pointer also sees the constructed
  // sink.
  return __atomic_load_n(&configured_journal, __ATOMIC_ACQUIRE);
}

namespace sinks {

void SetConfiguredJournalSink(JournalSink *sink) {
  __atomic_store_n(&configured_journal, sink, __ATOMIC_RELEASE);
}

} // namespace sinks

} // namespace talvik
