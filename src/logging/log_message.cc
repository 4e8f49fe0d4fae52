// LogMessage: record choice, the line prefix, streaming and Flush.
//
// The message path is the library's hot path. Everything a per-thread cache
// can give with identical bytes is cached: the record itself and its stream
// (reset to the state of a fresh one instead of being rebuilt), the thread
// id (refreshed after fork) and the broken-down local time of the current
// second. The prefix is written as digits, not through stream insertion.

#include <errno.h>
#include <pthread.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <new>
#include <string>

#include "logging/control_escape.h"
#include "logging/decimal_digits.h"
#include "logging/fatal_state.h"
#include "logging/log_destination.h"
#include "logging/log_time.h"
#include "logging/message_data.h"
#include "logging/runtime_lock.h"
#include "logging/send_methods.h"
#include "logging/stream_locale.h"
#include "sinks/configured_sinks.h"
#include "talvik/logging.h"
#include "talvik/raw_logging.h"
#include "utilities/utilities.h"

namespace talvik {

using trel_internal_namespace_::const_basename;
using trel_internal_namespace_::CycleClock_Now;
using trel_internal_namespace_::DumpStackTraceToString;
using trel_internal_namespace_::GetTID;

const size_t LogMessage::kMaxLogMessageLen;
int64_t LogMessage::num_messages_[NUM_SEVERITIES] = {0, 0, 0, 0};

LogMessage::LogMessageData::LogMessageData()
    : stream_(message_text_, static_cast<int>(LogMessage::kMaxLogMessageLen), 0) {}

namespace {

// Everything the message path keeps per thread, in one block so that a
// message reaches it with a single thread-local lookup. All zero at first.
struct ThreadState {
  // The thread's record: built once, reset between messages. `in_use`
  // inverts the sense of "available" so that zero means free.
  bool record_in_use;
  bool record_constructed;
  alignas(
      LogMessage::LogMessageData) unsigned char record_bytes[sizeof(LogMessage::LogMessageData)];

  // The thread id as the prefix prints it ("%5u " and the space), asked
  // once per thread and again after a fork, where the thread has a new id.
  bool tid_valid;
  unsigned tid_generation;
  int tid_text_len;
  char tid_text[24];

  // A conversion to local time takes process-wide locks (runtime_lock.h), yet
  // its answer cannot change within one second: the broken-down time of the
  // last second seen, and its "mmdd hh:mm:ss." as printed.
  bool time_valid;
  bool time_utc; // FLAGS_log_utc when it was broken down
  time_t time_second;
  struct ::tm time_local;
  char time_text[14];
  char year_text[4]; // for FLAGS_log_year_in_prefix

  // The global locale last seen and the stream locale made from it; raw
  // storage, so that the whole block stays trivially constructible.
  bool locales_valid;
  alignas(std::locale) unsigned char global_locale_bytes[sizeof(std::locale)];
  alignas(std::locale) unsigned char stream_locale_bytes[sizeof(std::locale)];

  LogMessage::LogMessageData *record() {
    return reinterpret_cast<LogMessage::LogMessageData *>(record_bytes);
  }
  std::locale *global_locale() { return reinterpret_cast<std::locale *>(global_locale_bytes); }
  std::locale *stream_locale() { return reinterpret_cast<std::locale *>(stream_locale_bytes); }

