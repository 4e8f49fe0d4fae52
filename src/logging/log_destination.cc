// The destination registry: per-severity loggers, the severity cascade,
// the copy to standard error, the output setters and the flushes.

#include <assert.h>
#include <sys/utsname.h>

#include <string>

#include "logging/log_destination.h"
#include "logging/message_data.h"
#include "logging/stderr_output.h"
#include "talvik/logging.h"

namespace talvik {

void GetHostName(std::string *hostname) {
  struct utsname buf;
  if (uname(&buf) < 0) {
    // The host name is then unknown; callers treat empty as such.
    *buf.nodename = '\0';
  }
  *hostname = buf.nodename;
}

// The acquire load pairs with the compare-and-swap in log_destination(), so a thread that sees the
// pointer also sees the finished object behind it. Null means that nothing has used this severity
// yet.
LogDestination *LogDestination::LoadDestination(LogSeverity severity) {
  return __atomic_load_n(&log_destinations_[severity], __ATOMIC_ACQUIRE);
}

// logger_ starts out pointing at the destination's own file object. Comparing the two is how the
// functions below tell whether SetLogger has put another logger in place.
LogDestination::LogDestination(LogSeverity severity, const char *base_filename)
    : file_object_(severity, base_filename), logger_(&file_object_) {}

const std::string &LogDestination::hostname() {
  if (hostname_.empty()) {
    GetHostName(&hostname_);
    // The placeholder also ends the lookups: the cached string is no longer empty, so a failed
    // uname is not repeated on the next call.
    if (hostname_.empty())
      hostname_ = "(unknown)";
  }
  return hostname_;
}

LogDestination *LogDestination::log_destination(LogSeverity severity) {
  // The assertion's text is part of its report, spacing included.
  // clang-format off
  assert(severity >=0 && severity < NUM_SEVERITIES);
  // clang-format on
  // ReprintFatalMessage reaches here without log_mutex (it may run from a
  // failure function while another thread is failing), so a missing slot is
  // filled with a compare-and-swap rather than a plain store.
  LogDestination *destination = LoadDestination(severity);
  if (destination == nullptr) {
    // A null base name leaves the file object to choose its own directory and name when it first
    // opens a file.
    LogDestination *fresh = new LogDestination(severity, nullptr);
    if (__atomic_compare_exchange_n(&log_destinations_[severity], &destination, fresh, false,
                                    __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      destination = fresh;
    } else {
      // Another thread filled the slot first. The failed exchange has stored that thread's pointer
      // in `destination`, and `fresh` has not opened any file yet.
      delete fresh;
    }
  }
  return destination;
}

void LogDestination::MaybeLogToLogfile(LogSeverity severity, time_t timestamp, const char *message,
                                       size_t len) {
  const bool should_flush = severity > FLAGS_logbuflevel;
  LogDestination *destination = log_destination(severity);
  destination->logger_->Write(should_flush, timestamp, message, static_cast<int>(len));
}

// A message goes to the file of its own severity and of each lower one: severity 2 is written to
// 2, 1 and 0.
void LogDestination::LogToAllLogfilesHeld(LogSeverity severity, time_t timestamp, int64_t now,
                                          const char *message, size_t len) {
  for (int i = severity; i >= 0; --i) {
    LogDestination *destination = log_destination(i);
    // Flushing is decided per file, not per message. With FLAGS_logbuflevel at 0, a severity 2
    // message forces a flush of files 2 and 1, while file 0 may keep it buffered.
    const bool should_flush = i > FLAGS_logbuflevel;
    // The built-in file object can reuse `now` and skip its own lock while it has not been handed
    // out, since log_mutex is held. A replacement logger has only the general Write.
    if (destination->logger_ == &destination->file_object_) {
      destination->file_object_.WriteFromRegistry(should_flush, timestamp, now, message,
                                                  static_cast<int>(len));
    } else {
      destination->logger_->Write(should_flush, timestamp, message, static_cast<int>(len));
    }
  }
}

void LogDestination::LogToAllLogfiles(LogSeverity severity, time_t timestamp, const char *message,
                                      size_t len) {
  // Standard error replaces the files here, so the message is written once instead of once per
  // severity in the cascade.
  if (FLAGS_logtostderr) {
    ColoredWriteToStderr(severity, message, len);
    return;
  }
  for (int i = severity; i >= 0; --i)
    MaybeLogToLogfile(i, timestamp, message, len);
}

void LogDestination::MaybeLogToStderr(LogSeverity severity, const char *message, size_t len) {
  if (severity >= FLAGS_stderrthreshold || FLAGS_alsologtostderr) {
    ColoredWriteToStderr(severity, message, len);
  }
}

void LogDestination::SetLogDestination(LogSeverity severity, const char *base_filename) {
  assert(severity >= 0 && severity < NUM_SEVERITIES);
  MutexLock l(&log_mutex);
  // The name goes to the built-in file object even when SetLogger has replaced the logger. An
  // empty name turns the file off, because WriteUnlocked then returns before opening anything.
  log_destination(severity)->file_object_.SetBasename(base_filename);
}

void LogDestination::SetLogSymlink(LogSeverity severity, const char *symlink_basename) {
  CHECK_GE(severity, 0);
  CHECK_LT(severity, NUM_SEVERITIES);
  MutexLock l(&log_mutex);
  log_destination(severity)->file_object_.SetSymlinkBasename(symlink_basename);
}

void LogDestination::SetLogFilenameExtension(const char *filename_extension) {
  MutexLock l(&log_mutex);
  for (int severity = 0; severity < NUM_SEVERITIES; ++severity) {
    log_destination(severity)->file_object_.SetExtension(filename_extension);
  }
}

void LogDestination::SetStderrLogging(LogSeverity min_severity) {
  assert(min_severity >= 0 && min_severity < NUM_SEVERITIES);
  MutexLock l(&log_mutex);
  FLAGS_stderrthreshold = min_severity;
}

void LogDestination::LogToStderr() {
  // This call and each SetLogDestination below take log_mutex themselves, so it is not held across
  // the sequence, and messages from other threads may be sent between the steps.
  SetStderrLogging(0);
  for (int i = 0; i < NUM_SEVERITIES; ++i)
    SetLogDestination(i, "");
}

void LogDestination::FlushLogFiles(int min_severity) {
  MutexLock l(&log_mutex);
  // Goes through logger_, so replacement loggers are flushed too. Missing destinations are created
  // on the way, which the signal handler variants below must avoid.
  for (int i = min_severity; i < NUM_SEVERITIES; ++i)
    log_destination(i)->logger_->Flush();
}

// Runs in a signal handler: no lock, and only objects that already exist.
void LogDestination::FlushLogFilesUnsafe(int min_severity) {
  for (int i = min_severity; i < NUM_SEVERITIES; ++i) {
    LogDestination *destination = LoadDestination(i);
    if (destination != nullptr)
      destination->file_object_.FlushForCrash(false);
  }
}

// Runs in a signal handler. A thread still logging when the process is
// killed would have its write(2) cut short, leaving half a line at the end
// of the file: the files stay claimed, so no such write begins.
void LogDestination::FlushLogFilesBeforeDeath() {
  for (int i = 0; i < NUM_SEVERITIES; ++i) {
    LogDestination *destination = LoadDestination(i);
    if (destination != nullptr)
      destination->file_object_.FlushForCrash(true);
  }
}

// An empty write never opens a file: WriteUnlocked returns first when none is open, and skips the
// rotation checks that would read the timestamp, so 0 is harmless there.
void LogDestination::FlushExistingLoggersForFatal() {
  for (int i = INFO; i < NUM_SEVERITIES; ++i) {
    LogDestination *destination = LoadDestination(i);
    if (destination != nullptr)
      destination->logger_->Write(true, 0, "", 0);
  }
}

void LogDestination::DeleteLogDestinations() {
  for (int severity = 0; severity < NUM_SEVERITIES; ++severity) {
    // The slot is emptied before the object is destroyed, so a later load finds null and
    // log_destination() can build a new one. A logger installed by SetLogger is not deleted.
    delete __atomic_exchange_n(&log_destinations_[severity], nullptr, __ATOMIC_ACQ_REL);
  }
  MutexLock l(&sink_mutex_);
  // Frees only the list; the sinks it points to are not deleted.
  delete sinks_;
  sinks_ = nullptr;
  __atomic_store_n(&sinks_registered_, false, __ATOMIC_RELEASE);
  __atomic_store_n(&sinks_needing_wait_, 0, __ATOMIC_RELEASE);
}

void FlushLogFiles(LogSeverity min_severity) { LogDestination::FlushLogFiles(min_severity); }

std::string GetLogFilePath(LogSeverity severity) {
  if (severity < 0 || severity >= NUM_SEVERITIES)
    return std::string();
  MutexLock l(&log_mutex);
  // Loads without creating, so asking for a path has no side effect. The result is empty when the
  // severity is out of range, has no destination, uses a replacement logger or has no file open.
  LogDestination *destination = LogDestination::LoadDestination(severity);
  if (destination == nullptr || destination->logger_ != &destination->file_object_)
    return std::string();
  return destination->file_object_.CurrentPath();
}

void FlushLogFilesUnsafe(LogSeverity min_severity) {
  LogDestination::FlushLogFilesUnsafe(min_severity);
}

void SetLogDestination(LogSeverity severity, const char *base_filename) {
  LogDestination::SetLogDestination(severity, base_filename);
}

void SetLogSymlink(LogSeverity severity, const char *symlink_basename) {
  LogDestination::SetLogSymlink(severity, symlink_basename);
}

void SetLogFilenameExtension(const char *ext) { LogDestination::SetLogFilenameExtension(ext); }

void SetStderrLogging(LogSeverity min_severity) { LogDestination::SetStderrLogging(min_severity); }

void LogToStderr() { LogDestination::LogToStderr(); }

namespace base {

Logger::~Logger() {}

Logger *GetLogger(LogSeverity severity) {
  MutexLock l(&log_mutex);
  LogDestination *destination = LogDestination::log_destination(severity);
  // The caller may now write without log_mutex. Once marked, the file object takes its own lock
  // for the registry's writes as well.
  if (destination->logger_ == &destination->file_object_)
    destination->file_object_.MarkHandedOut();
  return destination->logger_;
}

void SetLogger(LogSeverity severity, Logger *logger) {
  MutexLock l(&log_mutex);
  // The previous logger is neither flushed nor deleted, and the built-in file object stays in the
  // destination, unused by the message path until logger_ points to it again.
  LogDestination::log_destination(severity)->logger_ = logger;
}

} // namespace base

} // namespace talvik
