// Shipping messages to a syslog collector over the network: RFC 5424
// messages over TCP (RFC 6587 octet counting), UDP (RFC 5426) or TLS
// (RFC 5425).
//
//   talvik::RemoteSyslogSink sink("tcp://127.0.0.1:514");
//   talvik::AddLogSink(&sink);
//
// or, with no code at all, TREL_syslog_remote=tcp://127.0.0.1:514 in the
// environment (or FLAGS_syslog_remote set before the first message).
//
// Send only copies the message into a bounded in-memory queue; one
// background thread, started at the first message (and again in a forked
// child), writes it out. A logging thread never waits for the network: when
// the queue is full the message is dropped and counted, and once the
// collector takes messages again it receives one message giving the count.
#ifndef TALVIK_REMOTE_SYSLOG_SINK_H_
#define TALVIK_REMOTE_SYSLOG_SINK_H_

#include <stdint.h>
#include <time.h>

#include <string>

#include "talvik/export.h"
#include "talvik/log_severity.h"
#include "talvik/logging.h"

// The collector the process ships to without code: "tcp://host:port",
// "udp://host:port" or "tls://host:port"; empty (the default) for none.
TALVIK_DECLARE_STRING_FLAG_(syslog_remote);
// The lowest severity that FLAGS_syslog_remote's sink sends (0 = INFO).
TALVIK_DECLARE_INT_FLAG_(syslog_remote_level);
// Syslog facility code of every remote message (1 = user, 16..23 = local0..7).
TALVIK_DECLARE_INT_FLAG_(syslog_remote_facility);
// Bytes of queued messages a remote sink holds before it drops new ones.
TALVIK_DECLARE_INT_FLAG_(syslog_remote_queue_bytes);
// Milliseconds a FATAL message (or a failed CHECK) and normal exit wait for
// the queue to drain before the process ends.
TALVIK_DECLARE_INT_FLAG_(syslog_remote_drain_ms);
// PEM file of the certificate authorities a tls:// collector must be signed
// by; empty for the system's default store.
TALVIK_DECLARE_STRING_FLAG_(syslog_remote_ca_file);

namespace talvik {

// A LogSink that ships every message it is given to one collector. The
// settings above (facility, queue size, drain time, CA file) are read when
// the sink is constructed. Any thread may call any member.
class TALVIK_EXPORT RemoteSyslogSink : public LogSink {
public:
  // `url` is "tcp://host:port", "udp://host:port" or "tls://host:port"; a
  // missing port is 514 (tcp, udp) or 6514 (tls). A bare "host:port" means
  // tls, except for a loopback host (127.0.0.1, ::1, localhost), where it
  // means tcp. Messages below `min_severity` are ignored. A URL that cannot
  // be used (see ok()) gives a sink that drops and counts every message.
  explicit RemoteSyslogSink(const std::string &url, LogSeverity min_severity = TALVIK_INFO);
  // Waits up to FLAGS_syslog_remote_drain_ms (as read at construction) for
  // the queue to drain, then stops the thread; what was still queued is
  // reported on standard error.
  ~RemoteSyslogSink() override;

  // Enqueues the message; never blocks on the network.
  void Send(LogSeverity severity, const char *full_filename, const char *base_filename, int line,
            const struct ::tm *tm_time, const char *message, size_t message_len) override;
  // After a FATAL message of this thread, waits (bounded) for the queue to
  // drain; otherwise returns at once.
  void WaitTillSent() override;

  // True when the URL was understood and its transport is built in.
  bool ok() const;
  // Why ok() is false; empty otherwise.
  std::string error() const;
  // The URL as given.
  std::string url() const;

  // Waits until every message queued so far has been written to the
  // collector, or `timeout_ms` has passed; true when drained.
  bool WaitUntilDrained(int timeout_ms);
  // Messages dropped since construction (queue full, unusable URL, too long).
  uint64_t dropped() const;
  // Messages written to the collector since construction (drop reports not
  // included).
  uint64_t sent() const;

  // The sink attached for FLAGS_syslog_remote, or null when there is none.
  static RemoteSyslogSink *Configured();

  class Impl;

private:
  Impl *impl_;

  RemoteSyslogSink(const RemoteSyslogSink &) = delete;
  RemoteSyslogSink &operator=(const RemoteSyslogSink &) = delete;
};

} // namespace talvik

#endif // TALVIK_REMOTE_SYSLOG_SINK_H_