  // From a pointer to the record back to the block that holds it.
  static ThreadState *Holding(LogMessage::LogMessageData *record) {
    return reinterpret_cast<ThreadState *>(reinterpret_cast<unsigned char *>(record) -
                                           offsetof(ThreadState, record_bytes));
  }
};

thread_local ThreadState thread_state;

// The library is a shared object, so each use of thread_state above asks
// __tls_get_addr for its address. The block is too large for the static TLS
// a library loaded by dlopen may take, so only this pointer to it uses the
// initial-exec model: one load from the thread pointer per message.
__attribute__((tls_model("initial-exec"))) thread_local ThreadState *thread_state_cache = nullptr;

inline ThreadState *CurrentThreadState() {
  ThreadState *state = thread_state_cache;
  if (__builtin_expect(state == nullptr, 0)) {
    state = &thread_state;
    thread_state_cache = state;
  }
  return state;
}
} // namespace

// A pointer: small enough for the initial-exec model (no __tls_get_addr).
__attribute__((tls_model(
    "initial-exec"))) thread_local const LogMessage::LogMessageData *record_being_sent = nullptr;

namespace {

pthread_key_t thread_record_key;

void DestroyThreadRecord(void *) {
  ThreadState &state = *CurrentThreadState();
  if (state.record_constructed && !state.record_in_use) {
    state.record()->~LogMessageData();
    state.record_constructed = false;
  }
  if (state.locales_valid) {
    state.global_locale()->~locale();
    state.stream_locale()->~locale();
    state.locales_valid = false;
  }
}

// The locale a fresh stream of this thread takes: the global locale of the
// moment (so a change of it is followed at once) with the fast float facet.
const std::locale &StreamLocale(ThreadState *state) {
  const std::locale global;
  if (!state->locales_valid) {
    new (state->global_locale()) std::locale(global);
    new (state->stream_locale()) std::locale(MakeStreamLocale(global));
    state->locales_valid = true;
  } else if (!(global == *state->global_locale())) {
    *state->global_locale() = global;
    *state->stream_locale() = MakeStreamLocale(global);
  }
  return *state->stream_locale();
}

// Thread exit destroys the record (its stream holds a locale reference).
void RegisterThreadRecordCleanup(ThreadState *state) {
  static const bool key_created = pthread_key_create(&thread_record_key, DestroyThreadRecord) == 0;
  if (key_created)
    pthread_setspecific(thread_record_key, state);
}

// Only a thread record reaches here (the caller has ruled out the others).
void ReleaseThreadRecord(LogMessage::LogMessageData *record) {
  ThreadState::Holding(record)->record_in_use = false;
}

inline char *PutTwoDigits(char *p, int value) {
  memcpy(p, kDigitPairs + 2 * (value % 100), 2);
  return p + 2;
}

// Right-aligned in `width` columns filled with `fill`; values wider than the
// field are written whole, as stream insertion would.
inline char *PutUnsigned(char *p, unsigned long value, int width, char fill) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = n; i < width; ++i)
    *p++ = fill;
  while (n > 0)
    *p++ = digits[--n];
  return p;
}

inline char *PutInt(char *p, int value) {
  if (value < 0) {
    *p++ = '-';
    return PutUnsigned(p, 0UL - static_cast<unsigned long>(static_cast<long>(value)), 0, '0');
  }
  return PutUnsigned(p, static_cast<unsigned long>(value), 0, '0');
}

const char *ThreadIdText(ThreadState *state, int *len) {
  const unsigned generation = trel_internal_namespace_::ForkGeneration();
  if (!state->tid_valid || state->tid_generation != generation) {
    char *end = PutUnsigned(state->tid_text, static_cast<unsigned int>(GetTID()), 5, ' ');
    *end++ = ' ';
    state->tid_text_len = static_cast<int>(end - state->tid_text);
    state->tid_generation = generation;
    state->tid_valid = true;
  }
  *len = state->tid_text_len;
  return state->tid_text;
}

