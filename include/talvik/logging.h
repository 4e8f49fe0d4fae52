// talvik: stream-style application logging.
//
//   LOG(INFO) << "request " << id << " served in " << ms << " ms";
//   CHECK_EQ(queue.size(), 0) << "queue not drained";
//
// Every statement becomes one line: a fixed prefix (severity letter, mmdd,
// hh:mm:ss.uuuuuu, thread id, file:line) and the streamed text. Lines go to
// per-severity log files, standard error, e-mail, the system log and sinks.
// Any thread may log; FATAL statements and failed CHECKs end the process.
#ifndef TALVIK_LOGGING_H_
#define TALVIK_LOGGING_H_

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <cstddef>
#include <new>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "talvik/export.h"
#include "talvik/log_severity.h"
#include "talvik/vlog_is_on.h"

// ---------------------------------------------------------------------------
// Settings. Plain globals, read without a lock when the library acts; each
// takes its initial value from TREL_<name> in the environment at load.

#define TALVIK_DECLARE_BOOL_FLAG_(name)                                                            \
  namespace fLB {                                                                                  \
  extern TALVIK_EXPORT bool FLAGS_##name;                                                          \
  extern TALVIK_EXPORT char FLAGS_no##name;                                                        \
  }                                                                                                \
  using fLB::FLAGS_##name
#define TALVIK_DECLARE_INT_FLAG_(name)                                                             \
  namespace fLI {                                                                                  \
  extern TALVIK_EXPORT int FLAGS_##name;                                                           \
  extern TALVIK_EXPORT char FLAGS_no##name;                                                        \
  }                                                                                                \
  using fLI::FLAGS_##name
#define TALVIK_DECLARE_STRING_FLAG_(name)                                                          \
  namespace fLS {                                                                                  \
  extern TALVIK_EXPORT std::string &FLAGS_##name;                                                  \
  extern TALVIK_EXPORT char FLAGS_no##name;                                                        \
  }                                                                                                \
  using fLS::FLAGS_##name

TALVIK_DECLARE_BOOL_FLAG_(logtostderr);
TALVIK_DECLARE_BOOL_FLAG_(alsologtostderr);
TALVIK_DECLARE_BOOL_FLAG_(colorlogtostderr);
TALVIK_DECLARE_STRING_FLAG_(alsologtoemail);
TALVIK_DECLARE_BOOL_FLAG_(log_prefix);
TALVIK_DECLARE_INT_FLAG_(minloglevel);
TALVIK_DECLARE_INT_FLAG_(logbuflevel);
TALVIK_DECLARE_INT_FLAG_(logbufsecs);
TALVIK_DECLARE_INT_FLAG_(logemaillevel);
TALVIK_DECLARE_STRING_FLAG_(logmailer);
TALVIK_DECLARE_INT_FLAG_(logfile_mode);
TALVIK_DECLARE_STRING_FLAG_(log_dir);
TALVIK_DECLARE_STRING_FLAG_(log_link);
TALVIK_DECLARE_INT_FLAG_(max_log_size);
TALVIK_DECLARE_BOOL_FLAG_(stop_logging_if_full_disk);
TALVIK_DECLARE_STRING_FLAG_(log_backtrace_at);
TALVIK_DECLARE_BOOL_FLAG_(log_escape_control);
TALVIK_DECLARE_INT_FLAG_(stderrthreshold);
TALVIK_DECLARE_BOOL_FLAG_(symbolize_stacktrace);
// Frames that the dynamic symbol table does not name are looked up in the
// symbol tables of their ELF files (static functions, programs linked without
// -rdynamic).
TALVIK_DECLARE_BOOL_FLAG_(symbolize_symtab);
// Every frame line also names its module, the offset there and its build id.
TALVIK_DECLARE_BOOL_FLAG_(log_frame_modules);
// Log file lifecycle; each is off (0, false or empty) unless set.
TALVIK_DECLARE_INT_FLAG_(max_log_files);
TALVIK_DECLARE_INT_FLAG_(max_log_age_hours);
TALVIK_DECLARE_INT_FLAG_(max_log_total_mb);
TALVIK_DECLARE_STRING_FLAG_(log_rotate_period);
TALVIK_DECLARE_BOOL_FLAG_(compress_rotated_logs);
TALVIK_DECLARE_BOOL_FLAG_(log_utc);
TALVIK_DECLARE_BOOL_FLAG_(log_year_in_prefix);
TALVIK_DECLARE_BOOL_FLAG_(create_log_dir);

namespace talvik {

class LogMessage;
class LogSink;
class CheckOpString;
class LogDestination;

namespace trel_internal_namespace_ {
struct CrashReason;
} // namespace trel_internal_namespace_

// ---------------------------------------------------------------------------
// The message stream: a std::ostream over the message's fixed text array.

namespace base_logging {

// Writes into a caller-supplied array and silently drops what does not fit;
// the two bytes behind the put area stay free for the final newline.
class TALVIK_EXPORT LogStreamBuf : public std::streambuf {
public:
  LogStreamBuf(char *buf, int len) { setp(buf, buf + len - 2); }
  ~LogStreamBuf() override;

  // Reports success without storing: a long message never fails the stream.
  int_type overflow(int_type ch) override { return ch; }

  size_t pcount() const { return static_cast<size_t>(pptr() - pbase()); }
  char *pbase() const { return std::streambuf::pbase(); }

  // Stores what fits of the `n` bytes and drops the rest, as sputn would
  // through overflow, without the virtual call.
  void Append(const char *s, size_t n) {
    const size_t room = static_cast<size_t>(epptr() - pptr());
    if (n > room)
      n = room;
    CopyBytes(pptr(), s, n);
    pbump(static_cast<int>(n));
  }

  // memcpy, with the short copies of log text (words, numbers, names) done
  // inline: two fixed-size copies that may overlap instead of a call.
  static void CopyBytes(char *to, const char *from, size_t n) {
    if (n >= 8 && n <= 16) {
      memcpy(to, from, 8);
      memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4 && n < 8) {
      memcpy(to, from, 4);
      memcpy(to + n - 4, from + n - 4, 4);
    } else if (n < 4) {
      for (size_t i = 0; i < n; ++i)
        to[i] = from[i];
    } else {
      memcpy(to, from, n);
    }
  }

  // Rewinds to an empty put area over the same array.
  void Rewind() { setp(pbase(), epptr()); }
};

} // namespace base_logging

// Streamed into a message, prints its occurrence counter (LOG_EVERY_N etc.).
enum PRIVATE_Counter { COUNTER };

class TALVIK_EXPORT LogMessage {
public:
  enum { kNoLogPrefix = -1 };

