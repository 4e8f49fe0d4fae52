// The destination registry and the built-in log file object.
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

#include "logging/file_output.h"
#include "logging/message_data.h"
#include "talvik/logging.h"
#include "utilities/mutex.h"

namespace talvik {

using ::trel_internal_namespace_::Mutex;
using ::trel_internal_namespace_::MutexLock;
using ::trel_internal_namespace_::ReaderMutexLock;

// Serialises sending and counting of messages and the output setters.
extern Mutex log_mutex;

// Writes one severity's log files: naming, opening, buffering, rotation.
// Not visible to hosts (hidden symbols); one lives in each LogDestination.
class LogFileObject : public base::Logger {
public:
  LogFileObject(LogSeverity severity, const char *base_filename);
  ~LogFileObject() override;

  void Write(bool force_flush, time_t timestamp, const char *message, int message_len) override;
  void Flush() override;
  // Saturates at UINT32_MAX: the count itself is 64 bits wide.
  uint32_t LogSize() override;

  void SetBasename(const char *basename);
  void SetExtension(const char *ext);
  void SetSymlinkBasename(const char *symlink_basename);

  // Writes out the buffer and schedules the next timed flush; 0 or the errno
  // of a failed write. Write and Flush call it with lock_ held.
  int FlushUnlocked();
  // Runs in a signal handler: takes no lock, see FileOutput::FlushForCrash.
  void FlushForCrash(bool keep_claim) { output_.FlushForCrash(keep_claim); }

  // The registry's write, with log_mutex held; `now` is the message's own
  // clock reading, which the flush decision reuses. log_mutex already
  // serialises every writer of an object no host has been given, so lock_
  // is taken only once base::GetLogger has handed this object out.
  void WriteFromRegistry(bool force_flush, time_t timestamp, int64_t now, const char *message,
                         int message_len);
  // Called with log_mutex held when a host receives this object.
  void MarkHandedOut() { handed_out_ = true; }

  // The open file's path as it was opened, or empty.
  std::string CurrentPath();

private:
  static const uint32_t kRolloverAttemptFrequency = 0x20;

  void WriteUnlocked(bool force_flush, time_t timestamp, int64_t now, const char *message,
                     int message_len);
  int FlushAt(int64_t now);
  bool CreateLogfile(const std::string &time_pid_string);
  // Opens a new file for a message of `timestamp`; false when none could be made.
  bool OpenNewFile(time_t timestamp);
  void CloseFile();
  // Closes the file and lets the next write open a new one at once. A file
  // of this process is handed to compression; after a fork (`abandon`) the
  // buffer holds the parent's lines, which the parent writes itself.
  void CloseForNewFile(bool abandon);
  // A reopen request, the end of the rotation period, or the path no longer
  // naming the open file (checked at most once a second of `now`).
  bool LifecycleWantsNewFile(time_t timestamp, int64_t now);
  void MakeLinks(const std::string &filename);
  void ReportLinkFailure(int which, const std::string &link, const std::string &target, int error);
  // Hands the open file's directory to cleanup, with the stems of this
  // program's files there.
  void ScheduleCleanup();
  void ScheduleNextFlush(int64_t now);
  // Reports, rate-limited, that no file could be opened.
  void ReportOpenFailure(const char *perror_text, const char *report);

  Mutex lock_;
  bool base_filename_selected_;
  std::string base_filename_;
  std::string symlink_basename_;
  std::string filename_extension_;
  FileOutput output_;
  LogSeverity severity_;
  // 64 bits: a 32-bit count wraps before a limit of 4096 MB or more is reached.
  uint64_t bytes_since_flush_;
  uint64_t file_length_;
  uint32_t rollover_attempt_;
  int64_t next_flush_time_;
  // Set for good under log_mutex: a host may call this object from then on.
  bool handed_out_;
  // Failed openings since the last success, and when the last was reported.
  uint64_t open_failures_;
  int64_t last_open_report_time_;

  // The open file, for GetLogFilePath, the path check and compression.
  std::string file_path_;
  dev_t file_dev_;
  ino_t file_ino_;
  pid_t file_pid_;
  // Seconds of the message clock at which the rotation period ends; 0: none.
  time_t next_period_start_;
  // Flush-clock time of the next check that file_path_ still names the file.
  int64_t next_path_check_;
  // The count of ReopenLogFiles calls when the file was opened.
  unsigned reopen_seen_;
  // The name stem and collision suffix of the last file opened.
  std::string last_stem_;
  int last_collision_;
  // One report per link (the file's own directory, FLAGS_log_link).
  bool link_failure_reported_[2];
};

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

// MaxLogSize() megabytes, in bytes, as a 64-bit count.
int MaxLogSize();

} // namespace talvik

#endif // TALVIK_LOGGING_LOG_DESTINATION_H_
