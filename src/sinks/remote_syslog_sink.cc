// The remote syslog sink: Send copies the message's fields into the queue;
// one background thread per sink formats each message (RFC 5424),
// connects, writes, reconnects with capped exponential backoff and reports
// drops. Send runs on the logging thread with log_mutex held, so it never
// waits for the network and never logs through the library.

#include "talvik/remote_syslog_sink.h"

#include <stdio.h>
#include <string.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>

#include "logging/decimal_digits.h"
#include "logging/runtime_lock.h"
#include "logging/stderr_output.h"
#include "sinks/configured_sinks.h"
#include "sinks/fork_reset.h"
#include "sinks/queued_sink.h"
#include "sinks/syslog_format.h"
#include "sinks/syslog_transport.h"
#include "sinks/syslog_url.h"
#include "utilities/utilities.h"

namespace talvik {

using sinks::QueuedMessage;
using sinks::SyslogIdentity;
using sinks::SyslogTransport;
using sinks::SyslogUrl;

namespace {

const int kInitialBackoffMs = 100;
const int kMaxBackoffMs = 5000;
const int kConnectTimeoutMs = 5000;
// How long one write may wait for the socket, so that a stop is seen soon.
const int kWriteWaitMs = 100;
// RFC 5426 asks every receiver to take datagrams of 2048 octets.
const size_t kMaxDatagram = 2048;
const int kMaxRecordsPerWrite = 64;

// Room before a header for its octet count (RFC 6587) and space.
const size_t kOctetCountRoom = 24;

// "LEN " so that it ends at `end`; returns its start.
char *PutOctetCount(char *end, size_t len) {
  *--end = ' ';
  return PutDecimal(end, len);
}

// Adds `len` bytes at `data` to `iov`, less the first `*skip` of them
// (bytes a cut-short write already sent), and takes them off `*skip`.
void AddPiece(struct iovec *iov, int *count, const char *data, size_t len, size_t *skip) {
  if (*skip >= len) {
    *skip -= len;
    return;
  }
  iov[(*count)++] = {const_cast<char *>(data) + *skip, len - *skip};
  *skip = 0;
}

RemoteSyslogSink *configured_sink = nullptr;

} // namespace

class RemoteSyslogSink::Impl : public sinks::QueuedSink, public sinks::ForkAware {
public:
  Impl(const std::string &url, LogSeverity min_severity);
  ~Impl() override;

  void Send(LogSeverity severity, const char *base_filename, int line, const struct ::tm *tm_time,
            const char *message, size_t message_len);
  void ResetInChild() override;

  const std::string url_text_;
  const LogSeverity min_severity_;
  SyslogUrl url_;
  bool ok_ = false;
  std::string error_;

private:
  bool SendSome() override;
  bool HasOtherWork() const override;
  void Report(const std::string &what) override;
  bool WriteSome();
  size_t FormatRecord(const char *data, size_t len, int slot, const char **text, size_t *text_len);
  void Disconnect(const std::string &why);
  void BackOff();

  SyslogIdentity identity_;
  std::atomic<uint64_t> unreported_drops_{0};
  // A drop report is formatted and not yet wholly written.
  std::atomic<bool> report_pending_{false};

  // The background thread's own state.
  std::unique_ptr<SyslogTransport> transport_;
  bool connected_ = false;
  bool outage_reported_ = false;
  int backoff_ms_ = kInitialBackoffMs;
  int writes_in_a_row_ = 0;
  size_t partial_ = 0; // bytes of the head record already written (TCP)
  char report_[sinks::kMaxHeaderLen + 200];
  size_t report_len_ = 0;
  size_t report_off_ = 0;
  char report_count_[kOctetCountRoom];
  sinks::SyslogTimeCache time_cache_;
  // One write's headers, each behind room for its octet count, so that
  // the two go out as one piece.
  char headers_[kMaxRecordsPerWrite][kOctetCountRoom + sinks::kMaxHeaderLen];
};

RemoteSyslogSink::Impl::Impl(const std::string &url, LogSeverity min_severity)
    : url_text_(url), min_severity_(min_severity) {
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
  const uint64_t left = StopSending();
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
    CountDropped();
    return;
  }
  if (!Enqueue(severity, base_filename, line, tm_time, message, message_len))
    unreported_drops_.fetch_add(1, std::memory_order_relaxed);
}

bool RemoteSyslogSink::Impl::HasOtherWork() const {
  return unreported_drops_.load() != 0 || report_pending_.load();
}

