// LogMessage: record choice, the line prefix, streaming and Flush.
//
// The message path is the library's hot path. Everything a per-thread cache
// can give with identical bytes is cached: the record itself and its stream
// (reset to the state of a fresh one instead of being rebuilt), the thread
// id (refreshed after fork) and the broken-down local time of the current
// second. The prefix is written as digits, not through stream insertion.

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include <new>
#include <string>

#include "logging/log_destination.h"
#include "logging/message_data.h"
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

namespace base_logging {
LogStreamBuf::~LogStreamBuf() {}
} // namespace base_logging

LogMessage::LogStream::~LogStream() {}

bool LogMessage::LogStream::ResettableTo(const std::locale &fresh_locale) const {
#if defined(__GLIBCXX__)
  // A statement may change more than the format fields; such a stream is
  // rebuilt instead, so that the next message starts exactly as a new one.
  if (_M_callbacks != nullptr || _M_word != _M_local_word)
    return false;
  for (const _Words &word : _M_local_word) {
    if (word._M_pword != nullptr || word._M_iword != 0)
      return false;
  }
  return exceptions() == goodbit && tie() == nullptr && rdbuf() == &streambuf_ &&
         _M_ios_locale == fresh_locale;
#else
  (void)fresh_locale;
  return false;
#endif
}

void LogMessage::LogStream::Reset(int ctr) {
  streambuf_.Rewind();
  flags(skipws | dec);
  precision(6);
  width(0);
  fill(' ');
  clear();
  ctr_ = ctr;
}

LogMessage::LogMessageData::LogMessageData()
    : stream_(message_text_, static_cast<int>(LogMessage::kMaxLogMessageLen), 0) {}

namespace {

// The calling thread's record. Its stream is built once and reset between
// messages; the flag inverts the "available" sense so that zero means free.
struct ThreadMessageStorage {
  bool in_use;
  bool constructed;
  alignas(LogMessage::LogMessageData) unsigned char bytes[sizeof(LogMessage::LogMessageData)];

  LogMessage::LogMessageData *record() {
    return reinterpret_cast<LogMessage::LogMessageData *>(bytes);
  }
};

thread_local ThreadMessageStorage thread_msg_data;

pthread_key_t thread_record_key;

void DestroyThreadRecord(void *) {
  ThreadMessageStorage &storage = thread_msg_data;
  if (storage.constructed && !storage.in_use) {
    storage.record()->~LogMessageData();
    storage.constructed = false;
  }
}

// Thread exit destroys the record (its stream holds a locale reference).
void RegisterThreadRecordCleanup(ThreadMessageStorage *storage) {
  static const bool key_created = pthread_key_create(&thread_record_key, DestroyThreadRecord) == 0;
  if (key_created)
    pthread_setspecific(thread_record_key, storage);
}

bool ReleaseThreadRecord(LogMessage::LogMessageData *record) {
  ThreadMessageStorage &storage = thread_msg_data;
  if (!storage.constructed || record != storage.record())
    return false;
  storage.in_use = false;
  return true;
}

struct ThreadIdCache {
  pid_t tid;
  unsigned generation;
  bool valid;
};
thread_local ThreadIdCache thread_id_cache;

// The thread id is asked once per thread, and again after a fork, where the
// calling thread has a new id.
pid_t CachedTID() {
  ThreadIdCache &cache = thread_id_cache;
  const unsigned generation = trel_internal_namespace_::ForkGeneration();
  if (!cache.valid || cache.generation != generation) {
    cache.tid = GetTID();
    cache.generation = generation;
    cache.valid = true;
  }
  return cache.tid;
}

// localtime_r takes a process-wide lock; within one second its answer
// cannot change, so each thread keeps the last second it broke down.
struct LocalTimeCache {
  time_t second;
  struct ::tm local;
  bool valid;
};
thread_local LocalTimeCache local_time_cache;

void LocalTimeOfSecond(time_t second, struct ::tm *out) {
  LocalTimeCache &cache = local_time_cache;
  if (!cache.valid || cache.second != second) {
    localtime_r(&second, &cache.local);
    cache.second = second;
    cache.valid = true;
  }
  *out = cache.local;
}

inline char *PutTwoDigits(char *p, int value) {
  p[0] = static_cast<char>('0' + value / 10 % 10);
  p[1] = static_cast<char>('0' + value % 10);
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

} // namespace

// Appends prefix bytes, dropping what does not fit exactly as the stream would.
static void PutPrefixBytes(base_logging::LogStreamBuf *buf, const char *bytes, size_t n) {
  buf->sputn(bytes, static_cast<std::streamsize>(n));
}

LogMessage::LogMessageData *LogMessage::FreshRecord(LogMessageData *record, bool constructed) {
  const std::locale fresh_locale;
  if (constructed) {
    if (record->stream_.ResettableTo(fresh_locale)) {
      record->stream_.Reset(0);
      return record;
    }
    record->~LogMessageData();
  }
  return new (record) LogMessageData();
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
      data_ = FreshRecord(&fatal_msg_data_shared, true);
    } else {
      allocated_ = new LogMessageData();
      data_ = allocated_;
    }
    data_->first_fatal_ = first;
  } else {
    ThreadMessageStorage &storage = thread_msg_data;
    if (!storage.in_use) {
      storage.in_use = true;
      const bool was_constructed = storage.constructed;
      data_ = FreshRecord(storage.record(), was_constructed);
      if (!was_constructed) {
        storage.constructed = true;
        RegisterThreadRecordCleanup(&storage);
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
  const double now = static_cast<double>(CycleClock_Now()) * 0.000001;
  data_->timestamp_ = static_cast<time_t>(now);
  LocalTimeOfSecond(data_->timestamp_, &data_->local_time_);
  const int usecs = static_cast<int>((now - static_cast<double>(data_->timestamp_)) * 1000000);

  data_->num_chars_to_log_ = 0;
  data_->num_chars_to_syslog_ = 0;
  data_->basename_ = const_basename(file);
  data_->fullname_ = file;
  data_->has_been_flushed_ = false;

  if (FLAGS_log_prefix && line != kNoLogPrefix) {
    base_logging::LogStreamBuf *buf = &data_->stream_.streambuf_;
    const struct ::tm &t = data_->local_time_;
    char head[64];
    char *p = head;
    *p++ = LogSeverityNames[severity][0];
    p = PutTwoDigits(p, t.tm_mon + 1);
    p = PutTwoDigits(p, t.tm_mday);
    *p++ = ' ';
    p = PutTwoDigits(p, t.tm_hour);
    *p++ = ':';
    p = PutTwoDigits(p, t.tm_min);
    *p++ = ':';
    p = PutTwoDigits(p, t.tm_sec);
    *p++ = '.';
    p = PutUnsigned(p, static_cast<unsigned long>(usecs), 6, '0');
    *p++ = ' ';
    p = PutUnsigned(p, static_cast<unsigned int>(CachedTID()), 5, ' ');
    *p++ = ' ';
    PutPrefixBytes(buf, head, static_cast<size_t>(p - head));
    PutPrefixBytes(buf, data_->basename_, strlen(data_->basename_));
    p = head;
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
  (this->*(data_->send_method_))();
  ++num_messages_[static_cast<int>(data_->severity_)];
  log_mutex.Unlock();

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
  os << log->ctr();
  return os;
}

} // namespace talvik
