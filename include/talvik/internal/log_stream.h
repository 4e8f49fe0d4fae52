// The message stream and its fast path: the stream buffer over the message's
// text array and the exact-type insertions that append plain bytes directly.
// Part of talvik/log_message.h; the statements' inline code needs it, a host
// has no use for it.
#ifndef TALVIK_INTERNAL_LOG_STREAM_H_
#define TALVIK_INTERNAL_LOG_STREAM_H_

#include <stddef.h>
#include <string.h>

#include <locale>
#include <ostream>
#include <streambuf>
#include <string>
#include <type_traits>

#include "talvik/export.h"
#include "talvik/log_message.h"

namespace talvik {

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

class TALVIK_EXPORT LogMessage::LogStream : public std::ostream {
public:
  LogStream(char *buf, int len, int ctr)
      : std::ostream(nullptr), streambuf_(buf, len), ctr_(ctr), self_(this), plain_locale_(nullptr),
        plain_decimal_point_('.') {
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

inline LogMessage::LogStream &LogMessage::log_stream() {
  return static_cast<LogStream &>(stream());
}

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

} // namespace talvik

#endif // TALVIK_INTERNAL_LOG_STREAM_H_
