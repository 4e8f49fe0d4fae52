// LogFileObject: naming, opening and writing one severity's log files.

#include <assert.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "logging/log_destination.h"
#include "logging/log_file.h"
#include "logging/log_link.h"
#include "logging/log_maintenance.h"
#include "logging/log_time.h"
#include "logging/logging_directories.h"
#include "logging/message_data.h"
#include "talvik/logging.h"
#include "utilities/utilities.h"

namespace talvik {

using trel_internal_namespace_::CycleClock_Now;
using trel_internal_namespace_::GetMainThreadPid;
using trel_internal_namespace_::MyUserName;
using trel_internal_namespace_::PidHasChanged;
using trel_internal_namespace_::ProgramInvocationShortName;
using trel_internal_namespace_::UsecToCycles;

namespace {

// Shared by all four file objects: a full disk pauses every log. Only
// touched under log_mutex.
bool stop_writing = false;

const uint64_t kFlushBytes = 1000000;

const int64_t kOpenReportIntervalUsec = 60 * 1000000LL;

// Said once per process: the first directory whose names were all taken.
bool name_taken_reported = false;

void ReportNameTaken(const std::string &name, const std::string &next_dir) {
  if (name_taken_reported)
    return;
  name_taken_reported = true;
  fprintf(stderr,
          "Log file name %s and its numbered variants are taken by other files; logging to %s "
          "instead\n",
          name.c_str(), next_dir.c_str());
}

// Distinct names for files opened in the same second: the specified name
// first, then ".1", ".2", ... appended to it.
const int kMaxNameCollisions = 1000;

// Asking getpid() on every write costs a system call; a fork is what
// changes the pid, so the question is asked only after one. The first write
// of the process always asks, which covers forks made before the counting.
bool pid_checked = false;
unsigned pid_checked_generation = 0;

bool ProcessMayHaveForked() {
  const unsigned generation = trel_internal_namespace_::ForkGeneration();
  if (pid_checked && generation == pid_checked_generation)
    return false;
  pid_checked = true;
  pid_checked_generation = generation;
  return true;
}

// Counts ReopenLogFiles calls; a signal handler may increment it.
std::atomic<unsigned> reopen_requests{0};
static_assert(std::atomic<unsigned>::is_always_lock_free, "ReopenLogFiles must not lock");

// How often a file's path is checked to still name the open file.
const int64_t kPathCheckMicros = 1000000;

// "dir/" and "name" of a path; the directory is empty for a bare name.
void SplitPath(const std::string &path, std::string *dir, std::string *name) {
  const size_t slash = path.rfind('/');
  *dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  *name = slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

void ReopenLogFiles() { reopen_requests.fetch_add(1, std::memory_order_relaxed); }

int MaxLogSize() { return FLAGS_max_log_size > 0 ? FLAGS_max_log_size : 1; }

LogFileObject::LogFileObject(LogSeverity severity, const char *base_filename)
    : base_filename_selected_(base_filename != nullptr),
      base_filename_(base_filename != nullptr ? base_filename : ""),
      symlink_basename_(ProgramInvocationShortName()), filename_extension_(), output_(),
      severity_(severity), bytes_since_flush_(0), file_length_(0),
      rollover_attempt_(kRolloverAttemptFrequency - 1), next_flush_time_(0), handed_out_(false),
      open_failures_(0), last_open_report_time_(0), file_dev_(0), file_ino_(0), file_pid_(0),
      next_period_start_(0), next_path_check_(0), reopen_seen_(0),
      last_collision_(-1), link_failure_reported_{false, false} {
  assert(severity >= 0);
  assert(severity < NUM_SEVERITIES);
}

LogFileObject::~LogFileObject() {
  MutexLock l(&lock_);
  if (output_.is_open()) {
    output_.Close();
    std::string dir, name;
    SplitPath(file_path_, &dir, &name);
    NoteLogFileClosed(dir, name);
    file_path_.clear();
  }
}

void LogFileObject::CloseFile() {
  if (output_.is_open()) {
    output_.Close();
    std::string dir, name;
    SplitPath(file_path_, &dir, &name);
    NoteLogFileClosed(dir, name);
    // A file whose name another process (the parent, after a fork) gave it
    // is that process's to compress.
    if (file_pid_ == getpid())
      ScheduleLogCompression(file_path_);
    file_path_.clear();
  }
  rollover_attempt_ = kRolloverAttemptFrequency - 1;
}

void LogFileObject::CloseForNewFile(bool abandon) {
  if (abandon && output_.is_open()) {
    output_.Abandon();
    std::string dir, name;
    SplitPath(file_path_, &dir, &name);
    NoteLogFileClosed(dir, name);
    file_path_.clear();
  } else {
    CloseFile();
  }
  file_length_ = bytes_since_flush_ = 0;
  rollover_attempt_ = kRolloverAttemptFrequency - 1;
}

bool LogFileObject::LifecycleWantsNewFile(time_t timestamp, int64_t now) {
  if (reopen_requests.load(std::memory_order_relaxed) != reopen_seen_)
    return true;
  if (next_period_start_ != 0 && timestamp >= next_period_start_)
    return true;
  if (now < next_path_check_)
    return false;
  next_path_check_ = now + UsecToCycles(kPathCheckMicros);
  // Renamed (an external rotation) or removed: writing on would go where
  // nobody looks.
  struct stat st;
  return stat(file_path_.c_str(), &st) != 0 || st.st_ino != file_ino_ || st.st_dev != file_dev_;
}

void LogFileObject::ScheduleCleanup() {
  std::string dir, name, ignored, stem;
  SplitPath(file_path_, &dir, &name);
  SplitPath(base_filename_ + filename_extension_, &ignored, &stem);
  std::vector<std::string> stems;
  const std::string own = std::string(".log.") + LogSeverityNames[severity_] + ".";
  const size_t at = stem.rfind(own);
  if (!base_filename_selected_ && at != std::string::npos) {
    // Automatic names differ only in the severity; the total size limit
    // covers all four.
    for (int severity = 0; severity < NUM_SEVERITIES; ++severity) {
      stems.push_back(stem.substr(0, at) + ".log." + LogSeverityNames[severity] + "." +
                      stem.substr(at + own.size()));
    }
  } else {
    stems.push_back(stem);
  }
  ScheduleLogCleanup(dir, stems);
}

std::string LogFileObject::CurrentPath() {
  MutexLock l(&lock_);
  return output_.is_open() ? file_path_ : std::string();
}

void LogFileObject::SetBasename(const char *basename) {
  MutexLock l(&lock_);
  base_filename_selected_ = true;
  if (base_filename_ != basename) {
    // The counts carry over into the next file on purpose.
    if (output_.is_open())
      CloseFile();
    base_filename_ = basename;
  }
}

void LogFileObject::SetExtension(const char *ext) {
  MutexLock l(&lock_);
  if (filename_extension_ != ext) {
    if (output_.is_open())
      CloseFile();
    filename_extension_ = ext;
  }
}

void LogFileObject::SetSymlinkBasename(const char *symlink_basename) {
  MutexLock l(&lock_);
  symlink_basename_ = symlink_basename;
}

void LogFileObject::Flush() {
  MutexLock l(&lock_);
  FlushUnlocked();
}

int LogFileObject::FlushUnlocked() { return FlushAt(CycleClock_Now()); }

int LogFileObject::FlushAt(int64_t now) {
  int error = 0;
  if (output_.is_open()) {
    error = output_.Flush();
    bytes_since_flush_ = 0;
  }
  ScheduleNextFlush(now);
  return error;
}

void LogFileObject::ScheduleNextFlush(int64_t now) {
  const int64_t next = static_cast<int64_t>(FLAGS_logbufsecs) * static_cast<int64_t>(1000000);
  next_flush_time_ = now + UsecToCycles(next);
}

void LogFileObject::ReportOpenFailure(const char *perror_text, const char *report) {
  // Reopening is tried every 32 writes; into a missing directory that made a
  // million messages print the report 31 250 times. Reported are the 1st,
  // 2nd, 4th, 8th... failure in a row, and any failure a minute or more after
  // the last report.
  const int saved_errno = errno;
  ++open_failures_;
  const int64_t now = CycleClock_Now();
  const bool power_of_two = (open_failures_ & (open_failures_ - 1)) == 0;
  if (!power_of_two && now - last_open_report_time_ < UsecToCycles(kOpenReportIntervalUsec))
    return;
  last_open_report_time_ = now;
  errno = saved_errno;
  perror(perror_text);
  fputs(report, stderr);
}

uint32_t LogFileObject::LogSize() {
  MutexLock l(&lock_);
  return file_length_ > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(file_length_);
}

bool LogFileObject::CreateLogfile(const std::string &time_pid_string) {
  const std::string stem = base_filename_ + filename_extension_ + time_pid_string;
  std::string string_filename = stem;
  int fd = -1;
  std::string dir, name;
  // Names of one second go on from the last suffix used, even when an
  // earlier name was freed since (removed by retention): names then sort
  // in the order the files were opened, which retention relies on.
  int collision = stem == last_stem_ ? last_collision_ + 1 : 0;
  for (; collision <= kMaxNameCollisions; ++collision) {
    if (collision > 0)
      string_filename = stem + "." + std::to_string(collision);
    // Noted before it exists, so that no cleanup ever sees it unprotected.
    SplitPath(string_filename, &dir, &name);
    NoteLogFileOpening(dir, name);
    // Permission bits only: a set-user-id, set-group-id or sticky bit on a
    // log file is never what was meant, and may be what an attacker set.
    // Close-on-exec from the start: a fork and exec in another thread must
    // not inherit the descriptor. No symbolic link is followed.
    fd = open(string_filename.c_str(),
              O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC,
              static_cast<mode_t>(FLAGS_logfile_mode) & 0777);
    if (fd == -1) {
      const int error = errno;
      NoteLogFileClosed(dir, name);
      errno = error;
    }
    // Only a name taken within the same second moves on to the next suffix.
    if (fd != -1 || errno != EEXIST)
      break;
  }
  if (fd == -1)
    return false;
  last_stem_ = stem;
  last_collision_ = collision;
  struct stat st;
  if (fstat(fd, &st) == 0) {
    file_dev_ = st.st_dev;
    file_ino_ = st.st_ino;
  }
  output_.Attach(fd, string_filename);
  file_path_ = string_filename;
  file_pid_ = getpid();

  MakeLinks(string_filename);
  return true;
}

void LogFileObject::ReportLinkFailure(int which, const std::string &link, const std::string &target,
                                      int error) {
  if (link_failure_reported_[which])
    return;
  link_failure_reported_[which] = true;
  // The old link, if any, is untouched: it may be another user's (a shared
  // sticky directory) and then names a file that is not this program's.
  fprintf(stderr,
          "talvik: could not make the link %s point to %s: %s; the link is left as it was\n",
          link.c_str(), target.c_str(), strerror(error));
}

void LogFileObject::MakeLinks(const std::string &filename) {
  if (symlink_basename_.empty())
    return;
  std::string dir, name;
  SplitPath(filename, &dir, &name);
  const std::string linkname = symlink_basename_ + '.' + LogSeverityNames[severity_];
  // A relative target beside the file; replaced in one rename, so that a
  // reader never finds the link missing.
  const std::string linkpath = dir + linkname;
  int error = ReplaceSymlink(name, linkpath);
  if (error != 0)
    ReportLinkFailure(0, linkpath, name, error);
  if (!FLAGS_log_link.empty()) {
    const std::string extra = FLAGS_log_link + "/" + linkname;
    error = ReplaceSymlink(filename, extra);
    if (error != 0)
      ReportLinkFailure(1, extra, filename, error);
  }
}

bool LogFileObject::OpenNewFile(time_t timestamp) {
  rollover_attempt_ = 0;

  const bool utc = FLAGS_log_utc;
  struct ::tm tm_time;
  BrokenDownTime(timestamp, utc, &tm_time);
  char time_pid[64];
  snprintf(time_pid, sizeof(time_pid), "%d%02d%02d-%02d%02d%02d.%d", 1900 + tm_time.tm_year,
           1 + tm_time.tm_mon, tm_time.tm_mday, tm_time.tm_hour, tm_time.tm_min, tm_time.tm_sec,
           static_cast<int>(GetMainThreadPid()));
  const std::string time_pid_string = time_pid;

  if (base_filename_selected_) {
    if (!CreateLogfile(time_pid_string)) {
      const std::string report = "COULD NOT CREATE LOGFILE '" + time_pid_string + "'!\n";
      ReportOpenFailure("Could not create log file", report.c_str());
      return false;
    }
  } else {
    std::string stripped_filename(ProgramInvocationShortName());
    std::string hostname;
    GetHostName(&hostname);
    std::string uidname = MyUserName();
    if (uidname.empty())
      uidname = "invalid-user";
    stripped_filename = stripped_filename + '.' + hostname + '.' + uidname + ".log." +
                        LogSeverityNames[severity_] + '.';
    const std::vector<std::string> &log_dirs = GetLoggingDirectories();
    if (FLAGS_create_log_dir && !FLAGS_log_dir.empty() && log_dirs.size() == 1)
      CreateLogDirectory(log_dirs[0]);
    bool success = false;
    for (size_t i = 0; i < log_dirs.size(); ++i) {
      base_filename_ = log_dirs[i] + "/" + stripped_filename;
      if (CreateLogfile(time_pid_string)) {
        success = true;
        break;
      }
      // Every name being taken in a shared directory may be another user
      // squatting on them: moving elsewhere must not go unnoticed.
      if (errno == EEXIST && i + 1 < log_dirs.size())
        ReportNameTaken(base_filename_ + filename_extension_ + time_pid_string, log_dirs[i + 1]);
    }
    if (!success) {
      const std::string report = "COULD NOT CREATE A LOGGINGFILE " + time_pid_string + "!";
      ReportOpenFailure("Could not create logging file", report.c_str());
      return false;
    }
  }
  open_failures_ = 0;
  next_period_start_ = NextPeriodStart(timestamp, CurrentRotatePeriod(), utc);
  reopen_seen_ = reopen_requests.load(std::memory_order_relaxed);
  next_path_check_ = CycleClock_Now() + UsecToCycles(kPathCheckMicros);
  if (RetentionRequested())
    ScheduleCleanup();

  char header[512];
  const int header_len =
      snprintf(header, sizeof(header),
               "Log file created at: %d/%02d/%02d %02d:%02d:%02d%s\nRunning on machine: %s\n"
               "Log line format: [IWEF]%smmdd hh:mm:ss.uuuuuu threadid file:line] msg\n",
               1900 + tm_time.tm_year, 1 + tm_time.tm_mon, tm_time.tm_mday, tm_time.tm_hour,
               tm_time.tm_min, tm_time.tm_sec, utc ? " UTC" : "",
               LogDestination::hostname().c_str(), FLAGS_log_year_in_prefix ? "yyyy" : "");
  if (header_len > 0) {
    // A very long host name is cut rather than overrunning the buffer.
    const size_t len = header_len < static_cast<int>(sizeof(header))
                           ? static_cast<size_t>(header_len)
                           : sizeof(header) - 1;
    output_.Append(header, len);
    file_length_ += len;
    bytes_since_flush_ += len;
  }
  return true;
}

void LogFileObject::Write(bool force_flush, time_t timestamp, const char *message,
                          int message_len) {
  MutexLock l(&lock_);
  WriteUnlocked(force_flush, timestamp, CycleClock_Now(), message, message_len);
}

void LogFileObject::WriteFromRegistry(bool force_flush, time_t timestamp, int64_t now,
                                      const char *message, int message_len) {
  if (handed_out_) {
    MutexLock l(&lock_);
    WriteUnlocked(force_flush, timestamp, now, message, message_len);
  } else {
    WriteUnlocked(force_flush, timestamp, now, message, message_len);
  }
}

void LogFileObject::WriteUnlocked(bool force_flush, time_t timestamp, int64_t now,
                                  const char *message, int message_len) {
  if (base_filename_selected_ && base_filename_.empty())
    return;

  // The process id is asked even when the size alone closes the file: a
  // forked child whose first write also rotates by size must name its new
  // file with its own pid, not the parent's.
  const bool pid_changed = ProcessMayHaveForked() && PidHasChanged();
  if (pid_changed || (file_length_ >> 20) >= static_cast<uint64_t>(MaxLogSize()) ||
      (output_.is_open() && message_len > 0 && LifecycleWantsNewFile(timestamp, now))) {
    // A forked child's buffer holds its parent's lines, which the parent
    // writes itself.
    CloseForNewFile(pid_changed);
  }

  if (!output_.is_open()) {
    // A forced flush with nothing to write has nothing to flush: it must not
    // open (and date at the epoch) a file for a log that never wrote.
    if (message_len == 0)
      return;
    if (++rollover_attempt_ != kRolloverAttemptFrequency)
      return;
    if (!OpenNewFile(timestamp))
      return;
  }

  if (stop_writing) {
    if (now >= next_flush_time_)
      stop_writing = false;
    return;
  }

  const size_t len = static_cast<size_t>(message_len);
  int error = output_.Append(message, len);
  const bool flush_due =
      force_flush || bytes_since_flush_ + len >= kFlushBytes || now >= next_flush_time_;
  if (flush_due && error == 0)
    error = output_.Flush();
  if (FLAGS_stop_logging_if_full_disk && error == ENOSPC) {
    // The message that met the full disk is dropped (unless part of it is in
    // the file already: then its rest stays queued, so the line is completed).
    output_.DropLastAppend(len);
    stop_writing = true;
    return;
  }
  file_length_ += len;
  bytes_since_flush_ += len;
  if (flush_due) {
    bytes_since_flush_ = 0;
    ScheduleNextFlush(now);
  }
}

} // namespace talvik