  class TALVIK_EXPORT LogStream : public std::ostream {
  public:
    LogStream(char *buf, int len, int ctr)
        : std::ostream(nullptr), streambuf_(buf, len), ctr_(ctr), self_(this),
          plain_locale_(nullptr), plain_decimal_point_('.') {
      rdbuf(&streambuf_);
    }
    ~LogStream() override;

    int ctr() const { return ctr_; }
    void set_ctr(int ctr) { ctr_ = ctr; }
    LogStream *self() const { return self_; }
    size_t pcount() const { return streambuf_.pcount(); }

    // Fast forms of the standard insertions for the types statements stream
    // most. Each returns false, having done nothing, when the stream's state
    // asks for more than the plain bytes; the caller then runs the standard
    // insertion. The insertion operators below use them.
    bool TryInsertChars(const char *s, size_t n);
    bool TryInsertCString(const char *s);
    bool TryInsertSigned(long long value);
    bool TryInsertUnsigned(unsigned long long value);
    bool TryInsertBool(bool value);
    bool TryInsertDouble(double value);
    // A stream whose failbit is set takes no text, and a standard insertion
    // would leave its state as it is (unless it is to throw).
    bool TakesNothing() const { return (rdstate() & failbit) != 0 && exceptions() == goodbit; }

  private:
    friend class LogMessage;
    // True when the statement left nothing behind that a reset of the format
    // fields cannot undo (locale, callbacks, iword/pword, tie, exceptions).
    bool ResettableTo(const std::locale &fresh_locale) const;
    // Puts the stream back into the state of a freshly constructed one; a
    // fill of '0', which every message sets at once, may be left in place.
    void Reset(int ctr);
    // The state in which a standard insertion's sentry, padding and
    // flushing reduce to appending the bytes.
    bool PlainTextState() const {
      return width() == 0 && tie() == nullptr && (flags() & unitbuf) == 0 && rdbuf() == &streambuf_;
    }
    // A failed stream takes no text, whatever its format state: the standard
    // insertion's sentry only adds failbit, as here.
    bool RefuseIfFailed() {
      if (good())
        return false;
      setstate(failbit);
      return true;
    }
    void Append(const char *s, size_t n) { streambuf_.Append(s, n); }
    // Whether numbers in the stream's locale come out as in the "C" locale,
    // apart from the decimal point, which is stored.
    bool PlainNumbers(char *decimal_point) const;
    // Remembers that answer for `loc`, which the caller keeps alive while
    // this stream may use it.
    void RememberLocale(const std::locale &loc);

    base_logging::LogStreamBuf streambuf_;
    int ctr_;
    LogStream *self_;
    // The locale last remembered (by identity) and its decimal point; null
    // when its numbers are not plain.
    const void *plain_locale_;
    char plain_decimal_point_;

