// Attaching the sinks of FLAGS_syslog_remote and FLAGS_logtojournal.

#include "sinks/configured_sinks.h"

#include <stdlib.h>

#include <string>

#include "logging/log_destination.h"
#include "logging/message_data.h"
#include "logging/stderr_output.h"
#include "talvik/journal_sink.h"
#include "talvik/logging.h"
#include "talvik/remote_syslog_sink.h"

namespace talvik {
namespace sinks {

bool configured_sinks_checked = false;

namespace {

LogSeverity ClampSeverity(int level) {
  return level < TALVIK_INFO ? TALVIK_INFO : level > TALVIK_FATAL ? TALVIK_FATAL : level;
}

void Complain(const std::string &what) {
  const std::string line = "talvik: " + what + "\n";
  WriteToStderr(line.data(), line.size());
}

// A program that returns from main gives its queue the same bounded time
// as a FATAL message.
void DrainRemoteAtExit() {
  RemoteSyslogSink *sink = RemoteSyslogSink::Configured();
  if (sink != nullptr)
    sink->WaitUntilDrained(FLAGS_syslog_remote_drain_ms);
}

} // namespace

void AttachConfiguredSinks() {
  configured_sinks_checked = true;
  if (!FLAGS_syslog_remote.empty()) {
    // Never deleted: threads may log until the process ends.
    RemoteSyslogSink *sink =
        new RemoteSyslogSink(FLAGS_syslog_remote, ClampSeverity(FLAGS_syslog_remote_level));
    if (sink->ok()) {
      SetConfiguredRemoteSink(sink);
      LogDestination::AddLogSink(sink);
      atexit(&DrainRemoteAtExit);
    } else {
      Complain("FLAGS_syslog_remote: " + sink->error() + "; nothing is sent there");
      delete sink;
    }
  }
  if (FLAGS_logtojournal) {
    JournalSink *sink = new JournalSink(ClampSeverity(FLAGS_journal_level));
    if (sink->ok()) {
      SetConfiguredJournalSink(sink);
      LogDestination::AddLogSink(sink);
    } else {
      Complain("FLAGS_logtojournal: " + sink->error() + "; nothing is sent there");
      delete sink;
    }
  }
}

} // namespace sinks
} // namespace talvik
