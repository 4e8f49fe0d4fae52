// The destination registry: each severity's logger, the sinks, the copies
// to standard error and e-mail.
//
// Lock order: log_mutex, then a LogFileObject's lock_ or sink_mutex_ (shared).
// No path takes log_mutex while holding either of the others.
#ifndef TALVIK_LOGGING_LOG_DESTINATION_H_
#define TALVIK_LOGGING_LOG_DESTINATION_H_

#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>
#include <time.h>

#include <string>
#include <vector>

#include "logging/log_file.h"
#include "logging/message_data.h"
#include "talvik/logging.h"
#include "utilities/mutex.h"

namespace talvik {

using ::trel_internal_namespace_::Mutex;
using ::trel_internal_namespace_::MutexLock;
using ::trel_internal_namespace_::ReaderMutexLock;

// Serialises sending and counting of messages and the output setters.
extern Mutex log_mutex;

class LogDestination {
public:
  friend class LogMessage;
  friend void ReprintFatalMessage();
  friend base::Logger *base::GetLogger(LogSeverity);
  friend void base::SetLogger(LogSeverity, base::Logger *);
  friend std::string GetLogFilePath(LogSeverity);

  TALVIK_EXPORT LogDestination(LogSeverity severity, const char *base_filename);

  static void SetLogDestination(LogSeverity severity, const char *base_filename);
  static void SetLogSymlink(LogSeverity severity, const char *symlink_basename);
  static void SetLogFilenameExtension(const char *filename_extension);
  static void SetStderrLogging(LogSeverity min_severity);
  static void SetEmailLogging(LogSeverity min_severity, const char *addresses);
  static void LogToStderr();
  static void FlushLogFiles(int min_severity);
  static void FlushLogFilesUnsafe(int min_severity);
  // Runs in a signal handler: the failure signal handler's flush, after which
  // no thread writes to a log file any more (the process is about to die).
  static void FlushLogFilesBeforeDeath();
  static void AddLogSink(LogSink *destination);
  static void RemoveLogSink(LogSink *destination);

  TALVIK_EXPORT static const std::string &hostname();
  static bool terminal_supports_color() { return terminal_supports_color_; }

  TALVIK_EXPORT static void DeleteLogDestinations();

  static void LogToAllLogfiles(LogSeverity severity, time_t timestamp, const char *message,
                               size_t len);
  // The message path's form, with log_mutex held and FLAGS_logtostderr off;
  // `now` is the message's clock reading.
  static void LogToAllLogfilesHeld(LogSeverity severity, time_t timestamp, int64_t now,
                                   const char *message, size_t len);
  static void MaybeLogToStderr(LogSeverity severity, const char *message, size_t len);
  static void MaybeLogToEmail(LogSeverity severity, const char *message, size_t len);
  static void LogToSinks(LogSeverity severity, const char *full_filename, const char *base_filename,
                         int line, const struct ::tm *tm_time, const char *message,
                         size_t message_len);
  static void WaitForSinks(LogMessage::LogMessageData *data);

  // The FATAL path's flush: forced empty writes to the loggers that exist.
  static void FlushExistingLoggersForFatal();

  TALVIK_EXPORT static LogDestination *log_destinations_[NUM_SEVERITIES];
  TALVIK_EXPORT static std::vector<LogSink *> *sinks_;
  TALVIK_EXPORT static Mutex sink_mutex_;
  // Whether sinks_ holds any sink: lets the message path skip the sink lock
  // when there is nothing to call. Written under sink_mutex_.
  static bool sinks_registered_;
  // How many of them need WaitTillSent after every message (all but the
  // library's own queued sinks, which wait only after FATAL): at 0 the
  // message path skips the second sink lock. Written under sink_mutex_.
  static int sinks_needing_wait_;
  TALVIK_EXPORT static int email_logging_severity_;
  TALVIK_EXPORT static std::string &addresses_;
  TALVIK_EXPORT static std::string &hostname_;
  TALVIK_EXPORT static bool terminal_supports_color_;

private:
  static void MaybeLogToLogfile(LogSeverity severity, time_t timestamp, const char *message,
                                size_t len);
  static LogDestination *log_destination(LogSeverity severity);
  // The severity's destination if it exists; creates nothing.
  static LogDestination *LoadDestination(LogSeverity severity);

  LogFileObject file_object_;
  base::Logger *logger_;

  LogDestination(const LogDestination &) = delete;
  LogDestination &operator=(const LogDestination &) = delete;
};

// The host name from uname, uncached; empty when uname fails.
void GetHostName(std::string *hostname);

// Shared holds of sink_mutex_ by the calling thread (log_sinks.cc): a fork
// from inside a sink's Send or WaitTillSent must not wait for the lock
// exclusively (fork_safety.cc).
extern thread_local int sink_mutex_shared_holds;

} // namespace talvik

#endif // TALVIK_LOGGING_LOG_DESTINATION_H_