    LogStream(const LogStream &) = delete;
    LogStream &operator=(const LogStream &) = delete;
  };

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
  // the fast insertions below.
  LogStream &log_stream() { return static_cast<LogStream &>(stream()); }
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

// Insertion into a message stream. Each overload takes one exact type (a
// type that merely converts to it, such as an enum with an output operator
// of its own, never sees them) and writes the bytes the standard insertion
// would, through a fast path when the stream's state allows one.
namespace log_internal {
template <typename T, typename... Us> struct IsOneOf : std::false_type {};
template <typename T, typename U, typename... Us>
struct IsOneOf<T, U, Us...>
    : std::integral_constant<bool, std::is_same<T, U>::value || IsOneOf<T, Us...>::value> {};
template <typename T, typename... Us>
using EnableIfOneOf = typename std::enable_if<IsOneOf<T, Us...>::value, int>::type;
} // namespace log_internal

template <typename T, log_internal::EnableIfOneOf<T, short, int, long, long long> = 0>
inline LogMessage::LogStream &operator<<(LogMessage::LogStream &s, T value) {
  if (s.TakesNothing())
    return s;
  if (!s.TryInsertSigned(value))
    static_cast<std::ostream &>(s) << value;
  return s;
}

template <typename T, log_internal::EnableIfOneOf<T, unsigned short, unsigned int, unsigned long,
                                                  unsigned long long> = 0>
inline LogMessage::LogStream &operator<<(LogMessage::LogStream &s, T value) {
  if (s.TakesNothing())
    return s;
  if (!s.TryInsertUnsigned(value))
    static_cast<std::ostream &>(s) << value;
  return s;
}

template <typename T, log_internal::EnableIfOneOf<T, bool> = 0>
inline LogMessage::LogStream &operator<<(LogMessage::LogStream &s, T value) {
  if (s.TakesNothing())
    return s;
  if (!s.TryInsertBool(value))
    static_cast<std::ostream &>(s) << value;
  return s;
}

template <typename T, log_internal::EnableIfOneOf<T, float, double> = 0>
inline LogMessage::LogStream &operator<<(LogMessage::LogStream &s, T value) {
  if (s.TakesNothing())
    return s;
  if (!s.TryInsertDouble(static_cast<double>(value)))
    static_cast<std::ostream &>(s) << value;
  return s;
}

template <typename T, log_internal::EnableIfOneOf<T, char, signed char, unsigned char> = 0>
inline LogMessage::LogStream &operator<<(LogMessage::LogStream &s, T value) {
  if (s.TakesNothing())
    return s;
  const char c = static_cast<char>(value);
  if (!s.TryInsertChars(&c, 1))
    static_cast<std::ostream &>(s) << value;
  return s;
}

template <typename T,
          log_internal::EnableIfOneOf<T, const char *, char *, const signed char *, signed char *,
                                      const unsigned char *, unsigned char *> = 0>
inline LogMessage::LogStream &operator<<(LogMessage::LogStream &s, T value) {
  // A null pointer sets badbit even on a failed stream.
  if (value != nullptr && s.TakesNothing())
    return s;
  if (!s.TryInsertCString(reinterpret_cast<const char *>(value)))
    static_cast<std::ostream &>(s) << value;
  return s;
}

template <typename T, log_internal::EnableIfOneOf<T, std::string> = 0>
inline LogMessage::LogStream &operator<<(LogMessage::LogStream &s, const T &value) {
  if (s.TakesNothing())
    return s;
  if (!s.TryInsertChars(value.data(), value.size()))
    static_cast<std::ostream &>(s) << value;
  return s;
}

TALVIK_EXPORT std::ostream &operator<<(std::ostream &os, const PRIVATE_Counter &);

// ---------------------------------------------------------------------------
// Host-supplied outputs.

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

namespace internal {
TALVIK_EXPORT bool GetExitOnDFatal();
TALVIK_EXPORT void SetExitOnDFatal(bool value);
} // namespace internal

} // namespace base

// ---------------------------------------------------------------------------
// Initialisation and output control.

// Records the program's short name (`argv0` must stay valid until shutdown)
// and installs the failure function that dumps a stack trace.
TALVIK_EXPORT void InitTalvikLogging(const char *argv0);
// Closes every log file and forgets destinations, sinks and directories.
TALVIK_EXPORT void ShutdownTalvikLogging();

TALVIK_EXPORT void FlushLogFiles(LogSeverity min_severity);
// Asks every log file to be closed and a new one opened at its next write
// (after an external rotation). Only sets a flag: async-signal-safe, so a
// SIGHUP handler may call it.
TALVIK_EXPORT void ReopenLogFiles();
// The path of the file being written for `severity`, or empty when none is
// open (or a host logger writes that severity).
TALVIK_EXPORT std::string GetLogFilePath(LogSeverity severity);
// Takes no lock: for crash handlers only.
TALVIK_EXPORT void FlushLogFilesUnsafe(LogSeverity min_severity);
TALVIK_EXPORT void SetLogDestination(LogSeverity severity, const char *base_filename);
TALVIK_EXPORT void SetLogSymlink(LogSeverity severity, const char *symlink_basename);
TALVIK_EXPORT void SetLogFilenameExtension(const char *filename_extension);
TALVIK_EXPORT void SetStderrLogging(LogSeverity min_severity);
TALVIK_EXPORT void LogToStderr();

// Mails messages of `min_severity` and above to `addresses` (comma-separated).
TALVIK_EXPORT void SetEmailLogging(LogSeverity min_severity, const char *addresses);
TALVIK_EXPORT bool SendEmail(const char *dest, const char *subject, const char *body);

TALVIK_EXPORT const std::vector<std::string> &GetLoggingDirectories();
TALVIK_EXPORT void GetExistingTempDirectories(std::vector<std::string> *list);
TALVIK_EXPORT void TestOnly_ClearLoggingDirectoriesList();

// Cuts `path` to its last `keep` bytes when it has grown beyond `limit`.
TALVIK_EXPORT void TruncateLogFile(const char *path, long long limit, long long keep);
TALVIK_EXPORT void TruncateStdoutStderr();

// ---------------------------------------------------------------------------
// Failure handling.

// Called at the end of every fatal path; by default it aborts.
extern TALVIK_EXPORT void (*g_logging_fail_func)();
TALVIK_EXPORT void InstallFailureFunction(void (*fail_func)());
// Writes the start of the first FATAL message again (stderr and logs).
TALVIK_EXPORT void ReprintFatalMessage();

// Reports crashing signals (time, signal, stack) and re-raises them:
// SIGSEGV, SIGILL, SIGFPE, SIGABRT, SIGBUS and SIGTERM, replacing whatever
// handler the program had for them.
TALVIK_EXPORT void InstallFailureSignalHandler();

// What the overload below does with a signal whose action the host has set
// already (its own handler, or SIG_IGN).
enum class ExistingSignalHandlers {
  kReplace, // install the failure handler anyway
  kKeep,    // leave that signal alone
};

// Installs the failure handler for the `num_signals` signals at `signals`
// only, and returns for how many it did. Any signal number the system lets a
// program catch may be given; an invalid one (0, SIGKILL, SIGSTOP, beyond
// the system's range), a negative count or a null array with a positive
// count ends the process with a FATAL message.
TALVIK_EXPORT int
InstallFailureSignalHandler(const int *signals, int num_signals,
                            ExistingSignalHandlers existing = ExistingSignalHandlers::kReplace);
// The same for an array or a braced list: InstallFailureSignalHandler({SIGSEGV, SIGABRT}).
template <size_t N>
inline int
InstallFailureSignalHandler(const int (&signals)[N],
                            ExistingSignalHandlers existing = ExistingSignalHandlers::kReplace) {
  return InstallFailureSignalHandler(signals, static_cast<int>(N), existing);
}
// Replaces the writer of the signal report; it runs inside the signal handler.
TALVIK_EXPORT void InstallFailureWriter(void (*writer)(const char *data, int size));

// ---------------------------------------------------------------------------
// Errno texts.

TALVIK_EXPORT std::string StrError(int err);
// POSIX contract whatever strerror_r form the C library has: 0 and a
// terminated text, or -1 with an empty buffer.
TALVIK_EXPORT int posix_strerror_r(int err, char *buf, size_t len);

// ---------------------------------------------------------------------------
// CHECK support: failure texts are built only when a check fails.

class CheckOpString {
public:
  CheckOpString(std::string *str) : str_(str) {} // NOLINT: implicit by design
  // No destructor: the text lives until the process ends, which is soon.
  explicit operator bool() const { return str_ != nullptr; }
  std::string *str_;
};

namespace base {
class TALVIK_EXPORT CheckOpMessageBuilder {
public:
  explicit CheckOpMessageBuilder(const char *exprtext);
  ~CheckOpMessageBuilder();
  std::ostream *ForVar1() { return stream_; }
  std::ostream *ForVar2();
  std::string *NewString();

private:
  std::ostringstream *stream_;
  CheckOpMessageBuilder(const CheckOpMessageBuilder &) = delete;
  CheckOpMessageBuilder &operator=(const CheckOpMessageBuilder &) = delete;
};
} // namespace base

namespace check_internal {
template <typename T, typename = void> struct IsStreamable : std::false_type {};
template <typename T>
struct IsStreamable<T, decltype(void(std::declval<std::ostream &>() << std::declval<const T &>()))>
    : std::true_type {};

template <typename T> void WriteValue(std::ostream *os, const T &v, std::true_type) { (*os) << v; }
// A value without an output operator still lets its check compile.
template <typename T> void WriteValue(std::ostream *os, const T &, std::false_type) {
  (*os) << "(unprintable value)";
}
} // namespace check_internal

template <typename T> inline void MakeCheckOpValueString(std::ostream *os, const T &v) {
  check_internal::WriteValue(os, v, check_internal::IsStreamable<T>());
}
template <> TALVIK_EXPORT void MakeCheckOpValueString(std::ostream *os, const char &v);
template <> TALVIK_EXPORT void MakeCheckOpValueString(std::ostream *os, const signed char &v);
template <> TALVIK_EXPORT void MakeCheckOpValueString(std::ostream *os, const unsigned char &v);
template <> TALVIK_EXPORT void MakeCheckOpValueString(std::ostream *os, const std::nullptr_t &v);

template <typename T1, typename T2>
std::string *MakeCheckOpString(const T1 &v1, const T2 &v2, const char *exprtext) {
  base::CheckOpMessageBuilder comb(exprtext);
  MakeCheckOpValueString(comb.ForVar1(), v1);
  MakeCheckOpValueString(comb.ForVar2(), v2);
  return comb.NewString();
}

// Check_<op>Impl returns null when `v1 op v2` holds, else the failure text.
#define TALVIK_DEFINE_CHECK_OP_IMPL_(name, op)                                                     \
  template <typename T1, typename T2>                                                              \
  inline std::string *name##Impl(const T1 &v1, const T2 &v2, const char *exprtext) {               \
    if (__builtin_expect(!!(v1 op v2), 1))                                                         \
      return nullptr;                                                                              \
    return MakeCheckOpString(v1, v2, exprtext);                                                    \
  }
