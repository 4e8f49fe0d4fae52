// The message classes behind the statements: LogMessage, the message that
// always ends the process, the errno message.
#ifndef TALVIK_LOG_MESSAGE_H_
#define TALVIK_LOG_MESSAGE_H_

#include <stddef.h>
#include <stdint.h>

#include <locale>
#include <ostream>
#include <string>
#include <vector>

#include "talvik/export.h"
#include "talvik/log_severity.h"

namespace talvik {

class LogMessage;
class LogSink;
class CheckOpString;
class LogDestination;

namespace trel_internal_namespace_ {
struct CrashReason;
} // namespace trel_internal_namespace_

// Streamed into a message, prints its occurrence counter (LOG_EVERY_N etc.).
enum PRIVATE_Counter { COUNTER };

class TALVIK_EXPORT LogMessage {
public:
  enum { kNoLogPrefix = -1 };

  // The message stream: a std::ostream over the message's text array, with
  // fast forms of the common insertions (talvik/internal/log_stream.h).
  class LogStream;

  typedef void (LogMessage::*SendMethod)();

  // The longest message text, prefix included, that a statement can hold.
  static const size_t kMaxLogMessageLen = 30000;

  LogMessage(const char *file, int line, LogSeverity severity, int ctr, SendMethod send_method);
  LogMessage(const char *file, int line);
  LogMessage(const char *file, int line, LogSeverity severity);
  LogMessage(const char *file, int line, LogSeverity severity, LogSink *sink,
             bool also_send_to_log);
  LogMessage(const char *file, int line, LogSeverity severity, std::vector<std::string> *outvec);
  LogMessage(const char *file, int line, LogSeverity severity, std::string *message);
  LogMessage(const char *file, int line, const CheckOpString &result);
  ~LogMessage();

  // Sends the message once; later calls (and the destructor's) do nothing.
  void Flush();

  // The send methods; Flush calls the chosen one with log_mutex held.
  void SendToLog();
  void SendToSyslogAndLog();
  void SendToSink();
  void SendToSinkAndLog();
  void SaveOrSendToLog();
  void WriteToStringAndLog();

  // Calls the installed failure function; aborts if that returns.
  [[noreturn]] static void Fail();

  std::ostream &stream();
  // stream() as the message stream it always is, so that statements reach
  // its fast insertions.
  LogStream &log_stream();
  int preserved_errno() const;

  // Messages sent so far at `severity`.
  static int64_t num_messages(int severity);

  struct LogMessageData;

private:
  void Init(const char *file, int line, LogSeverity severity, SendMethod send_method);
  void RecordCrashReason(trel_internal_namespace_::CrashReason *reason);
  // Gives `record` (built or raw storage) the state of a freshly built record.
  static LogMessageData *FreshRecord(LogMessageData *record, bool constructed,
                                     const std::locale &stream_locale);

  friend class LogDestination;

  static int64_t num_messages_[NUM_SEVERITIES];

  LogMessageData *allocated_;
  LogMessageData *data_;

  LogMessage(const LogMessage &) = delete;
  LogMessage &operator=(const LogMessage &) = delete;
};

// A message whose destruction always ends the process through Fail().
class TALVIK_EXPORT LogMessageFatal : public LogMessage {
public:
  LogMessageFatal(const char *file, int line);
  LogMessageFatal(const char *file, int line, const CheckOpString &result);
  [[noreturn]] ~LogMessageFatal();
};

// Appends ": <error text> [<errno>]" for the errno seen at construction.
class TALVIK_EXPORT ErrnoLogMessage : public LogMessage {
public:
  ErrnoLogMessage(const char *file, int line, LogSeverity severity, int ctr,
                  SendMethod send_method);
  ~ErrnoLogMessage();
};

// Gives a streaming expression the type void, for use in ?: within macros.
class LogMessageVoidify {
public:
  LogMessageVoidify() {}
  void operator&(std::ostream &) {}
};

TALVIK_EXPORT std::ostream &operator<<(std::ostream &os, const PRIVATE_Counter &);

} // namespace talvik

// The stream's definition and its fast insertions.
#include "talvik/internal/log_stream.h"

#endif // TALVIK_LOG_MESSAGE_H_