void LocalTimeOfSecond(ThreadState *state, time_t second, struct ::tm *out) {
  const bool utc = FLAGS_log_utc;
  if (!state->time_valid || state->time_second != second || state->time_utc != utc) {
    BrokenDownTime(second, utc, &state->time_local);
    state->time_utc = utc;
    const struct ::tm &t = state->time_local;
    // Four digits; a year past 9999 keeps its last four, one before 0 reads 0000.
    const int year = t.tm_year + 1900 < 0 ? 0 : t.tm_year + 1900;
    PutTwoDigits(PutTwoDigits(state->year_text, (year / 100) % 100), year % 100);
    char *p = state->time_text;
    p = PutTwoDigits(p, t.tm_mon + 1);
    p = PutTwoDigits(p, t.tm_mday);
    *p++ = ' ';
    p = PutTwoDigits(p, t.tm_hour);
    *p++ = ':';
    p = PutTwoDigits(p, t.tm_min);
    *p++ = ':';
    p = PutTwoDigits(p, t.tm_sec);
    *p++ = '.';
    state->time_second = second;
    state->time_valid = true;
  }
  *out = state->time_local;
}

} // namespace

// Appends prefix bytes, dropping what does not fit exactly as the stream would.
static void PutPrefixBytes(base_logging::LogStreamBuf *buf, const char *bytes, size_t n) {
  buf->Append(bytes, n);
}

LogMessage::LogMessageData *LogMessage::FreshRecord(LogMessageData *record, bool constructed,
                                                    const std::locale &stream_locale) {
  if (constructed) {
    if (record->stream_.ResettableTo(stream_locale)) {
      record->stream_.Reset(0);
      return record;
    }
    record->~LogMessageData();
  }
  LogMessageData *fresh = new (record) LogMessageData();
  if (!(fresh->stream_.getloc() == stream_locale))
    fresh->stream_.imbue(stream_locale);
  return fresh;
}

LogMessage::LogMessage(const char *file, int line, LogSeverity severity, int ctr,
                       SendMethod send_method)
    : allocated_(nullptr) {
  Init(file, line, severity, send_method);
  data_->stream_.set_ctr(ctr);
}

LogMessage::LogMessage(const char *file, int line) : allocated_(nullptr) {
  Init(file, line, INFO, &LogMessage::SendToLog);
}

LogMessage::LogMessage(const char *file, int line, LogSeverity severity) : allocated_(nullptr) {
  Init(file, line, severity, &LogMessage::SendToLog);
}

LogMessage::LogMessage(const char *file, int line, LogSeverity severity, LogSink *sink,
                       bool also_send_to_log)
    : allocated_(nullptr) {
  Init(file, line, severity,
       also_send_to_log ? &LogMessage::SendToSinkAndLog : &LogMessage::SendToSink);
  data_->sink_ = sink;
}

LogMessage::LogMessage(const char *file, int line, LogSeverity severity,
                       std::vector<std::string> *outvec)
    : allocated_(nullptr) {
  Init(file, line, severity, &LogMessage::SaveOrSendToLog);
  data_->out_vector_ = outvec;
}

LogMessage::LogMessage(const char *file, int line, LogSeverity severity, std::string *message)
    : allocated_(nullptr) {
  Init(file, line, severity, &LogMessage::WriteToStringAndLog);
  data_->out_string_ = message;
}

LogMessage::LogMessage(const char *file, int line, const CheckOpString &result)
    : allocated_(nullptr) {
  Init(file, line, FATAL, &LogMessage::SendToLog);
  stream() << "Check failed: " << (*result.str_) << " ";
}

