// Which registered sinks need WaitTillSent only after a FATAL message: the
// message path skips its second pass over the sinks when all of them do.
#ifndef TALVIK_SINKS_FATAL_ONLY_WAIT_H_
#define TALVIK_SINKS_FATAL_ONLY_WAIT_H_

namespace talvik {

class LogSink;

namespace sinks {

// True for a RemoteSyslogSink or JournalSink itself, whose WaitTillSent does
// nothing after a message below FATAL; false for any other sink, a subclass
// of those two included (it may override WaitTillSent).
bool WaitsOnlyAfterFatal(const LogSink &sink);

} // namespace sinks
} // namespace talvik

#endif // TALVIK_SINKS_FATAL_ONLY_WAIT_H_
