// The built-in logger of one severity: its log files' names, opening,
// buffering and rotation.
#ifndef TALVIK_LOGGING_LOG_FILE_H_
#define TALVIK_LOGGING_LOG_FILE_H_

#include <stdint.h>
#include <sys/types.h>
#include <time.h>

#include <string>

#include "logging/file_output.h"
#include "talvik/logging.h"
#include "utilities/mutex.h"

namespace talvik {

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

  ::trel_internal_namespace_::Mutex lock_;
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

// FLAGS_max_log_size in megabytes, at least 1: the size at which a log file
// is rotated and the limit of TruncateStdoutStderr.
int MaxLogSize();

} // namespace talvik

#endif // TALVIK_LOGGING_LOG_FILE_H_
