// Host-supplied outputs: sinks that receive every message, and the
// per-severity loggers that write the log files.
#ifndef TALVIK_LOG_SINK_H_
#define TALVIK_LOG_SINK_H_

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <string>

#include "talvik/export.h"
#include "talvik/log_severity.h"

namespace talvik {

// A receiver of messages, registered with AddLogSink or given to one
// statement (LOG_TO_SINK). Send runs with the library's log lock held: it
// must not log through the library, nor add or remove sinks. WaitTillSent
// runs after the lock is released, for sinks that deliver asynchronously.
class TALVIK_EXPORT LogSink {
public:
  virtual ~LogSink();

  // `message` is the text without prefix and final newline, `message_len`
  // bytes, not NUL-terminated; all pointers are valid during the call only.
  virtual void Send(LogSeverity severity, const char *full_filename, const char *base_filename,
                    int line, const struct ::tm *tm_time, const char *message,
                    size_t message_len) = 0;

  virtual void WaitTillSent();

  // The message as a log line (microseconds always 000000), without newline.
  static std::string ToString(LogSeverity severity, const char *file, int line,
                              const struct ::tm *tm_time, const char *message, size_t message_len);
};

TALVIK_EXPORT void AddLogSink(LogSink *destination);
TALVIK_EXPORT void RemoveLogSink(LogSink *destination);

namespace base {

// The per-severity log-file writer. The library calls Write, Flush and
// LogSize with its log lock held, one call at a time; an implementation must
// not log through the library. An installed logger stays the host's.
class TALVIK_EXPORT Logger {
public:
  virtual ~Logger();

  // `message` is the complete line with its newline, `message_len` bytes;
  // `force_flush` asks that it reach the file before returning.
  virtual void Write(bool force_flush, time_t timestamp, const char *message, int message_len) = 0;
  virtual void Flush() = 0;
  // Length of the current log file in bytes.
  virtual uint32_t LogSize() = 0;
};

TALVIK_EXPORT Logger *GetLogger(LogSeverity level);
// Installs `logger` for `level`; the previous logger is neither deleted nor returned.
TALVIK_EXPORT void SetLogger(LogSeverity level, Logger *logger);

} // namespace base

} // namespace talvik

#endif // TALVIK_LOG_SINK_H_
