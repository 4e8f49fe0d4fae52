// The demangler's parser state, its output rules, combinators and token
// rules. Everything here runs anywhere, including signal handlers: no heap,
// no locks, no system calls.
#ifndef TALVIK_DEMANGLE_STATE_H_
#define TALVIK_DEMANGLE_STATE_H_

#include <stddef.h>

namespace talvik {

// Bounds on one call of Demangle, so that a hostile name fails quickly
// instead of exhausting the stack or the clock. Depth counts the grammar
// rules active at once; each costs one frame of up to about 200 bytes in an
// optimised build (under 1 KB with sanitizers), so 256 levels stay near 50 KB
// of stack. Steps count grammar rule entries, a few nanoseconds each, so
// 1 << 17 of them take about a millisecond. The 160,000 C++ symbols of this
// system's shared libraries need at most 74 levels and 7,061 steps.
constexpr int kMaxRuleDepth = 256;
constexpr int kMaxRuleSteps = 1 << 17;

// Counters shared by the State and all its saved copies. They sit outside
// the State so that restoring a saved copy never refunds work already done.
struct ParseBudget {
  int steps;
  int depth;
  bool exhausted;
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

// Entered at the top of every grammar rule. Once a bound is crossed, every
// later rule fails at once and Demangle reports failure, so a bounded parse
// either gives the full result or none.
class RuleGuard {
public:
  explicit RuleGuard(State *state) : budget_(state->budget) {
    ++budget_->depth;
    if (!budget_->exhausted &&
        (++budget_->steps > kMaxRuleSteps || budget_->depth > kMaxRuleDepth)) {
      budget_->exhausted = true;
    }
  }
  ~RuleGuard() { --budget_->depth; }
  RuleGuard(const RuleGuard &) = delete;
  RuleGuard &operator=(const RuleGuard &) = delete;

  bool Exhausted() const { return budget_->exhausted; }

private:
  ParseBudget *budget_;
};

// Character tests: plain ASCII ranges, no locale.
inline bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsLower(char c) { return c >= 'a' && c <= 'z'; }

size_t StrLen(const char *str);
bool StrPrefix(const char *str, const char *prefix);
// True when none of the first n characters of str is the NUL.
bool AtLeastNumCharsRemaining(const char *str, int n);

// Output. Append is the only writer of the buffer and always keeps its last
// byte for the NUL; the Maybe forms do nothing while `emit` is off.
void Append(State *state, const char *str, int length);
void MaybeAppendWithLength(State *state, const char *str, int length);
bool MaybeAppend(State *state, const char *str);
void MaybeAppendSeparator(State *state);
void MaybeCancelLastSeparator(State *state);
void MaybeIncreaseNestLevel(State *state);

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
bool OneOrMore(bool (*parse_func)(State *), State *state);
bool ZeroOrMore(bool (*parse_func)(State *), State *state);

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
bool ParseCharClass(State *state, const char *char_class);
bool ParseNumber(State *state, int *number_out);
bool ParseFloatNumber(State *state);
bool ParseSeqId(State *state);
bool ParseSourceName(State *state);
bool ParseIdentifier(State *state, int length);
bool IdentifierIsAnonymousNamespace(State *state, int length);

} // namespace talvik

#endif // TALVIK_DEMANGLE_STATE_H_
