// The send methods: how a flushed message reaches its outputs. Each runs
// with log_mutex held (taken by Flush).

#include <string.h>
#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "logging/fatal_state.h"
#include "logging/log_destination.h"
#include "logging/message_data.h"
#include "logging/send_methods.h"
#include "logging/stderr_output.h"
#include "talvik/logging.h"
#include "talvik/raw_logging.h"
#include "utilities/crash_path.h"
#include "utilities/utilities.h"

namespace talvik {

using trel_internal_namespace_::IsTalvikLoggingInitialized;
using trel_internal_namespace_::ProgramInvocationShortName;
using trel_internal_namespace_::SetCrashReason;

// Flush guarantees a final newline; a violation is a bug of the library.
// The condition's text is spelled out so the report reads the same whatever
// the formatting of this file.
#define TALVIK_CHECK_NEWLINE_INVARIANT_()                                                          \
  do {                                                                                             \
    if (!(data_->num_chars_to_log_ > 0 &&                                                          \
          data_->message_text_[data_->num_chars_to_log_ - 1] == '\n')) {                           \
      RawLog__(FATAL, __FILE__, __LINE__, "Check %s failed: %s",                                   \
               "data_->num_chars_to_log_ > 0 && "                                                  \
               "data_->message_text_[data_->num_chars_to_log_-1] == '\\n'",                        \
               "");                                                                                \
    }                                                                                              \
  } while (0)

// Sends one message to standard error alone, or to the log files with optional copies to standard
// error and e-mail, and then to the registered sinks in either case. For FATAL with exit_on_dfatal
// set it goes on to record the crash, releases log_mutex and ends in Fail, so callers must finish
// their own output before calling it.
void LogMessage::SendToLog() {
  static bool already_warned_before_inittalvik = false;

  TALVIK_CHECK_NEWLINE_INVARIANT_();

  // A plain static bool is enough here because log_mutex is held: the warning goes out once per
  // process, ahead of the first early message.
  if (!already_warned_before_inittalvik && !IsTalvikLoggingInitialized()) {
    const char w[] = "WARNING: Logging before InitTalvikLogging() is written to STDERR\n";
    WriteToStderr(w, strlen(w));
    already_warned_before_inittalvik = true;
  }

  if (FLAGS_logtostderr || !IsTalvikLoggingInitialized()) {
    ColoredWriteToStderr(data_->severity_, data_->message_text_, data_->num_chars_to_log_);
  } else {
    LogDestination::LogToAllLogfilesHeld(data_->severity_, data_->timestamp_, data_->clock_usec_,
                                         data_->message_text_, data_->num_chars_to_log_);
    LogDestination::MaybeLogToStderr(data_->severity_, data_->message_text_,
                                     data_->num_chars_to_log_);
    LogDestination::MaybeLogToEmail(data_->severity_, data_->message_text_,
                                    data_->num_chars_to_log_);
  }
  // Sinks get the text without prefix and final newline. With a 40-byte prefix and "disk full\n",
  // num_chars_to_log_ is 50 and the length passed is 50 - 40 - 1 = 9.
  LogDestination::LogToSinks(data_->severity_, data_->fullname_, data_->basename_, data_->line_,
                             &data_->local_time_, data_->message_text_ + data_->num_prefix_chars_,
                             data_->num_chars_to_log_ - data_->num_prefix_chars_ - 1);

  if (data_->severity_ != FATAL || !exit_on_dfatal)
    return;

  // Only the message marked as the first fatal fills these shared records, so a later one cannot
  // overwrite the original reason.
  if (data_->first_fatal_) {
    RecordCrashReason(&crash_reason);
    SetCrashReason(&crash_reason);
    // A message longer than the buffer is cut, leaving one byte for the terminator.
    const size_t copy = std::min(data_->num_chars_to_log_, sizeof(fatal_message) - 1);
    memcpy(fatal_message, data_->message_text_, copy);
    fatal_message[copy] = '\0';
    fatal_time = data_->timestamp_;
    // The release store comes last: a reader that sees the flag through an acquire load also sees
    // the finished text and time.
    __atomic_store_n(&fatal_message_ready, true, __ATOMIC_RELEASE);
  }

  if (!FLAGS_logtostderr)
    LogDestination::FlushExistingLoggersForFatal();

  // Waiting with log_mutex held would block every thread that has a message to flush, including
  // one a sink may depend on. From here on the lock is no longer held.
  log_mutex.Unlock();
  LogDestination::WaitForSinks(data_);

  const char banner[] = "*** Check failure stack trace: ***\n";
  trel_internal_namespace_::IgnoreWriteResult(
      syscall(SYS_write, STDERR_FILENO, banner, sizeof(banner) - 1));
  Fail();
}

// Each condition rules out something SendToLog would do beyond writing log files. With
// FLAGS_stderrthreshold at ERROR, for example, a WARNING can pass but an ERROR returns false. The
// tests come before any output, so after false the caller can run the normal send method without
// duplicating anything.
bool SendToLogFilesOnly(LogMessage::LogMessageData *data) {
  const LogSeverity severity = data->severity_;
  if (data->send_method_ != &LogMessage::SendToLog || severity >= FATAL ||
      !IsTalvikLoggingInitialized() || FLAGS_logtostderr || FLAGS_alsologtostderr ||
      severity >= FLAGS_stderrthreshold || severity >= LogDestination::email_logging_severity_ ||
      severity >= FLAGS_logemaillevel ||
      __atomic_load_n(&LogDestination::sinks_registered_, __ATOMIC_ACQUIRE)) {
    return false;
  }
  // The newline check macro refers to data_, which a free function has to supply itself.
  LogMessage::LogMessageData *const data_ = data;
  TALVIK_CHECK_NEWLINE_INVARIANT_();
  LogDestination::LogToAllLogfilesHeld(severity, data->timestamp_, data->clock_usec_,
                                       data->message_text_, data->num_chars_to_log_);
  return true;
}

void LogMessage::SendToSink() {
  if (data_->sink_ == nullptr)
    return;
  TALVIK_CHECK_NEWLINE_INVARIANT_();
  data_->sink_->Send(static_cast<LogSeverity>(data_->severity_), data_->fullname_, data_->basename_,
                     data_->line_, &data_->local_time_,
                     data_->message_text_ + data_->num_prefix_chars_,
                     data_->num_chars_to_log_ - data_->num_prefix_chars_ - 1);
}

void LogMessage::SendToSinkAndLog() {
  // The sink goes first because SendToLog does not come back normally from a terminating FATAL
  // message.
  SendToSink();
  SendToLog();
}

void LogMessage::SaveOrSendToLog() {
  // out_vector_ shares a union with sink_ and out_string_, so it is meaningful only for messages
  // built with a vector. A non-null vector takes a copy of the text in place of all logging.
  if (data_->out_vector_ == nullptr) {
    SendToLog();
    return;
  }
  TALVIK_CHECK_NEWLINE_INVARIANT_();
  const char *start = data_->message_text_ + data_->num_prefix_chars_;
  const size_t len = data_->num_chars_to_log_ - data_->num_prefix_chars_ - 1;
  data_->out_vector_->push_back(std::string(start, len));
}

void LogMessage::WriteToStringAndLog() {
  if (data_->out_string_ != nullptr) {
    TALVIK_CHECK_NEWLINE_INVARIANT_();
    const char *start = data_->message_text_ + data_->num_prefix_chars_;
    const size_t len = data_->num_chars_to_log_ - data_->num_prefix_chars_ - 1;
    // Replaces whatever the string held, and does so before SendToLog, which may end the process.
    data_->out_string_->assign(start, len);
  }
  SendToLog();
}

void LogMessage::SendToSyslogAndLog() {
  static bool openlog_already_called = false;
  // Indexed by severity, so the order must match the severity numbers: ERROR is 2 and gives
  // LOG_ERR.
  static const int SEVERITY_TO_LEVEL[] = {LOG_INFO, LOG_WARNING, LOG_ERR, LOG_EMERG};
  if (!openlog_already_called) {
    // openlog keeps the name pointer rather than a copy, so that string must outlive later syslog
    // calls.
    openlog(ProgramInvocationShortName(), LOG_CONS | LOG_NDELAY | LOG_PID, LOG_USER);
    openlog_already_called = true;
  }
  // The "%.*s" format keeps percent signs in the message from being read as conversions and bounds
  // the text to num_chars_to_syslog_, counted from the end of the prefix.
  syslog(LOG_USER | SEVERITY_TO_LEVEL[static_cast<int>(data_->severity_)], "%.*s",
         static_cast<int>(data_->num_chars_to_syslog_),
         data_->message_text_ + data_->num_prefix_chars_);
  SendToLog();
}

} // namespace talvik
