// Sending messages to the systemd journal through its native protocol
// (sd_journal_sendv), with the source position and thread as fields:
// MESSAGE, PRIORITY, CODE_FILE, CODE_LINE, TID, SYSLOG_IDENTIFIER and
// TALVIK_SEVERITY (INFO, WARNING, ERROR or FATAL).
//
//   talvik::JournalSink journal;
//   talvik::AddLogSink(&journal);
//
// or, with no code, TREL_logtojournal=1 (FLAGS_logtojournal set before the
// first message). Built only when libsystemd was found at configure time.
#ifndef TALVIK_JOURNAL_SINK_H_
#define TALVIK_JOURNAL_SINK_H_

#include <stdint.h>
#include <time.h>

#include <string>

#include "talvik/export.h"
#include "talvik/log_severity.h"
#include "talvik/logging.h"

// Attaches a JournalSink at the first message.
TALVIK_DECLARE_BOOL_FLAG_(logtojournal);
// The lowest severity FLAGS_logtojournal's sink sends (0 = INFO).
TALVIK_DECLARE_INT_FLAG_(journal_level);

namespace talvik {

// Like RemoteSyslogSink, Send only enqueues (into a queue of
// FLAGS_syslog_remote_queue_bytes, read at construction); one background
// thread hands the messages to the journal, and drops are counted. Any
// thread may call any member.
class TALVIK_EXPORT JournalSink : public LogSink {
public:
  explicit JournalSink(LogSeverity min_severity = TALVIK_INFO);
  ~JournalSink() override;

  void Send(LogSeverity severity, const char *full_filename, const char *base_filename, int line,
            const struct ::tm *tm_time, const char *message, size_t message_len) override;
  // After a FATAL message of this thread, waits up to
  // FLAGS_syslog_remote_drain_ms for the queue to drain.
  void WaitTillSent() override;

  // False when this build has no journal support (see error()).
  bool ok() const;
  std::string error() const;
  bool WaitUntilDrained(int timeout_ms);
  uint64_t dropped() const;
  uint64_t sent() const;

  // The sink attached for FLAGS_logtojournal, or null.
  static JournalSink *Configured();

  class Impl;

private:
  Impl *impl_;

  JournalSink(const JournalSink &) = delete;
  JournalSink &operator=(const JournalSink &) = delete;
};

} // namespace talvik

#endif // TALVIK_JOURNAL_SINK_H_
