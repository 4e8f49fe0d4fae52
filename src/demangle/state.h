// The demangler's parser state, its output rules, combinators and token
// rules. They are small and called for nearly every character of a name, so
// they are defined here, inline, for the grammar files to use.
//
// Everything here runs anywhere, including signal handlers: no heap, no
// locks, no system calls; memcpy and strnlen are async-signal-safe.
#ifndef TALVIK_DEMANGLE_STATE_H_
#define TALVIK_DEMANGLE_STATE_H_

#include <limits.h>
#include <stddef.h>
#include <string.h>

namespace talvik {

// Bounds on one call of Demangle, so that a hostile name fails quickly
// instead of exhausting the stack or the clock; see RuleGuard.
constexpr int kMaxRuleDepth = 128;
constexpr int kMaxRuleSteps = 1 << 14;

// Counters shared by the State and all its saved copies. They sit outside
// the State so that restoring a saved copy never refunds work already done.
struct ParseBudget {
  int steps; // guarded rule entries; beyond kMaxRuleSteps the parse fails
  int depth; // guarded rules active at once
  bool Exhausted() const { return steps > kMaxRuleSteps; }
};

// The whole parser state. Backtracking copies it by value, so it stays
// small: 56 bytes.
struct State {
  const char *in_pos;    // next unread character of the mangled text
  char *out_pos;         // where the next output character goes
  char *out_start;       // first byte of the output buffer
  char *out_limit;       // one past the last byte of the output buffer
  const char *last_name; // last name-like text appended, inside the buffer
  int last_name_len;     // its length; -1 when there is none
  short nesting;         // -1 outside a nested name, else components so far
  bool emit;             // output switch
  bool out_overflow;     // a character did not fit
  ParseBudget *budget;   // not restored with the rest; see ParseBudget
};

// One row of a code table; tables end with a row of two null pointers.
struct CodeEntry {
  const char *code;
  const char *text;
};

// Entered at the top of the rules that every cycle of the grammar passes
// through: ParseEncoding, ParseName, ParsePrefix, ParseType,
// ParseTemplateArg and ParseExpression. At most five other rules nest
// between two of these, and their loops consume input at every turn, so
// bounding these bounds the whole stack and time; guarding only these keeps
// the count off the hottest small rules.
//
// One guarded level holds up to about 250 bytes of stack in an optimised
// build (320 unoptimised, 1.2 KB with sanitizers), so 128 levels stay near
// 32 KB. 1 << 14 entries take about half a millisecond. The 162,745 C++
// symbols of this system's shared libraries need at most 42 levels (a
// heavily templated LLVM name) and 337 entries.
//
// Once a bound is crossed every later guarded rule fails at once and
// Demangle reports failure, so a bounded parse gives the full result or none.
class RuleGuard {
public:
  explicit RuleGuard(State *state) : budget_(state->budget) {
    if (++budget_->depth > kMaxRuleDepth) {
      // Too deep once is too deep for good: steps past their bound stay so.
      budget_->steps = kMaxRuleSteps;
    }
    exhausted_ = ++budget_->steps > kMaxRuleSteps;
  }
  ~RuleGuard() { --budget_->depth; }
  RuleGuard(const RuleGuard &) = delete;
  RuleGuard &operator=(const RuleGuard &) = delete;

