// The sinks the settings ask for (FLAGS_syslog_remote, FLAGS_logtojournal),
// attached at the process's first message without the host calling
// anything.
#ifndef TALVIK_SINKS_CONFIGURED_SINKS_H_
#define TALVIK_SINKS_CONFIGURED_SINKS_H_

namespace talvik {

class RemoteSyslogSink;
class JournalSink;

namespace sinks {

// Read and set under log_mutex by the message path.
extern bool configured_sinks_checked;

// Attaches the sinks the settings ask for, once. Called with log_mutex held
// and sink_mutex_ not held; a setting that cannot be used is reported once
// on standard error.
void AttachConfiguredSinks();

void SetConfiguredRemoteSink(RemoteSyslogSink *sink);
void SetConfiguredJournalSink(JournalSink *sink);

} // namespace sinks
} // namespace talvik

#endif // TALVIK_SINKS_CONFIGURED_SINKS_H_
