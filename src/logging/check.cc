// CHECK support: failure texts, built only when a check fails.

#include <string.h>
#include <strings.h>

#include <sstream>
#include <string>

#include "talvik/logging.h"

namespace talvik {

namespace base {

// Starts the text with the expression and an opening parenthesis. ForVar2 must come between the
// two operands and NewString last: "a == b" with 1 and 2 becomes "a == b (1 vs. 2)".
CheckOpMessageBuilder::CheckOpMessageBuilder(const char *exprtext)
    : stream_(new std::ostringstream) {
  *stream_ << exprtext << " (";
}

CheckOpMessageBuilder::~CheckOpMessageBuilder() { delete stream_; }

std::ostream *CheckOpMessageBuilder::ForVar2() {
  *stream_ << " vs. ";
  return stream_;
}

// Closes the parenthesis, so a second call would add another. The returned string is a separate
// heap copy that outlives the builder; the caller owns it.
std::string *CheckOpMessageBuilder::NewString() {
  *stream_ << ")";
  return new std::string(stream_->str());
}

} // namespace base

// Printable characters are quoted; anything else is shown as a number so
// that control bytes cannot garble the message.
template <> void MakeCheckOpValueString(std::ostream *os, const char &v) {
  // The cast below makes the stream print a number, not the raw byte: a newline gives "char value
  // 10".
  if (v >= 32 && v <= 126) {
    (*os) << "'" << v << "'";
  } else {
    (*os) << "char value " << static_cast<short>(v);
  }
}

template <> void MakeCheckOpValueString(std::ostream *os, const signed char &v) {
  if (v >= 32 && v <= 126) {
    (*os) << "'" << v << "'";
  } else {
    (*os) << "signed char value " << static_cast<short>(v);
  }
}

template <> void MakeCheckOpValueString(std::ostream *os, const unsigned char &v) {
  if (v >= 32 && v <= 126) {
    (*os) << "'" << v << "'";
  } else {
    (*os) << "unsigned char value " << static_cast<unsigned short>(v);
  }
}

// C++14 streams have no operator<< for nullptr_t.
template <> void MakeCheckOpValueString(std::ostream *os, const std::nullptr_t &) {
  (*os) << "nullptr";
}

// The explicit <int, int> selects the template; a plain call would prefer this overload and
// recurse without end.
std::string *Check_GEImpl(int v1, int v2, const char *exprtext) {
  return Check_GEImpl<int, int>(v1, v2, exprtext);
}

std::string *Check_LTImpl(int v1, int v2, const char *exprtext) {
  return Check_LTImpl<int, int>(v1, v2, exprtext);
}

namespace {

std::string *StringCheckFailure(const char *prefix, const char *s1, const char *s2,
                                const char *names) {
  // Streaming a null char pointer is undefined, so null is shown as empty text, just like "".
  if (s1 == nullptr)
    s1 = "";
  if (s2 == nullptr)
    s2 = "";
  std::ostringstream ss;
  ss << prefix << names << " (" << s1 << " vs. " << s2 << ")";
  return new std::string(ss.str());
}

// Two null pointers are equal and a single null differs from any string, even "", so `compare`
// never receives null.
bool StringsEqual(const char *s1, const char *s2, int (*compare)(const char *, const char *)) {
  return s1 == s2 || (s1 != nullptr && s2 != nullptr && compare(s1, s2) == 0);
}

} // namespace

// Null means the check passed; otherwise the caller owns the new message.
std::string *CheckstrcmptrueImpl(const char *s1, const char *s2, const char *names) {
  if (StringsEqual(s1, s2, strcmp))
    return nullptr;
  return StringCheckFailure("CHECK_STREQ failed: ", s1, s2, names);
}

// Two null pointers count as equal, so they fail here.
std::string *CheckstrcmpfalseImpl(const char *s1, const char *s2, const char *names) {
  if (!StringsEqual(s1, s2, strcmp))
    return nullptr;
  return StringCheckFailure("CHECK_STRNE failed: ", s1, s2, names);
}

std::string *CheckstrcasecmptrueImpl(const char *s1, const char *s2, const char *names) {
  if (StringsEqual(s1, s2, strcasecmp))
    return nullptr;
  return StringCheckFailure("CHECK_STRCASEEQ failed: ", s1, s2, names);
}

// Fails for "Abc" and "aBC", which differ only in case.
std::string *CheckstrcasecmpfalseImpl(const char *s1, const char *s2, const char *names) {
  if (!StringsEqual(s1, s2, strcasecmp))
    return nullptr;
  return StringCheckFailure("CHECK_STRCASENE failed: ", s1, s2, names);
}

} // namespace talvik