// Sleeps the current backoff (in slices, so that a stop is seen) and
// doubles it, up to its cap.
void RemoteSyslogSink::Impl::BackOff() {
  const int ms = backoff_ms_;
  backoff_ms_ = std::min(backoff_ms_ * 2, kMaxBackoffMs);
  SleepUnlessStopped(ms);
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

bool RemoteSyslogSink::Impl::SendSome() {
  if (!connected_) {
    std::string error;
    if (!transport_->Connect(kConnectTimeoutMs, &error)) {
      if (!outage_reported_) {
        Report("cannot connect: " + error + "; retrying");
        outage_reported_ = true;
      }
      BackOff();
      return true;
    }
    connected_ = true;
  }
  if (transport_->PeerGone()) {
    Disconnect("the collector closed the connection");
    return true;
  }
  return WriteSome();
}

// Formats the header of the record at `data` into headers_[slot], behind
// the room for the octet count; returns its length, with the message text
// beside it.
size_t RemoteSyslogSink::Impl::FormatRecord(const char *data, size_t len, int slot,
                                            const char **text, size_t *text_len) {
  const QueuedMessage m = Decode(data, len);
  // The file name is a PARAM-VALUE, cut to its bound by FormatHeader; it
  // is not NUL-terminated in the record.
  char file[sinks::kMaxRecordFileLen + 1];
  memcpy(file, m.file, m.file_len);
  file[m.file_len] = '\0';
  *text = m.text;
  *text_len = m.text_len;
  return sinks::FormatHeader(headers_[slot] + kOctetCountRoom, identity_, m.severity, m.local,
                             m.usecs, file, m.line, m.tid, &time_cache_);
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

  struct iovec iov[3 * kMaxRecordsPerWrite + 2];
  int iov_count = 0;
  uint64_t ends[kMaxRecordsPerWrite];
  size_t sizes[kMaxRecordsPerWrite];
  int records = 0;
  size_t report_size = 0;
  if (report_len_ != 0) {
    if (datagram) {
      iov[iov_count++] = {report_, report_len_};
    } else {
      // The octet count is part of the report's bytes.
      char *const count_end = report_count_ + sizeof(report_count_);
      char *const count = PutOctetCount(count_end, report_len_);
      const size_t prefix_len = static_cast<size_t>(count_end - count);
      report_size = prefix_len + report_len_ - report_off_;
      size_t skip = report_off_;
      AddPiece(iov, &iov_count, count, prefix_len, &skip);
      AddPiece(iov, &iov_count, report_, report_len_, &skip);
    }
  }
  // Whether this write takes the queue as far as it went.
  bool takes_all = false;
  if (!(datagram && iov_count != 0)) {
    const uint64_t end = queue_.tail();
    uint64_t pos = queue_.head();
    const char *data;
    size_t len;
    const int first = iov_count != 0 ? 1 : 0;
    while (records < kMaxRecordsPerWrite - first && queue_.Read(&pos, end, &data, &len)) {
      const int slot = records + first;
      const char *text;
      size_t text_len;
      const size_t header_len = FormatRecord(data, len, slot, &text, &text_len);
      if (datagram) {
        // The header is far below the datagram's size; the text is cut.
        iov[iov_count++] = {headers_[slot] + kOctetCountRoom, header_len};
        iov[iov_count++] = {const_cast<char *>(text),
                            sinks::Utf8Prefix(text, text_len, kMaxDatagram - header_len)};
        ends[records++] = pos;
        break; // one datagram per write
      }
      const size_t message_len = header_len + text_len;
      char *const header = headers_[slot] + kOctetCountRoom;
      char *const count = PutOctetCount(header, message_len);
      const size_t prefix_len = static_cast<size_t>(header - count);
      size_t skip = records == 0 ? partial_ : 0;
      AddPiece(iov, &iov_count, count, prefix_len + header_len, &skip);
      AddPiece(iov, &iov_count, text, text_len, &skip);
      ends[records] = pos;
      sizes[records] = prefix_len + message_len - (records == 0 ? partial_ : 0);
      ++records;
    }
    takes_all = pos == end;
  }
  if (iov_count == 0)
    return false;

  std::string error;
  long n = transport_->Write(iov, iov_count, kWriteWaitMs, &error);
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
      CountSent();
      if (takes_all)
        NapAfterDrain();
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
    CountSent();
    if (i == records - 1 && takes_all)
      NapAfterDrain();
  }
  return true;
}

void RemoteSyslogSink::Impl::ResetInChild() {
  // The parent sends what it queued; the child starts empty, with its own
  // pid, thread and connection.
  ResetQueueInChild();
  unreported_drops_.store(0);
  sinks::SetIdentityPid(static_cast<long>(getpid()), &identity_);
  if (transport_ != nullptr)
    transport_->Abandon();
  connected_ = false;
  outage_reported_ = false;
  backoff_ms_ = kInitialBackoffMs;
  writes_in_a_row_ = 0;
  partial_ = 0;
  report_len_ = 0;
  report_off_ = 0;
  report_pending_.store(false);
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
  return impl_->WaitUntilDrained(timeout_ms);
}

uint64_t RemoteSyslogSink::dropped() const { return impl_->dropped(); }

uint64_t RemoteSyslogSink::sent() const { return impl_->sent(); }

RemoteSyslogSink *RemoteSyslogSink::Configured() {
  return __atomic_load_n(&configured_sink, __ATOMIC_ACQUIRE);
}

namespace sinks {

void SetConfiguredRemoteSink(RemoteSyslogSink *sink) {
  __atomic_store_n(&configured_sink, sink, __ATOMIC_RELEASE);
}

} // namespace sinks

} // namespace talvik