void LogMessage::Init(const char *file, int line, LogSeverity severity, SendMethod send_method) {
  allocated_ = nullptr;
  ThreadState &state = *CurrentThreadState();
  if (severity == FATAL && __atomic_load_n(&exit_on_dfatal, __ATOMIC_RELAXED)) {
    // The first FATAL message keeps the exclusive record for good. Later
    // ones share one static record, one user at a time, rewound for each;
    // a FATAL message that finds it busy gets a heap record rather than
    // writing into another thread's text.
    bool first = false;
    bool shared = false;
    {
      MutexLock l(&fatal_msg_lock);
      if (fatal_msg_exclusive) {
        fatal_msg_exclusive = false;
        first = true;
      } else if (!fatal_msg_shared_in_use) {
        fatal_msg_shared_in_use = true;
        shared = true;
      }
    }
    if (first) {
      data_ = &fatal_msg_data_exclusive;
      data_->stream_.Reset(0);
    } else if (shared) {
      data_ = FreshRecord(&fatal_msg_data_shared, true, std::locale());
    } else {
      allocated_ = new LogMessageData();
      data_ = allocated_;
    }
    data_->first_fatal_ = first;
  } else {
    if (!state.record_in_use) {
      state.record_in_use = true;
      const bool was_constructed = state.record_constructed;
      // A thread's first message builds its stream locale, whose caches
      // libstdc++ fills under a process-wide lock (runtime_lock.h).
      const bool locale_setup = !state.locales_valid;
      if (locale_setup)
        runtime_lock.Lock();
      const std::locale &stream_locale = StreamLocale(&state);
      data_ = FreshRecord(state.record(), was_constructed, stream_locale);
      // The thread's state keeps this locale alive until the record is reset.
      data_->stream_.RememberLocale(stream_locale);
      if (locale_setup)
        runtime_lock.Unlock();
      if (!was_constructed) {
        state.record_constructed = true;
        RegisterThreadRecordCleanup(&state);
      }
    } else {
      // A message built while another one of this thread is alive (an
      // output operator that logs, say) cannot share the thread's record.
      allocated_ = new LogMessageData();
      data_ = allocated_;
    }
    data_->first_fatal_ = false;
  }

  data_->stream_.fill('0');
  data_->preserved_errno_ = errno;
  data_->severity_ = static_cast<signed char>(severity);
  data_->line_ = line;
  data_->send_method_ = send_method;
  data_->sink_ = nullptr;

  // The same arithmetic as WallTime_Now(), so the microseconds match it exactly.
  data_->clock_usec_ = CycleClock_Now();
  const double now = static_cast<double>(data_->clock_usec_) * 0.000001;
  data_->timestamp_ = static_cast<time_t>(now);
  LocalTimeOfSecond(&state, data_->timestamp_, &data_->local_time_);
  const int usecs = static_cast<int>((now - static_cast<double>(data_->timestamp_)) * 1000000);
  data_->usecs_ = usecs;

  data_->num_chars_to_log_ = 0;
  data_->num_chars_to_syslog_ = 0;
  data_->basename_ = const_basename(file);
  data_->fullname_ = file;
  data_->has_been_flushed_ = false;

  if (FLAGS_log_prefix && line != kNoLogPrefix) {
    base_logging::LogStreamBuf *buf = &data_->stream_.streambuf_;
    const size_t basename_len = strlen(data_->basename_);
    int tid_len = 0;
    const char *tid_text = ThreadIdText(&state, &tid_len);
    // Letter, time, microseconds, thread id, file:line "] "; a base name too
    // long for this buffer goes in a separate piece.
    char head[320];
    char *p = head;
    *p++ = LogSeverityNames[severity][0];
    if (FLAGS_log_year_in_prefix) {
      memcpy(p, state.year_text, sizeof(state.year_text));
      p += sizeof(state.year_text);
    }
    memcpy(p, state.time_text, sizeof(state.time_text));
    p += sizeof(state.time_text);
    p = PutTwoDigits(p, usecs / 10000);
    p = PutTwoDigits(p, usecs / 100);
    p = PutTwoDigits(p, usecs);
    *p++ = ' ';
    base_logging::LogStreamBuf::CopyBytes(p, tid_text, static_cast<size_t>(tid_len));
    p += tid_len;
    if (basename_len <= 256) {
      base_logging::LogStreamBuf::CopyBytes(p, data_->basename_, basename_len);
      p += basename_len;
    } else {
      PutPrefixBytes(buf, head, static_cast<size_t>(p - head));
      PutPrefixBytes(buf, data_->basename_, basename_len);
      p = head;
    }
    *p++ = ':';
    p = PutInt(p, line);
    *p++ = ']';
    *p++ = ' ';
    PutPrefixBytes(buf, head, static_cast<size_t>(p - head));
  }
  data_->num_prefix_chars_ = data_->stream_.pcount();

  // A message below the level will be dropped by Flush: a failed stream
  // makes every inserter return at once, so its arguments are evaluated but
  // never formatted. Only a level lowered by the statement's own arguments
  // could tell the difference (the message would then carry no text).
  if (severity < FLAGS_minloglevel)
    data_->stream_.setstate(std::ios_base::badbit);

  if (!FLAGS_log_backtrace_at.empty()) {
    char fileline[128];
    snprintf(fileline, sizeof(fileline), "%s:%d", data_->basename_, line);
    if (FLAGS_log_backtrace_at == fileline) {
      std::string stacktrace;
      DumpStackTraceToString(&stacktrace);
      stream() << " (stacktrace:\n" << stacktrace << ") ";
    }
  }
}

