// The record behind one LogMessage, and the per-thread pointer to the record
// being sent.
#ifndef TALVIK_LOGGING_MESSAGE_DATA_H_
#define TALVIK_LOGGING_MESSAGE_DATA_H_

#include <stdint.h>
#include <time.h>

#include <string>
#include <vector>

#include "talvik/logging.h"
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

// The record whose send method this thread runs (set by Flush): the
// library's own sinks read the microseconds there, which Send does not carry.
extern __attribute__((
    tls_model("initial-exec"))) thread_local const LogMessage::LogMessageData *record_being_sent;

} // namespace talvik

#endif // TALVIK_LOGGING_MESSAGE_DATA_H_
