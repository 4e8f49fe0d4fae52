// The message stream: reset between messages, and fast insertions for the
// types that log statements stream most.
//
// Each fast insertion writes exactly the bytes, and leaves exactly the
// stream state, of the standard insertion it stands for; whenever the
// stream's state makes that less than obvious (a width, a base, a locale
// with grouping or other digits, a tie), it declines and the standard
// insertion runs instead.

#include <stdint.h>
#include <string.h>

#include <ios>
#include <locale>
#include <ostream>

#include "logging/decimal_digits.h"
#include "logging/double_format.h"
#include "talvik/logging.h"

namespace talvik {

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
  // One test for all the words: any of them set leaves a bit in `used`.
  uintptr_t used = 0;
  for (const _Words &word : _M_local_word)
    used |= reinterpret_cast<uintptr_t>(word._M_pword) | static_cast<uintptr_t>(word._M_iword);
  return used == 0 && exceptions() == goodbit && tie() == nullptr && rdbuf() == &streambuf_ &&
         _M_ios_locale == fresh_locale;
#else
  (void)fresh_locale;
  return false;
#endif
}

void LogMessage::LogStream::Reset(int ctr) {
  streambuf_.Rewind();
  ctr_ = ctr;
  // A statement that set no format field and failed nothing leaves the
  // stream as a new message leaves it (fill '0' included): nothing to undo.
  if (flags() == (skipws | dec) && precision() == 6 && width() == 0 && rdstate() == goodbit &&
      fill() == '0') {
    return;
  }
  flags(skipws | dec);
  precision(6);
  width(0);
  fill(' ');
  clear();
}

namespace {

// The number literals the standard facets widen through the locale's ctype.
const char kClassicAtoms[] = "-+xX0123456789abcdef0123456789ABCDEF";

// Whether numbers in `loc` come out as in the "C" locale, apart from the
// decimal point, which is returned.
bool PlainDigits(const std::ios_base &io, char *decimal_point) {
#if defined(__GLIBCXX__)
  // The same numpunct data the standard facets consult.
  const std::__numpunct_cache<char> *const lc =
      std::__use_cache<std::__numpunct_cache<char>>()(io._M_getloc());
  if (lc->_M_use_grouping)
    return false;
  if (memcmp(lc->_M_atoms_out, kClassicAtoms, sizeof(kClassicAtoms) - 1) != 0)
    return false;
  *decimal_point = lc->_M_decimal_point;
  return true;
#else
  (void)io;
  (void)decimal_point;
  (void)kClassicAtoms;
  return false;
#endif
}

// The identity of a locale's shared data: two locales with the same one
// format alike.
const void *LocaleIdentity(const std::locale &loc) {
#if defined(__GLIBCXX__)
  static_assert(sizeof(std::locale) == sizeof(void *), "a locale is one pointer");
  const void *identity;
  memcpy(&identity, &loc, sizeof(identity));
  return identity;
#else
  (void)loc;
  return nullptr;
#endif
}

} // namespace

bool LogMessage::LogStream::PlainNumbers(char *decimal_point) const {
  // A remembered locale is alive (its owner keeps it), so no other locale
  // can have its identity.
  const void *const identity = LocaleIdentity(_M_getloc());
  if (identity != nullptr && identity == plain_locale_) {
    *decimal_point = plain_decimal_point_;
    return true;
  }
  return PlainDigits(*this, decimal_point);
}

void LogMessage::LogStream::RememberLocale(const std::locale &loc) {
  const void *const identity = LocaleIdentity(loc);
  if (identity == plain_locale_ || !(getloc() == loc))
    return;
  plain_locale_ = PlainDigits(*this, &plain_decimal_point_) ? identity : nullptr;
}

bool LogMessage::LogStream::TryInsertChars(const char *s, size_t n) {
  if (RefuseIfFailed())
    return true;
  if (!PlainTextState())
    return false;
  Append(s, n);
  return true;
}

bool LogMessage::LogStream::TryInsertCString(const char *s) {
  if (s == nullptr)
    return false; // the standard insertion sets badbit
  if (RefuseIfFailed())
    return true;
  return TryInsertChars(s, strlen(s));
}

bool LogMessage::LogStream::TryInsertSigned(long long value) {
  if (RefuseIfFailed())
    return true;
  const fmtflags f = flags();
  const fmtflags base = f & basefield;
  char decimal_point;
  if (!PlainTextState() || (base != dec && base != fmtflags()) || (f & showpos) != 0 ||
      !PlainNumbers(&decimal_point)) {
    return false;
  }
  char buf[24];
  char *const end = buf + sizeof(buf);
  const unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                                 : static_cast<unsigned long long>(value);
  char *begin = PutDecimal(end, magnitude);
  if (value < 0)
    *--begin = '-';
  Append(begin, static_cast<size_t>(end - begin));
  return true;
}

bool LogMessage::LogStream::TryInsertUnsigned(unsigned long long value) {
  if (RefuseIfFailed())
    return true;
  const fmtflags base = flags() & basefield;
  char decimal_point;
  if (!PlainTextState() || (base != dec && base != fmtflags()) || !PlainNumbers(&decimal_point)) {
    return false;
  }
  char buf[24];
  char *const end = buf + sizeof(buf);
  char *begin = PutDecimal(end, value);
  Append(begin, static_cast<size_t>(end - begin));
  return true;
}

bool LogMessage::LogStream::TryInsertBool(bool value) {
  // Without boolalpha a bool is written as the number 0 or 1.
  if ((flags() & boolalpha) != 0)
    return false;
  return TryInsertSigned(value ? 1 : 0);
}

bool LogMessage::LogStream::TryInsertDouble(double value) {
  if (RefuseIfFailed())
    return true;
  char decimal_point;
  if (!PlainTextState() || !PlainNumbers(&decimal_point))
    return false;
  char buf[128];
  const int len = FormatDoubleAsPrintf(*this, value, buf, sizeof(buf));
  if (len < 0)
    return false;
  char *const point = static_cast<char *>(memchr(buf, '.', static_cast<size_t>(len)));
  if (point != nullptr)
    *point = decimal_point;
  Append(buf, static_cast<size_t>(len));
  return true;
}

} // namespace talvik
