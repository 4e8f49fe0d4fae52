// What the statement macros need besides the message classes: occurrence
// counters, the suppressed stream and the run-time severity message.
// Part of talvik/log_macros.h; not for direct use.
#ifndef TALVIK_INTERNAL_STATEMENT_SUPPORT_H_
#define TALVIK_INTERNAL_STATEMENT_SUPPORT_H_

#include <atomic>
#include <new>

#include "talvik/export.h"
#include "talvik/log_message.h"
#include "talvik/log_severity.h"
#include "talvik/settings.h"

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

#endif // TALVIK_INTERNAL_STATEMENT_SUPPORT_H_