LogMessage::~LogMessage() {
  Flush();
  if (allocated_ != nullptr) {
    delete allocated_;
  } else if (data_ == &fatal_msg_data_shared) {
    MutexLock l(&fatal_msg_lock);
    fatal_msg_shared_in_use = false;
  } else if (data_ != &fatal_msg_data_exclusive) {
    ReleaseThreadRecord(data_);
  }
}

std::ostream &LogMessage::stream() { return data_->stream_; }

int LogMessage::preserved_errno() const { return data_->preserved_errno_; }

void LogMessage::Flush() {
  if (data_->has_been_flushed_ || data_->severity_ < FLAGS_minloglevel)
    return;

  data_->num_chars_to_log_ = data_->stream_.pcount();
  if (FLAGS_log_escape_control)
    EscapeMessageText(data_);
  data_->num_chars_to_syslog_ = data_->num_chars_to_log_ - data_->num_prefix_chars_;

  // The put area ends two bytes before the array, so this index is inside it.
  const bool append_newline =
      data_->num_chars_to_log_ == 0 || data_->message_text_[data_->num_chars_to_log_ - 1] != '\n';
  char original_final_char = '\0';
  if (append_newline) {
    original_final_char = data_->message_text_[data_->num_chars_to_log_];
    data_->message_text_[data_->num_chars_to_log_++] = '\n';
  }

  // A FATAL message sent by SendToLog releases log_mutex itself and never
  // comes back here.
  log_mutex.Lock();
  // FLAGS_syslog_remote and FLAGS_logtojournal act from the first message;
  // before the files-only path, which passes by the sinks.
  if (__builtin_expect(!sinks::configured_sinks_checked, 0))
    sinks::AttachConfiguredSinks();
  const bool files_only = SendToLogFilesOnly(data_);
  if (!files_only) {
    record_being_sent = data_;
    (this->*(data_->send_method_))();
    record_being_sent = nullptr;
  }
  ++num_messages_[static_cast<int>(data_->severity_)];
  log_mutex.Unlock();

  // Without a sink there is nothing to wait for.
  if (!files_only)
    LogDestination::WaitForSinks(data_);

  if (append_newline)
    data_->message_text_[data_->num_chars_to_log_ - 1] = original_final_char;
  if (data_->preserved_errno_ != 0)
    errno = data_->preserved_errno_;
  data_->has_been_flushed_ = true;
}

int64_t LogMessage::num_messages(int severity) {
  MutexLock l(&log_mutex);
  return num_messages_[severity];
}

std::ostream &operator<<(std::ostream &os, const PRIVATE_Counter &) {
  LogMessage::LogStream *log = dynamic_cast<LogMessage::LogStream *>(&os);
  CHECK(log && log == log->self()) << "You must not use COUNTER with non-trel ostream";
  // Site counters count in unsigned arithmetic: past 2^31 occurrences the
  // number is still the occurrence (modulo 2^32), not a negative one.
  os << static_cast<unsigned>(log->ctr());
  return os;
}

} // namespace talvik