TALVIK_DEFINE_CHECK_OP_IMPL_(Check_EQ, ==)
TALVIK_DEFINE_CHECK_OP_IMPL_(Check_NE, !=)
TALVIK_DEFINE_CHECK_OP_IMPL_(Check_LE, <=)
TALVIK_DEFINE_CHECK_OP_IMPL_(Check_LT, <)
TALVIK_DEFINE_CHECK_OP_IMPL_(Check_GE, >=)
TALVIK_DEFINE_CHECK_OP_IMPL_(Check_GT, >)
#undef TALVIK_DEFINE_CHECK_OP_IMPL_

TALVIK_EXPORT std::string *Check_GEImpl(int v1, int v2, const char *exprtext);
TALVIK_EXPORT std::string *Check_LTImpl(int v1, int v2, const char *exprtext);

// Integers by value, so that bit-fields and static constants without a
// definition can be checked; everything else by reference.
template <typename T> inline const T &GetReferenceableValue(const T &t) { return t; }
inline char GetReferenceableValue(char t) { return t; }
inline signed char GetReferenceableValue(signed char t) { return t; }
inline unsigned char GetReferenceableValue(unsigned char t) { return t; }
inline short GetReferenceableValue(short t) { return t; }
inline unsigned short GetReferenceableValue(unsigned short t) { return t; }
inline int GetReferenceableValue(int t) { return t; }
inline unsigned int GetReferenceableValue(unsigned int t) { return t; }
inline long GetReferenceableValue(long t) { return t; }
inline unsigned long GetReferenceableValue(unsigned long t) { return t; }
inline long long GetReferenceableValue(long long t) { return t; }
inline unsigned long long GetReferenceableValue(unsigned long long t) { return t; }

TALVIK_EXPORT std::string *CheckstrcmptrueImpl(const char *s1, const char *s2, const char *names);
TALVIK_EXPORT std::string *CheckstrcmpfalseImpl(const char *s1, const char *s2, const char *names);
TALVIK_EXPORT std::string *CheckstrcasecmptrueImpl(const char *s1, const char *s2,
                                                   const char *names);
TALVIK_EXPORT std::string *CheckstrcasecmpfalseImpl(const char *s1, const char *s2,
                                                    const char *names);

template <typename T> T CheckNotNull(const char *file, int line, const char *names, T &&t) {
  if (__builtin_expect(t == nullptr, 0)) {
    LogMessageFatal(file, line, CheckOpString(new std::string(names)));
  }
  return std::forward<T>(t);
}

} // namespace talvik

// ---------------------------------------------------------------------------
// Statement support: what the statement macros below need besides the
// message classes. Not for direct use.

namespace talvik {
namespace log_internal {

// Occurrence counting for the _EVERY_N and _FIRST_N forms, safe from any
// thread. Occurrences are numbered from 1 in unsigned arithmetic, so a site
// that runs more than 2^32 - 1 times wraps (to 0, then 1, ...) instead of
// overflowing; COUNTER prints the number modulo 2^32.
typedef std::atomic<unsigned> SiteCounter;

struct Occurrence {
  unsigned number; // what COUNTER prints; 0 when not counted
  bool wanted;     // this occurrence is logged
  bool pending;    // the statement's `for` has not run its body yet
};

inline unsigned NextOccurrence(SiteCounter &counter) {
  return counter.fetch_add(1u, std::memory_order_relaxed) + 1u;
}
inline bool IsEveryNth(unsigned occurrence, int n) {
  return n <= 1 || (occurrence - 1u) % static_cast<unsigned>(n) == 0;
}
inline Occurrence EveryNth(SiteCounter &counter, int n) {
  const unsigned occurrence = NextOccurrence(counter);
  return Occurrence{occurrence, IsEveryNth(occurrence, n), true};
}
inline Occurrence NotCounted() { return Occurrence{0u, false, true}; }
// Stops counting once the first n have passed, so a hot site does not keep
// writing a shared cache line (and never wraps).
inline Occurrence FirstN(SiteCounter &counter, int n) {
  if (n <= 0 || counter.load(std::memory_order_relaxed) >= static_cast<unsigned>(n))
    return NotCounted();
  const unsigned occurrence = NextOccurrence(counter);
  return Occurrence{occurrence, occurrence <= static_cast<unsigned>(n), true};
}

// A statement below FLAGS_minloglevel builds no message: it streams into
// this per-thread stream, which is always failed and keeps nothing, so its
// arguments are evaluated and their output operators run, but nothing is
// formatted, written or counted. FATAL statements always build theirs.
TALVIK_EXPORT LogMessage::LogStream &SuppressedStream();
inline bool IsSuppressed(LogSeverity severity) {
  return severity < ::fLI::FLAGS_minloglevel && severity != FATAL;
}

// The message of a statement whose severity is known only at run time: a
// FATAL value gets the message that always ends the process, as LOG(FATAL)
// does. A value below INFO counts as INFO, one above FATAL as FATAL.
class LogAtMessage {
public:
  LogAtMessage(const char *file, int line, LogSeverity severity)
      : message_(nullptr), fatal_(nullptr), stream_(nullptr) {
    if (severity >= FATAL) {
      fatal_ = new (storage_) LogMessageFatal(file, line);
      stream_ = &fatal_->log_stream();
      return;
    }
    const LogSeverity level = severity < INFO ? INFO : severity;
    if (IsSuppressed(level)) {
      stream_ = &SuppressedStream();
    } else {
      message_ = new (storage_) LogMessage(file, line, level);
      stream_ = &message_->log_stream();
    }
  }
  ~LogAtMessage() {
    if (fatal_ != nullptr)
      fatal_->~LogMessageFatal();
    if (message_ != nullptr)
      message_->~LogMessage();
  }
  LogMessage::LogStream &stream() { return *stream_; }

private:
  alignas(LogMessageFatal) unsigned char storage_[sizeof(LogMessageFatal)];
  LogMessage *message_;
  LogMessageFatal *fatal_;
  LogMessage::LogStream *stream_;