  bool Exhausted() const { return exhausted_; }

private:
  ParseBudget *budget_;
  bool exhausted_;
};

// Character tests: plain ASCII ranges, no locale.
inline bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsLower(char c) { return c >= 'a' && c <= 'z'; }

inline size_t StrLen(const char *str) {
  size_t len = 0;
  while (str[len] != '\0') {
    ++len;
  }
  return len;
}

inline bool StrPrefix(const char *str, const char *prefix) {
  size_t i = 0;
  while (str[i] != '\0' && prefix[i] != '\0' && str[i] == prefix[i]) {
    ++i;
  }
  return prefix[i] == '\0';
}

// True when none of the first n characters of str is the NUL.
inline bool AtLeastNumCharsRemaining(const char *str, int n) {
  // strnlen stops at the NUL and reads no further.
  return n <= 0 || strnlen(str, static_cast<size_t>(n)) == static_cast<size_t>(n);
}

// The only writer of the buffer. A buffer of n bytes holds at most n - 1
// characters: the last byte is kept for the NUL, which follows every append
// until a character has not fitted.
inline void Append(State *state, const char *str, int length) {
  // Worked on locals, since stores through a char pointer could alias
  // *state.
  char *out = state->out_pos;
  const ptrdiff_t room = state->out_limit - out - 1;
  const int fitting = length <= room ? length : (room > 0 ? static_cast<int>(room) : 0);
  if (fitting > 0) {
    // The source never overlaps: it is a literal, the mangled text, or the
    // last name, which lies wholly before out_pos while nothing overflowed.
    memcpy(out, str, static_cast<size_t>(fitting));
  }
  state->out_pos = out + fitting;
  if (fitting < length) {
    state->out_overflow = true;
  }
  if (!state->out_overflow) {
    *state->out_pos = '\0';
  }
}

// Appends unless the output is off, and remembers text that starts like a
// name for the constructor and destructor names.
inline void MaybeAppendWithLength(State *state, const char *str, int length) {
  // Once a character has not fitted nothing more is stored, and the last
  // name may lie beyond the buffer's end (a buffer of size 0): not read.
  if (!state->emit || length <= 0 || state->out_overflow) {
    return;
  }
  // Keeps "operator<" from running into a following "<>".
  if (str[0] == '<' && state->out_pos > state->out_start && state->out_pos[-1] == '<') {
    Append(state, " ", 1);
  }
  if (IsAlpha(str[0]) || str[0] == '_') {
    state->last_name = state->out_pos;
    state->last_name_len = length;
  }
  Append(state, str, length);
}

// Always true, so that it can stand as a step of an alternative.
inline bool MaybeAppend(State *state, const char *str) {
  if (state->emit) {
    MaybeAppendWithLength(state, str, static_cast<int>(StrLen(str)));
  }
  return true;
}

inline void MaybeAppendSeparator(State *state) {
  if (state->nesting >= 1) {
    MaybeAppend(state, "::");
  }
}

// Only ever called right after a separator that found no component, so the
// two characters taken back are that "::". After an overflow that separator
// may never have reached the buffer, and taking back two characters would
// erase earlier text and leave last_name pointing past out_pos, where a
// constructor name would copy it from beyond the buffer's end; the parse
// fails anyway then, so nothing is taken back.
inline void MaybeCancelLastSeparator(State *state) {
  if (state->nesting >= 1 && state->emit && !state->out_overflow &&
      state->out_pos - state->out_start >= 2) {
    state->out_pos -= 2;
    *state->out_pos = '\0';
  }
}

inline void MaybeIncreaseNestLevel(State *state) {
  // Saturates: a name with more than SHRT_MAX components cannot fit a
  // buffer anyway, and wrapping to -1 would silently drop separators.
  if (state->nesting > -1 && state->nesting < SHRT_MAX) {
    ++state->nesting;
  }
}

inline bool EnterNestedName(State *state) {
  state->nesting = 0;
  return true;
}

inline bool LeaveNestedName(State *state, short prev_value) {
  state->nesting = prev_value;
  return true;
}

inline bool DisableAppend(State *state) {
  state->emit = false;
  return true;
}

inline bool RestoreAppend(State *state, bool prev_value) {
  state->emit = prev_value;
  return true;
}

// Combinators.
inline bool Optional(bool /*status*/) { return true; }

inline bool OneOrMore(bool (*parse_func)(State *), State *state) {
  if (parse_func(state)) {
    while (parse_func(state)) {
    }
    return true;
  }
  return false;
}

inline bool ZeroOrMore(bool (*parse_func)(State *), State *state) {
  while (parse_func(state)) {
  }
  return true;
}

// Tokens.
inline bool ParseOneCharToken(State *state, char one_char_token) {
  if (state->in_pos[0] == one_char_token) {
    ++state->in_pos;
    return true;
  }
  return false;
}

// The second character is looked at only when the first matched, so the
// text is never read past its NUL.
inline bool ParseTwoCharToken(State *state, const char *two_char_token) {
  if (state->in_pos[0] == two_char_token[0] && state->in_pos[1] == two_char_token[1]) {
    state->in_pos += 2;
    return true;
  }
  return false;
}

// The NUL that ends the text never matches.
inline bool ParseCharClass(State *state, const char *char_class) {
  const char c = state->in_pos[0];
  if (c == '\0') {
    return false;
  }
  for (const char *p = char_class; *p != '\0'; ++p) {
    if (c == *p) {
      ++state->in_pos;
      return true;
    }
  }
  return false;
}

// <number> ::= [n] <decimal digits>
// A leading 'n' stays consumed when no digit follows; callers restore.
inline bool ParseNumber(State *state, int *number_out) {
  int sign = 1;
  if (ParseOneCharToken(state, 'n')) {
    sign = -1;
  }
  const char *p = state->in_pos;
  // Saturates at INT_MAX instead of wrapping: a wrapped length could alias
  // a short valid one, and signed overflow is undefined.
  long long number = 0;
  for (; IsDigit(*p); ++p) {
    if (number <= INT_MAX) {
      number = number * 10 + (*p - '0');
    }
  }
  if (p == state->in_pos) {
    return false;
  }
  state->in_pos = p;
  if (number_out != nullptr) {
    *number_out = static_cast<int>(number > INT_MAX ? INT_MAX : number) * sign;
  }
  return true;
}

// <float number> ::= <lower-case hexadecimal digits>
inline bool ParseFloatNumber(State *state) {
  const char *p = state->in_pos;
  for (; IsDigit(*p) || (*p >= 'a' && *p <= 'f'); ++p) {
  }
  if (p == state->in_pos) {
    return false;
  }
  state->in_pos = p;
  return true;
}

// <seq-id> ::= <digits and upper-case letters>
inline bool ParseSeqId(State *state) {
  const char *p = state->in_pos;
  for (; IsDigit(*p) || (*p >= 'A' && *p <= 'Z'); ++p) {
  }
  if (p == state->in_pos) {
    return false;
  }
  state->in_pos = p;
  return true;
}

// True for "_GLOBAL__N_" followed by more characters; exactly
// "_GLOBAL__N_" prints as it stands.
inline bool IdentifierIsAnonymousNamespace(State *state, int length) {
  static const char anon_prefix[] = "_GLOBAL__N_";
  return length > static_cast<int>(sizeof(anon_prefix)) - 1 &&
         StrPrefix(state->in_pos, anon_prefix);
}

// <identifier> ::= <length characters, none of them the NUL>
inline bool ParseIdentifier(State *state, int length) {
  // Any negative length fails, not only the "no number" marker -1: it would
  // move in_pos before the start of the text.
  if (length < 0 || !AtLeastNumCharsRemaining(state->in_pos, length)) {
    return false;
  }
  if (IdentifierIsAnonymousNamespace(state, length)) {
    MaybeAppend(state, "(anonymous namespace)");
  } else {
    MaybeAppendWithLength(state, state->in_pos, length);
  }
  state->in_pos += length;
  return true;
}

// <source-name> ::= <length> <identifier>
inline bool ParseSourceName(State *state) {
  State copy = *state;
  int length = -1;
  if (ParseNumber(state, &length) && ParseIdentifier(state, length)) {
    return true;
  }
  *state = copy;
  return false;
}

} // namespace talvik

#endif // TALVIK_DEMANGLE_STATE_H_
