// CHECK support: the comparisons behind the CHECK statements and the text
// of a failed one, built only when a check fails.
#ifndef TALVIK_CHECK_H_
#define TALVIK_CHECK_H_

#include <cstddef>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>

#include "talvik/export.h"
#include "talvik/log_message.h"

namespace talvik {

// Failure texts are built only when a check fails.

class CheckOpString {
public:
  // Has to stay implicit: the CHECK macros copy-initialise their result, in a `while` condition,
  // straight from the pointer that Check_EQImpl and its like return.
  CheckOpString(std::string *str) : str_(str) {} // NOLINT: implicit by design
  // No destructor: the text lives until the process ends, which is soon.
  explicit operator bool() const { return str_ != nullptr; }
  // Null means the check held. Otherwise a heap string that this class never deletes, so copies of
  // a CheckOpString just share the pointer.
  std::string *str_;
};

namespace base {
// Single use, in this order: construct with the expression text, write the left operand through
// ForVar1 and the right one through ForVar2, then take the text with NewString.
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
// Matches only when `os << v` compiles for a const T. The cast to void makes the type equal the
// primary template's default argument whatever the operator returns; otherwise substitution fails
// quietly and the false case above is left.
template <typename T>
struct IsStreamable<T, decltype(void(std::declval<std::ostream &>() << std::declval<const T &>()))>
    : std::true_type {};

// Overloads chosen by tag, not by an `if` on the trait: a plain `if` would compile `<< v` for
// unprintable types too.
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
// For operands 3 and 4 Check_EQImpl finds 3 == 4 false and returns the text; for 3 and 3 it
// returns null. Each function applies its own operator, so an operand type needs just that one.
TALVIK_DEFINE_CHECK_OP_IMPL_(Check_EQ, ==)
TALVIK_DEFINE_CHECK_OP_IMPL_(Check_NE, !=)
TALVIK_DEFINE_CHECK_OP_IMPL_(Check_LE, <=)
TALVIK_DEFINE_CHECK_OP_IMPL_(Check_LT, <)
TALVIK_DEFINE_CHECK_OP_IMPL_(Check_GE, >=)
TALVIK_DEFINE_CHECK_OP_IMPL_(Check_GT, >)
#undef TALVIK_DEFINE_CHECK_OP_IMPL_

TALVIK_EXPORT std::string *Check_GEImpl(int v1, int v2, const char *exprtext);
// When both operands are int, overload resolution prefers this and the int form of Check_GEImpl to
// the equally good templates; an int with a long still takes the template.
TALVIK_EXPORT std::string *Check_LTImpl(int v1, int v2, const char *exprtext);

// Integers by value, so that bit-fields and static constants without a
// definition can be checked; everything else by reference.
template <typename T> inline const T &GetReferenceableValue(const T &t) { return t; }
// A non-template overload wins over the equally exact template. bool has none here and takes the
// template, since an exact match beats promotion to int.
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

// For an lvalue, T deduces to a reference and the caller gets its own variable back; for an
// rvalue, such as a temporary smart pointer, the value is moved into the result.
template <typename T> T CheckNotNull(const char *file, int line, const char *names, T &&t) {
  if (__builtin_expect(t == nullptr, 0)) {
    // CheckOpString keeps the pointer, hence the heap copy of `names`. The temporary message ends
    // the process at the semicolon, so the return below is reached with a non-null value.
    LogMessageFatal(file, line, CheckOpString(new std::string(names)));
  }
  return std::forward<T>(t);
}

} // namespace talvik

#endif // TALVIK_CHECK_H_
