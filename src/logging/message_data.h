// The record behind one LogMessage, and the library's process-wide message
// state shared by the files of src/logging.
#ifndef TALVIK_LOGGING_MESSAGE_DATA_H_
#define TALVIK_LOGGING_MESSAGE_DATA_H_

#include <stdint.h>
#include <time.h>

#include <string>
#include <vector>

#include "talvik/logging.h"
#include "utilities/mutex.h"
#include "utilities/utilities.h"

namespace talvik {

struct LogMessage::LogMessageData {
  LogMessageData();

  int preserved_errno_;
  char message_text_[LogMessage::kMaxLogMessageLen + 1];
  LogMessage::LogStream stream_;
  signed char severity_;
  int line_;
  LogMessage::SendMethod send_method_;
  union {
    LogSink *sink_;
    std::vector<std::string> *out_vector_;
    std::string *out_string_;
  };
  time_t timestamp_;
  // The clock reading behind timestamp_ (CycleClock_Now), reused by the log
  // files' flush decision.
  int64_t clock_usec_;
  // The microseconds of the prefix.
  int usecs_;
  struct ::tm local_time_;
  size_t num_prefix_chars_;
  size_t num_chars_to_log_;
  size_t num_chars_to_syslog_;
  const char *basename_;
  const char *fullname_;
  bool has_been_flushed_;
  bool first_fatal_;

private:
  LogMessageData(const LogMessageData &) = delete;
  void operator=(const LogMessageData &) = delete;
};

// Process-wide state of the message path (defined in globals.cc, in the
// order of their load-time construction).
extern ::trel_internal_namespace_::Mutex fatal_msg_lock;
extern trel_internal_namespace_::CrashReason crash_reason;
extern LogMessage::LogMessageData fatal_msg_data_exclusive;
extern LogMessage::LogMessageData fatal_msg_data_shared;
extern bool fatal_msg_exclusive;
extern bool fatal_msg_shared_in_use;
extern bool exit_on_dfatal;
extern char fatal_message[256];
extern time_t fatal_time;
// Set once fatal_message and fatal_time are complete.
extern bool fatal_message_ready;

// Sends a flushed message of the common configuration, log files only
// (initialised, no copy to standard error or e-mail, no sink, below FATAL),
// exactly as SendToLog would; false, having done nothing, for any other
// message or configuration. log_mutex held (send_methods.cc).
bool SendToLogFilesOnly(LogMessage::LogMessageData *data);

// The record whose send method this thread runs (set by Flush): the
// library's own sinks read the microseconds there, which Send does not carry.
extern __attribute__((
    tls_model("initial-exec"))) thread_local const LogMessage::LogMessageData *record_being_sent;

// Standard error (stderr_output.cc).
void WriteToStderr(const char *message, size_t len);
void ColoredWriteToStderr(LogSeverity severity, const char *message, size_t len);
bool TerminalSupportsColor();

} // namespace talvik

#endif // TALVIK_LOGGING_MESSAGE_DATA_H_