  LogAtMessage(const LogAtMessage &) = delete;
  LogAtMessage &operator=(const LogAtMessage &) = delete;
};

} // namespace log_internal
} // namespace talvik

// ===========================================================================
// Statement macros.
//
// Every statement is defined as TALVIK_<NAME> (TALVIK_LOG, TALVIK_CHECK_EQ,
// ...); the short names (LOG, CHECK_EQ, ...) at the end of this block stand
// for the same statements. Defining TALVIK_NO_SHORT_MACROS before the first
// talvik include leaves the short names undefined, for hosts in which
// another library (a test framework's CHECK, say) uses them. Names ending
// in an underscore are the block's own helpers.

#define TALVIK_LOG_FILE_ __FILE__

#define COMPACT_TALVIK_LOG_INFO ::talvik::LogMessage(TALVIK_LOG_FILE_, __LINE__)
#define COMPACT_TALVIK_LOG_WARNING                                                                 \
  ::talvik::LogMessage(TALVIK_LOG_FILE_, __LINE__, ::talvik::WARNING)
#define COMPACT_TALVIK_LOG_ERROR ::talvik::LogMessage(TALVIK_LOG_FILE_, __LINE__, ::talvik::ERROR)
#define COMPACT_TALVIK_LOG_FATAL ::talvik::LogMessageFatal(TALVIK_LOG_FILE_, __LINE__)
#define COMPACT_TALVIK_LOG_DFATAL                                                                  \
  ::talvik::LogMessage(TALVIK_LOG_FILE_, __LINE__, ::talvik::DFATAL_LEVEL)

// The level is tested before anything is built. `discarded` is evaluated
// in place of the message's own operands, so that they are evaluated once
// either way. A statement whose own arguments change the level is decided by
// the level at its start, and a built one is still dropped by the level at
// its end: it is sent only when both let it through.
#define TALVIK_UNLESS_SUPPRESSED_(severity, discarded, stream_expr)                                \
  (::talvik::log_internal::IsSuppressed(severity)                                                  \
       ? (static_cast<void>(discarded), ::talvik::log_internal::SuppressedStream())                \
       : (stream_expr))

#define TALVIK_LOG(severity)                                                                       \
  TALVIK_UNLESS_SUPPRESSED_(::talvik::severity, 0, COMPACT_TALVIK_LOG_##severity.log_stream())

// For a severity known at run time (an int, INFO to FATAL), evaluated once.
#define TALVIK_LOG_AT(severity)                                                                    \
  ::talvik::log_internal::LogAtMessage(TALVIK_LOG_FILE_, __LINE__, (severity)).stream()

#define TALVIK_LOG_IF(severity, condition)                                                         \
  static_cast<void>(0),                                                                            \
      !(condition) ? (void)0 : ::talvik::LogMessageVoidify() & TALVIK_LOG(severity)

// A per-site counter: each lambda expression is its own type with its own static.
#define TALVIK_SITE_COUNTER_()                                                                     \
  ([]() -> ::talvik::log_internal::SiteCounter & {                                                 \
    static ::talvik::log_internal::SiteCounter talvik_site_counter_{0u};                           \
    return talvik_site_counter_;                                                                   \
  }())

#define TALVIK_COUNTED_LOG_(message_class, severity, occurrence, send_method)                      \
  TALVIK_UNLESS_SUPPRESSED_(::talvik::severity, 0,                                                 \
                            message_class(TALVIK_LOG_FILE_, __LINE__, ::talvik::severity,          \
                                          static_cast<int>(occurrence),                            \
                                          &::talvik::LogMessage::send_method)                      \
                                .log_stream())

// `for` scopes the occurrence without swallowing a caller's `else`.
#define TALVIK_LOG_WHEN_OCCURRENCE_(occurrence_expr, message_class, severity, send_method)         \
  for (::talvik::log_internal::Occurrence talvik_occurrence_ = (occurrence_expr);                  \
       talvik_occurrence_.pending; talvik_occurrence_.pending = false)                             \
    if (!talvik_occurrence_.wanted) {                                                              \
    } else                                                                                         \
      TALVIK_COUNTED_LOG_(message_class, severity, talvik_occurrence_.number, send_method)

// The counted forms over a given site counter (tests seed one).
#define TALVIK_EVERY_N_AT_(counter, severity, n, message_class, send_method)                       \
  TALVIK_LOG_WHEN_OCCURRENCE_(::talvik::log_internal::EveryNth((counter), (n)), message_class,     \
                              severity, send_method)
#define TALVIK_IF_EVERY_N_AT_(counter, severity, condition, n, message_class, send_method)         \
  TALVIK_LOG_WHEN_OCCURRENCE_((condition) ? ::talvik::log_internal::EveryNth((counter), (n))       \
                                          : ::talvik::log_internal::NotCounted(),                  \
                              message_class, severity, send_method)
#define TALVIK_FIRST_N_AT_(counter, severity, n, message_class, send_method)                       \
  TALVIK_LOG_WHEN_OCCURRENCE_(::talvik::log_internal::FirstN((counter), (n)), message_class,       \
                              severity, send_method)

#define TALVIK_EVERY_N_(severity, n, message_class, send_method)                                   \
  TALVIK_EVERY_N_AT_(TALVIK_SITE_COUNTER_(), severity, n, message_class, send_method)
#define TALVIK_IF_EVERY_N_(severity, condition, n, message_class, send_method)                     \
  TALVIK_IF_EVERY_N_AT_(TALVIK_SITE_COUNTER_(), severity, condition, n, message_class, send_method)
#define TALVIK_FIRST_N_(severity, n, message_class, send_method)                                   \
  TALVIK_FIRST_N_AT_(TALVIK_SITE_COUNTER_(), severity, n, message_class, send_method)

// Occurrences 1, n+1, 2n+1, ... of the site; streaming talvik::COUNTER prints the number.
#define TALVIK_LOG_EVERY_N(severity, n)                                                            \
  TALVIK_EVERY_N_(severity, n, ::talvik::LogMessage, SendToLog)
#define TALVIK_LOG_IF_EVERY_N(severity, condition, n)                                              \
  TALVIK_IF_EVERY_N_(severity, condition, n, ::talvik::LogMessage, SendToLog)
#define TALVIK_LOG_FIRST_N(severity, n)                                                            \
  TALVIK_FIRST_N_(severity, n, ::talvik::LogMessage, SendToLog)

#define TALVIK_SYSLOG(severity)                                                                    \
  TALVIK_UNLESS_SUPPRESSED_(::talvik::severity, 0,                                                 \
                            ::talvik::LogMessage(TALVIK_LOG_FILE_, __LINE__, ::talvik::severity,   \
                                                 0, &::talvik::LogMessage::SendToSyslogAndLog)     \
                                .log_stream())
#define TALVIK_SYSLOG_IF(severity, condition)                                                      \
  static_cast<void>(0),                                                                            \
      !(condition) ? (void)0 : ::talvik::LogMessageVoidify() & TALVIK_SYSLOG(severity)
#define TALVIK_SYSLOG_EVERY_N(severity, n)                                                         \
  TALVIK_EVERY_N_(severity, n, ::talvik::LogMessage, SendToSyslogAndLog)
#define TALVIK_SYSLOG_IF_EVERY_N(severity, condition, n)                                           \
  TALVIK_IF_EVERY_N_(severity, condition, n, ::talvik::LogMessage, SendToSyslogAndLog)

#define TALVIK_LOG_TO_SINK(sink, severity)                                                         \
  TALVIK_UNLESS_SUPPRESSED_(::talvik::severity, static_cast<::talvik::LogSink *>(sink),            \
                            ::talvik::LogMessage(TALVIK_LOG_FILE_, __LINE__, ::talvik::severity,   \
                                                 static_cast<::talvik::LogSink *>(sink), true)     \
                                .log_stream())
#define TALVIK_LOG_TO_SINK_BUT_NOT_TO_LOGFILE(sink, severity)                                      \
  TALVIK_UNLESS_SUPPRESSED_(::talvik::severity, static_cast<::talvik::LogSink *>(sink),            \
                            ::talvik::LogMessage(TALVIK_LOG_FILE_, __LINE__, ::talvik::severity,   \
                                                 static_cast<::talvik::LogSink *>(sink), false)    \
                                .log_stream())
// Appends the message text to *outvec instead of logging it (logs when null).
#define TALVIK_LOG_STRING(severity, outvec)                                                        \
  TALVIK_UNLESS_SUPPRESSED_(::talvik::severity, static_cast<std::vector<std::string> *>(outvec),   \
                            ::talvik::LogMessage(TALVIK_LOG_FILE_, __LINE__, ::talvik::severity,   \
                                                 static_cast<std::vector<std::string> *>(outvec))  \
                                .log_stream())
// Logs the message and also stores its text in *message.
#define TALVIK_LOG_TO_STRING(severity, message)                                                    \
  TALVIK_UNLESS_SUPPRESSED_(::talvik::severity, static_cast<std::string *>(message),               \
                            ::talvik::LogMessage(TALVIK_LOG_FILE_, __LINE__, ::talvik::severity,   \
                                                 static_cast<std::string *>(message))              \
                                .log_stream())

// Errno statements append ": <error text> [<errno>]".
#define TALVIK_PLOG(severity)                                                                      \
  TALVIK_UNLESS_SUPPRESSED_(::talvik::severity, 0,                                                 \
                            ::talvik::ErrnoLogMessage(TALVIK_LOG_FILE_, __LINE__,                  \
                                                      ::talvik::severity, 0,                       \
                                                      &::talvik::LogMessage::SendToLog)            \
                                .log_stream())
#define TALVIK_PLOG_IF(severity, condition)                                                        \
  static_cast<void>(0),                                                                            \
      !(condition) ? (void)0 : ::talvik::LogMessageVoidify() & TALVIK_PLOG(severity)
#define TALVIK_PLOG_EVERY_N(severity, n)                                                           \
  TALVIK_EVERY_N_(severity, n, ::talvik::ErrnoLogMessage, SendToLog)

// Verbose statements log at INFO when the module's verbosity reaches `verboselevel`.
#define TALVIK_VLOG(verboselevel) TALVIK_LOG_IF(INFO, TALVIK_VLOG_IS_ON(verboselevel))
#define TALVIK_VLOG_IF(verboselevel, condition)                                                    \
  TALVIK_LOG_IF(INFO, (condition) && TALVIK_VLOG_IS_ON(verboselevel))
#define TALVIK_VLOG_EVERY_N(verboselevel, n)                                                       \
  TALVIK_LOG_IF_EVERY_N(INFO, TALVIK_VLOG_IS_ON(verboselevel), n)

// CHECK statements. Operands are evaluated once; the text is built only on
// failure; a failed check never returns, and extra text may be streamed.

// The forms that print their operand's source text take it from their own
// `#`, in the short names as in the long ones: text passed on through another
// macro would show the operand's macros expanded (NULL as __null).
#define TALVIK_CHECK_TEXT_(condition, text)                                                        \
  while (__builtin_expect(!(condition), 0))                                                        \
  ::talvik::LogMessageFatal(TALVIK_LOG_FILE_, __LINE__).log_stream() << "Check failed: " text " "
#define TALVIK_CHECK(condition) TALVIK_CHECK_TEXT_(condition, #condition)

#define TALVIK_CHECK_OP_(name, op, val1, val2)                                                     \
  while (::talvik::CheckOpString talvik_check_result_ = ::talvik::Check_##name##Impl(              \
             ::talvik::GetReferenceableValue(val1), ::talvik::GetReferenceableValue(val2),         \
             #val1 " " #op " " #val2))                                                             \
  ::talvik::LogMessageFatal(TALVIK_LOG_FILE_, __LINE__, talvik_check_result_).log_stream()

#define TALVIK_CHECK_EQ(val1, val2) TALVIK_CHECK_OP_(EQ, ==, val1, val2)
#define TALVIK_CHECK_NE(val1, val2) TALVIK_CHECK_OP_(NE, !=, val1, val2)
#define TALVIK_CHECK_LE(val1, val2) TALVIK_CHECK_OP_(LE, <=, val1, val2)
#define TALVIK_CHECK_LT(val1, val2) TALVIK_CHECK_OP_(LT, <, val1, val2)
#define TALVIK_CHECK_GE(val1, val2) TALVIK_CHECK_OP_(GE, >=, val1, val2)
#define TALVIK_CHECK_GT(val1, val2) TALVIK_CHECK_OP_(GT, >, val1, val2)

#define TALVIK_CHECK_STROP_(func, op, expected, s1, s2)                                            \
  while (::talvik::CheckOpString talvik_check_result_ =                                            \
             ::talvik::Check##func##expected##Impl((s1), (s2), #s1 " " #op " " #s2))               \
  ::talvik::LogMessageFatal(TALVIK_LOG_FILE_, __LINE__, talvik_check_result_).log_stream()

#define TALVIK_CHECK_STREQ(s1, s2) TALVIK_CHECK_STROP_(strcmp, ==, true, s1, s2)
#define TALVIK_CHECK_STRNE(s1, s2) TALVIK_CHECK_STROP_(strcmp, !=, false, s1, s2)
#define TALVIK_CHECK_STRCASEEQ(s1, s2) TALVIK_CHECK_STROP_(strcasecmp, ==, true, s1, s2)
#define TALVIK_CHECK_STRCASENE(s1, s2) TALVIK_CHECK_STROP_(strcasecmp, !=, false, s1, s2)

// Returns its argument, so it can stand in an initialiser.
#define TALVIK_CHECK_NOTNULL_TEXT_(val, text)                                                      \
  ::talvik::CheckNotNull(TALVIK_LOG_FILE_, __LINE__, "'" text "' Must be non NULL", (val))
#define TALVIK_CHECK_NOTNULL(val) TALVIK_CHECK_NOTNULL_TEXT_(val, #val)

// The loop's step ends the process after the errno message has been sent,
// so these never return even where a FATAL message alone would not end it.
// The step also assigns the loop variable, which is all clang's
// -Wfor-loop-analysis asks to see.
#define TALVIK_PCHECK_TEXT_(condition, text)                                                       \
  for (bool talvik_pcheck_failed_ = __builtin_expect(!(condition), 0); talvik_pcheck_failed_;      \
       talvik_pcheck_failed_ = (::talvik::LogMessage::Fail(), false))                              \
  TALVIK_PLOG(FATAL) << "Check failed: " text " "
#define TALVIK_PCHECK(condition) TALVIK_PCHECK_TEXT_(condition, #condition)
#define TALVIK_CHECK_ERR_TEXT_(invocation, text)                                                   \
  for (bool talvik_pcheck_failed_ = __builtin_expect((invocation) == -1, 0);                       \
       talvik_pcheck_failed_; talvik_pcheck_failed_ = (::talvik::LogMessage::Fail(), false))       \
  TALVIK_PLOG(FATAL) << text
#define TALVIK_CHECK_ERR(invocation) TALVIK_CHECK_ERR_TEXT_(invocation, #invocation)

// Debug-only forms: compiled away under NDEBUG, yet still type-checked.

#ifndef NDEBUG

#define TALVIK_DLOG(severity) TALVIK_LOG(severity)
#define TALVIK_DLOG_IF(severity, condition) TALVIK_LOG_IF(severity, condition)
#define TALVIK_DLOG_EVERY_N(severity, n) TALVIK_LOG_EVERY_N(severity, n)
#define TALVIK_DLOG_IF_EVERY_N(severity, condition, n) TALVIK_LOG_IF_EVERY_N(severity, condition, n)
#define TALVIK_DLOG_FIRST_N(severity, n) TALVIK_LOG_FIRST_N(severity, n)
#define TALVIK_DVLOG(verboselevel) TALVIK_VLOG(verboselevel)
#define TALVIK_DCHECK(condition) TALVIK_CHECK(condition)
#define TALVIK_DCHECK_EQ(val1, val2) TALVIK_CHECK_EQ(val1, val2)
#define TALVIK_DCHECK_NE(val1, val2) TALVIK_CHECK_NE(val1, val2)
#define TALVIK_DCHECK_LE(val1, val2) TALVIK_CHECK_LE(val1, val2)
#define TALVIK_DCHECK_LT(val1, val2) TALVIK_CHECK_LT(val1, val2)
#define TALVIK_DCHECK_GE(val1, val2) TALVIK_CHECK_GE(val1, val2)
#define TALVIK_DCHECK_GT(val1, val2) TALVIK_CHECK_GT(val1, val2)
#define TALVIK_DCHECK_NOTNULL(val) TALVIK_CHECK_NOTNULL(val)
#define TALVIK_DCHECK_STREQ(s1, s2) TALVIK_CHECK_STREQ(s1, s2)
#define TALVIK_DCHECK_STRNE(s1, s2) TALVIK_CHECK_STRNE(s1, s2)
#define TALVIK_DCHECK_STRCASEEQ(s1, s2) TALVIK_CHECK_STRCASEEQ(s1, s2)
#define TALVIK_DCHECK_STRCASENE(s1, s2) TALVIK_CHECK_STRCASENE(s1, s2)

#else // NDEBUG

// The condition is type-checked but, behind `true ||`, never evaluated.
#define TALVIK_DISCARD_LOG_IF_(severity, condition)                                                \
  static_cast<void>(0),                                                                            \
      (true || (condition)) ? (void)0 : ::talvik::LogMessageVoidify() & TALVIK_LOG(severity)

#define TALVIK_DLOG(severity) TALVIK_DISCARD_LOG_IF_(severity, true)
#define TALVIK_DLOG_IF(severity, condition) TALVIK_DISCARD_LOG_IF_(severity, condition)
#define TALVIK_DLOG_EVERY_N(severity, n) TALVIK_DISCARD_LOG_IF_(severity, (n) > 0)
#define TALVIK_DLOG_IF_EVERY_N(severity, condition, n)                                             \
  TALVIK_DISCARD_LOG_IF_(severity, (condition) && (n) > 0)
#define TALVIK_DLOG_FIRST_N(severity, n) TALVIK_DISCARD_LOG_IF_(severity, (n) > 0)
#define TALVIK_DVLOG(verboselevel) TALVIK_DISCARD_LOG_IF_(INFO, (verboselevel) > 0)
#define TALVIK_DCHECK(condition)                                                                   \
  while (false)                                                                                    \
  TALVIK_CHECK(condition)
#define TALVIK_DCHECK_EQ(val1, val2)                                                               \
  while (false)                                                                                    \
  TALVIK_CHECK_EQ(val1, val2)
#define TALVIK_DCHECK_NE(val1, val2)                                                               \
  while (false)                                                                                    \
  TALVIK_CHECK_NE(val1, val2)
#define TALVIK_DCHECK_LE(val1, val2)                                                               \
  while (false)                                                                                    \
  TALVIK_CHECK_LE(val1, val2)
#define TALVIK_DCHECK_LT(val1, val2)                                                               \
  while (false)                                                                                    \
  TALVIK_CHECK_LT(val1, val2)
#define TALVIK_DCHECK_GE(val1, val2)                                                               \
  while (false)                                                                                    \
  TALVIK_CHECK_GE(val1, val2)
#define TALVIK_DCHECK_GT(val1, val2)                                                               \
  while (false)                                                                                    \
  TALVIK_CHECK_GT(val1, val2)
#define TALVIK_DCHECK_NOTNULL(val) (val)
#define TALVIK_DCHECK_STREQ(s1, s2)                                                                \
  while (false)                                                                                    \
  TALVIK_CHECK_STREQ(s1, s2)
#define TALVIK_DCHECK_STRNE(s1, s2)                                                                \
  while (false)                                                                                    \
  TALVIK_CHECK_STRNE(s1, s2)
#define TALVIK_DCHECK_STRCASEEQ(s1, s2)                                                            \
  while (false)                                                                                    \
  TALVIK_CHECK_STRCASEEQ(s1, s2)
#define TALVIK_DCHECK_STRCASENE(s1, s2)                                                            \
  while (false)                                                                                    \
  TALVIK_CHECK_STRCASENE(s1, s2)

#endif // NDEBUG

// The short names.
#ifndef TALVIK_NO_SHORT_MACROS
#define LOG(severity) TALVIK_LOG(severity)
#define LOG_AT(severity) TALVIK_LOG_AT(severity)
#define LOG_IF(severity, condition) TALVIK_LOG_IF(severity, condition)
#define LOG_EVERY_N(severity, n) TALVIK_LOG_EVERY_N(severity, n)
#define LOG_IF_EVERY_N(severity, condition, n) TALVIK_LOG_IF_EVERY_N(severity, condition, n)
#define LOG_FIRST_N(severity, n) TALVIK_LOG_FIRST_N(severity, n)
#define SYSLOG(severity) TALVIK_SYSLOG(severity)
#define SYSLOG_IF(severity, condition) TALVIK_SYSLOG_IF(severity, condition)
#define SYSLOG_EVERY_N(severity, n) TALVIK_SYSLOG_EVERY_N(severity, n)
#define SYSLOG_IF_EVERY_N(severity, condition, n) TALVIK_SYSLOG_IF_EVERY_N(severity, condition, n)
#define LOG_TO_SINK(sink, severity) TALVIK_LOG_TO_SINK(sink, severity)
#define LOG_TO_SINK_BUT_NOT_TO_LOGFILE(sink, severity)                                             \
  TALVIK_LOG_TO_SINK_BUT_NOT_TO_LOGFILE(sink, severity)
#define LOG_STRING(severity, outvec) TALVIK_LOG_STRING(severity, outvec)
#define LOG_TO_STRING(severity, message) TALVIK_LOG_TO_STRING(severity, message)
#define PLOG(severity) TALVIK_PLOG(severity)
#define PLOG_IF(severity, condition) TALVIK_PLOG_IF(severity, condition)
#define PLOG_EVERY_N(severity, n) TALVIK_PLOG_EVERY_N(severity, n)
#define VLOG(verboselevel) TALVIK_VLOG(verboselevel)
#define VLOG_IF(verboselevel, condition) TALVIK_VLOG_IF(verboselevel, condition)
#define VLOG_EVERY_N(verboselevel, n) TALVIK_VLOG_EVERY_N(verboselevel, n)
#define CHECK(condition) TALVIK_CHECK_TEXT_(condition, #condition)
#define CHECK_EQ(val1, val2) TALVIK_CHECK_EQ(val1, val2)
#define CHECK_NE(val1, val2) TALVIK_CHECK_NE(val1, val2)
#define CHECK_LE(val1, val2) TALVIK_CHECK_LE(val1, val2)
#define CHECK_LT(val1, val2) TALVIK_CHECK_LT(val1, val2)
#define CHECK_GE(val1, val2) TALVIK_CHECK_GE(val1, val2)
#define CHECK_GT(val1, val2) TALVIK_CHECK_GT(val1, val2)
#define CHECK_STREQ(s1, s2) TALVIK_CHECK_STREQ(s1, s2)
#define CHECK_STRNE(s1, s2) TALVIK_CHECK_STRNE(s1, s2)
#define CHECK_STRCASEEQ(s1, s2) TALVIK_CHECK_STRCASEEQ(s1, s2)
#define CHECK_STRCASENE(s1, s2) TALVIK_CHECK_STRCASENE(s1, s2)
#define CHECK_NOTNULL(val) TALVIK_CHECK_NOTNULL_TEXT_(val, #val)
#define PCHECK(condition) TALVIK_PCHECK_TEXT_(condition, #condition)
#define CHECK_ERR(invocation) TALVIK_CHECK_ERR_TEXT_(invocation, #invocation)
#define DLOG(severity) TALVIK_DLOG(severity)
#define DLOG_IF(severity, condition) TALVIK_DLOG_IF(severity, condition)
#define DLOG_EVERY_N(severity, n) TALVIK_DLOG_EVERY_N(severity, n)
#define DLOG_IF_EVERY_N(severity, condition, n) TALVIK_DLOG_IF_EVERY_N(severity, condition, n)
#define DLOG_FIRST_N(severity, n) TALVIK_DLOG_FIRST_N(severity, n)
#define DVLOG(verboselevel) TALVIK_DVLOG(verboselevel)
#define DCHECK(condition) TALVIK_DCHECK(condition)
#define DCHECK_EQ(val1, val2) TALVIK_DCHECK_EQ(val1, val2)
#define DCHECK_NE(val1, val2) TALVIK_DCHECK_NE(val1, val2)
#define DCHECK_LE(val1, val2) TALVIK_DCHECK_LE(val1, val2)
#define DCHECK_LT(val1, val2) TALVIK_DCHECK_LT(val1, val2)
#define DCHECK_GE(val1, val2) TALVIK_DCHECK_GE(val1, val2)
#define DCHECK_GT(val1, val2) TALVIK_DCHECK_GT(val1, val2)
#define DCHECK_NOTNULL(val) TALVIK_DCHECK_NOTNULL(val)
#define DCHECK_STREQ(s1, s2) TALVIK_DCHECK_STREQ(s1, s2)
#define DCHECK_STRNE(s1, s2) TALVIK_DCHECK_STRNE(s1, s2)
#define DCHECK_STRCASEEQ(s1, s2) TALVIK_DCHECK_STRCASEEQ(s1, s2)
#define DCHECK_STRCASENE(s1, s2) TALVIK_DCHECK_STRCASENE(s1, s2)
#endif // TALVIK_NO_SHORT_MACROS

// ===========================================================================

#endif // TALVIK_LOGGING_H_
