// The demangler's parser state, its output rules, combinators and token
// rules. They are small and called for nearly every character of a name, so
// they are defined here, inline, for the grammar files to use.
//
// Everything here runs anywhere, including signal handlers: no heap, no
// locks, no system calls; memcpy, memcmp and strlen are async-signal-safe.
#ifndef TALVIK_DEMANGLE_STATE_H_
#define TALVIK_DEMANGLE_STATE_H_

#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

// For the small rules entered for nearly every character: inlined, their
// first-character tests fold into the caller's, and an append of a literal
// text becomes a few stores. Unoptimised builds inline nothing, which keeps
// their stack frames small.
#ifdef __OPTIMIZE__
#define TALVIK_DEMANGLE_INLINE inline __attribute__((always_inline))
#else
#define TALVIK_DEMANGLE_INLINE inline
#endif
// For rarely taken alternatives with a saved state, which kept inline would
// cost every call of the rule more registers to save.
#define TALVIK_DEMANGLE_NOINLINE __attribute__((noinline))

namespace talvik {

// Bounds on one call of Demangle, so that a hostile name fails quickly
// instead of exhausting the stack or the clock; see RuleGuard.
constexpr int kMaxRuleDepth = 128;
constexpr int kMaxRuleSteps = 1 << 14;

// The part of the parser state that rules change, which backtracking saves
// and restores by value: 32 bytes.
struct SavedState {
  const char *in_pos;    // next unread character of the mangled text
  char *out_pos;         // where the next output character goes
  const char *last_name; // last name-like text appended, inside the buffer
  int last_name_len;     // its length; -1 when there is none
  short nesting;         // -1 outside a nested name, else components so far
  bool emit;             // output switch
  bool out_overflow;     // a character did not fit
};
static_assert(sizeof(SavedState) <= 32, "saved on every backtracking step");

// The whole parser state of one call of Demangle: the saved part, and what
// stays fixed during the call or must not be restored.
struct State : SavedState {
  // RuleGuard's two counters in one word, so that entering a guarded rule
  // takes one subtraction and one test: the low half counts down the
  // guarded rule entries still allowed, from kMaxRuleSteps, and the high
  // half the guarded rules that may still be active, from kMaxRuleDepth.
  // Either half below 0 fails the parse. When the low half first goes below
  // 0 it borrows 1 from the high half, which matters no more by then.
  uint64_t guard_counts;
  const char *in_end; // the NUL that ends the mangled text
  char *out_start;    // first byte of the output buffer
  char *out_limit;    // one past its last byte
};

constexpr uint64_t kGuardLevel = uint64_t{1} << 32;
constexpr uint64_t kGuardEntry = kGuardLevel | 1;
constexpr uint64_t kGuardStepsSign = uint64_t{1} << 31;
constexpr uint64_t kGuardSigns = (uint64_t{1} << 63) | kGuardStepsSign;

inline uint64_t InitialGuardCounts() {
  return (uint64_t{kMaxRuleDepth} << 32) | uint64_t{kMaxRuleSteps};
}
// The low half: changes with every guarded entry, and only then.
inline uint32_t GuardSteps(const State *state) {
  return static_cast<uint32_t>(state->guard_counts);
}
inline bool GuardStepsPassed(const State *state) {
  return (state->guard_counts & kGuardStepsSign) != 0;
}

// Saves the part that rules change, to take it back with Restore.
inline SavedState Save(const State *state) {
  SavedState saved;
  memcpy(&saved, static_cast<const SavedState *>(state), sizeof(saved));
  return saved;
}

// Takes back everything a rule changed since `saved` was taken; the bytes
// already written into the buffer stay.
inline void Restore(State *state, const SavedState &saved) {
  memcpy(static_cast<SavedState *>(state), &saved, sizeof(saved));
}

// The length of a table's text, found when the tables are compiled.
constexpr int ConstantLength(const char *text) {
  return text == nullptr || *text == '\0' ? 0 : 1 + ConstantLength(text + 1);
}

// One row of a code table; tables end with a row of two null pointers. The
// text's length is kept with it, so that appending it measures nothing.
struct CodeEntry {
  constexpr CodeEntry(const char *code_, const char *text_)
      : code(code_), text(text_), text_length(ConstantLength(text_)) {}
  const char *code;
  const char *text;
  int text_length;
};

// Entered at the top of the rules that every cycle of the grammar passes
// through: ParseEncoding, ParseName, ParsePrefix, ParseType,
// ParseTemplateArg and ParseExpression. At most five other rules nest
// between two of these, and their loops consume input at every turn, so
// bounding these bounds the whole stack and time; guarding only these keeps
// the count off the hottest small rules.
//
// One guarded level holds about 50 to 80 bytes of stack in an optimised
// build (up to 140 unoptimised, 400 with sanitizers), so 128 levels stay
// near 10 KB. 1 << 14 entries take about a quarter of a millisecond. The 162,745
// C++ symbols of this system's shared libraries need at most 42 levels (a
// heavily templated LLVM name) and 337 entries.
//
// Once a bound is crossed every later guarded rule fails at once and
// Demangle reports failure, so a bounded parse gives the full result or none.
//
// A fast path that parses what a call of a guarded rule would parse enters
// that rule's level in its place, and a rule that goes round a loop where
// it would call a guarded rule enters and leaves the levels itself
// (EnterGuardLevel, LeaveGuardLevels): the counts, and so the results at
// the bounds, are those of the calls.

// Enters one guarded level; true when a bound is crossed, and from then on.
TALVIK_DEMANGLE_INLINE bool EnterGuardLevel(State *state) {
  const uint64_t counts = state->guard_counts - kGuardEntry;
  state->guard_counts = counts;
  if ((counts & kGuardSigns) != 0) {
    // Too deep once is too deep for good: steps past their bound stay so.
    state->guard_counts = counts | 0xffffffffu;
    return true;
  }
  return false;
}

// Leaves `levels` entered levels, whether or not a bound was crossed.
TALVIK_DEMANGLE_INLINE void LeaveGuardLevels(State *state, int levels) {
  state->guard_counts += kGuardLevel * static_cast<uint64_t>(levels);
}

class RuleGuard {
public:
  explicit RuleGuard(State *state) : state_(state), exhausted_(EnterGuardLevel(state)) {}
  ~RuleGuard() { LeaveGuardLevels(state_, 1); }
  RuleGuard(const RuleGuard &) = delete;
  RuleGuard &operator=(const RuleGuard &) = delete;

  bool Exhausted() const { return exhausted_; }

private:
  State *state_;
  bool exhausted_;
};

// Character tests: plain ASCII ranges, no locale.
inline bool IsAlpha(char c) { return static_cast<unsigned char>((c | 0x20) - 'a') < 26; }
inline bool IsDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }
inline bool IsLower(char c) { return static_cast<unsigned char>(c - 'a') < 26; }
inline bool IsUpper(char c) { return static_cast<unsigned char>(c - 'A') < 26; }

inline size_t StrLen(const char *str) { return __builtin_strlen(str); }

// True when none of the next n characters of the mangled text is its NUL.
// The text holds no NUL before in_end, so the distance to it decides.
inline bool AtLeastNumCharsRemaining(const State *state, int n) {
  return n <= 0 || state->in_end - state->in_pos >= n;
}

// memcpy without a call for the short texts that most names are made of:
// two overlapping loads cover any length up to 16. Every byte read lies in
// [in, in + n), and all are read before any is stored.
TALVIK_DEMANGLE_INLINE void CopyText(char *out, const char *in, size_t n) {
  if (n > 16) {
    memcpy(out, in, n);
  } else if (n >= 8) {
    uint64_t head, tail;
    memcpy(&head, in, 8);
    memcpy(&tail, in + n - 8, 8);
    memcpy(out, &head, 8);
    memcpy(out + n - 8, &tail, 8);
  } else if (n >= 4) {
    uint32_t head, tail;
    memcpy(&head, in, 4);
    memcpy(&tail, in + n - 4, 4);
    memcpy(out, &head, 4);
    memcpy(out + n - 4, &tail, 4);
  } else if (n > 0) {
    const char first = in[0], middle = in[n / 2], last = in[n - 1];
    out[0] = first;
    out[n / 2] = middle;
    out[n - 1] = last;
  }
}

// The only writer of the buffer. A buffer of n bytes holds at most n - 1
// characters: the last byte is kept for the NUL, which follows every append
// until a character has not fitted.
TALVIK_DEMANGLE_INLINE void Append(State *state, const char *str, int length) {
  char *const out = state->out_pos;
  const ptrdiff_t room = state->out_limit - out - 1;
  // The source never overlaps: it is a literal, the mangled text, or the
  // last name, which lies wholly before out_pos while nothing overflowed.
  if (length <= room) {
    // Kept apart so that a literal's copy has a constant size. Nothing has
    // overflowed here: after an overflow out_pos stays at the last byte, or
    // at the start of a buffer of 0 bytes, until a restore takes both back.
    CopyText(out, str, static_cast<size_t>(length));
    state->out_pos = out + length;
    out[length] = '\0';
    return;
  }
  if (room > 0) {
    memcpy(out, str, static_cast<size_t>(room));
    state->out_pos = out + room;
  }
  state->out_overflow = true;
}

// Appends unless the output is off, and remembers text that starts like a
// name for the constructor and destructor names.
TALVIK_DEMANGLE_INLINE void MaybeAppendWithLength(State *state, const char *str, int length) {
  // Once a character has not fitted nothing more is stored (see Append), so
  // the texts are not looked at then; the one that might lie beyond the
  // buffer's end, the last name, is kept from here by its caller.
  if (!state->emit || length <= 0) {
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

// A table row's text; always true, like MaybeAppend.
TALVIK_DEMANGLE_INLINE bool MaybeAppendEntryText(State *state, const CodeEntry &entry) {
  if (state->emit) {
    MaybeAppendWithLength(state, entry.text, entry.text_length);
  }
  return true;
}

// Always true, so that it can stand as a step of an alternative.
TALVIK_DEMANGLE_INLINE bool MaybeAppend(State *state, const char *str) {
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

// Where the output stood before a separator that may be taken back.
struct SeparatorMark {
  char *out_pos;
  bool out_overflow;
};

inline SeparatorMark MarkSeparator(const State *state) {
  return SeparatorMark{state->out_pos, state->out_overflow};
}

// Takes back a separator appended since `mark` that found no component,
// together with the overflow it caused: a name whose text ends just before
// that "::" fits exactly when its text and NUL do. After an earlier overflow
// nothing is taken back, since the parse fails anyway; and that separator may
// never have reached the buffer.
inline void MaybeCancelLastSeparator(State *state, SeparatorMark mark) {
  if (state->nesting >= 1 && state->emit && !mark.out_overflow) {
    state->out_pos = mark.out_pos;
    state->out_overflow = false;
    // Without an overflow out_pos lies before the buffer's last byte, or at
    // the start of a buffer of 0 bytes, where nothing may be stored.
    if (state->out_pos < state->out_limit) {
      *state->out_pos = '\0';
    }
  }
}

// MaybeAppendSeparator followed at once by MaybeCancelLastSeparator, for
// where no component can follow; it leaves the same bytes, with the NUL
// that the cancelling writes in place of the first ':'.
inline void MaybeAppendAndCancelSeparator(State *state) {
  if (state->nesting < 1 || !state->emit) {
    return;
  }
  char *const out = state->out_pos;
  // With room for both characters nothing has overflowed (see Append).
  if (state->out_limit - out - 1 >= 2) {
    out[0] = '\0';
    out[1] = ':';
    out[2] = '\0';
    return;
  }
  const SeparatorMark mark = MarkSeparator(state);
  MaybeAppendSeparator(state);
  MaybeCancelLastSeparator(state, mark);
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

// Reads the digits at p into *number, saturating at INT_MAX instead of
// wrapping: a wrapped length could alias a short valid one, and signed
// overflow is undefined. Returns the end of the digits.
inline const char *ReadDigits(const char *p, int *number) {
  long long value = 0;
  for (; IsDigit(*p); ++p) {
    if (value <= INT_MAX) {
      value = value * 10 + (*p - '0');
    }
  }
  *number = static_cast<int>(value > INT_MAX ? INT_MAX : value);
  return p;
}

// <number> ::= [n] <decimal digits>
// A leading 'n' stays consumed when no digit follows; callers restore.
inline bool ParseNumber(State *state, int *number_out) {
  int sign = 1;
  if (ParseOneCharToken(state, 'n')) {
    sign = -1;
  }
  int number;
  const char *p = ReadDigits(state->in_pos, &number);
  if (p == state->in_pos) {
    return false;
  }
  state->in_pos = p;
  if (number_out != nullptr) {
    *number_out = number * sign;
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
  for (; IsDigit(*p) || IsUpper(*p); ++p) {
  }
  if (p == state->in_pos) {
    return false;
  }
  state->in_pos = p;
  return true;
}

// True for "_GLOBAL__N_" followed by more characters; exactly
// "_GLOBAL__N_" prints as it stands. The caller has checked that length
// characters remain.
inline bool IdentifierIsAnonymousNamespace(State *state, int length) {
  static const char anon_prefix[] = "_GLOBAL__N_";
  return length > static_cast<int>(sizeof(anon_prefix)) - 1 && state->in_pos[0] == '_' &&
         memcmp(state->in_pos, anon_prefix, sizeof(anon_prefix) - 1) == 0;
}

// <identifier> ::= <length characters, none of them the NUL>
TALVIK_DEMANGLE_INLINE bool ParseIdentifier(State *state, int length) {
  // Any negative length fails, not only the "no number" marker -1: it would
  // move in_pos before the start of the text.
  if (length < 0 || !AtLeastNumCharsRemaining(state, length)) {
    return false;
  }
  // Both appends do nothing with the output off.
  if (state->emit) {
    if (IdentifierIsAnonymousNamespace(state, length)) {
      MaybeAppend(state, "(anonymous namespace)");
    } else {
      MaybeAppendWithLength(state, state->in_pos, length);
    }
  }
  state->in_pos += length;
  return true;
}

// <source-name> ::= <length> <identifier>
// A failed number or identifier changes only in_pos, so only that is saved.
TALVIK_DEMANGLE_INLINE bool ParseSourceName(State *state) {
  const char *const start = state->in_pos;
  int length = -1;
  if (ParseNumber(state, &length) && ParseIdentifier(state, length)) {
    return true;
  }
  state->in_pos = start;
  return false;
}

// A fast path for the commonest <source-name>, together with the text that
// goes before it (a separator, or "std::" after "St"), appended as one
// text: taken when the length has one or two digits, the identifier starts
// with a letter or '_' and is no anonymous namespace, no ABI tag follows,
// and the whole text fits. Callers go the general way otherwise, which
// gives the same state and bytes where this is taken: appending the lead,
// then ParseUnqualifiedName.
struct ShortSourceName {
  const char *identifier;
  int length; // 0 when the fast path is not taken
};

// Looks only; `digits` is where the <source-name> starts.
TALVIK_DEMANGLE_INLINE ShortSourceName FindShortSourceName(const State *state, const char *digits,
                                                           int lead_length) {
  const ShortSourceName none = {nullptr, 0};
  const bool two_digits = IsDigit(digits[1]);
  const char *const identifier = digits + 1 + two_digits;
  if (IsDigit(*identifier)) {
    return none;
  }
  const int length = two_digits ? (digits[0] - '0') * 10 + (digits[1] - '0') : digits[0] - '0';
  const char first = identifier[0];
  if (length == 0 || state->in_end - identifier < length ||
      !(IsAlpha(first) || (first == '_' && length <= 11)) || identifier[length] == 'B' ||
      (state->emit && lead_length + length > state->out_limit - state->out_pos - 1)) {
    return none;
  }
  return ShortSourceName{identifier, length};
}

// Takes what FindShortSourceName found, after the `lead_length`
// characters of `lead`.
TALVIK_DEMANGLE_INLINE void TakeShortSourceName(State *state, const char *lead, int lead_length,
                                                ShortSourceName name) {
  if (state->emit) {
    char *const out = state->out_pos;
    CopyText(out, lead, static_cast<size_t>(lead_length));
    CopyText(out + lead_length, name.identifier, static_cast<size_t>(name.length));
    out[lead_length + name.length] = '\0';
    state->out_pos = out + lead_length + name.length;
    state->last_name = out + lead_length;
    state->last_name_len = name.length;
  }
  state->in_pos = name.identifier + name.length;
}

// Both at once, for the <source-name> at in_pos; false, having changed
// nothing, where the fast path is not taken.
TALVIK_DEMANGLE_INLINE bool ParseShortSourceName(State *state, const char *lead, int lead_length) {
  const ShortSourceName name = FindShortSourceName(state, state->in_pos, lead_length);
  if (name.length == 0) {
    return false;
  }
  TakeShortSourceName(state, lead, lead_length, name);
  return true;
}

} // namespace talvik

#endif // TALVIK_DEMANGLE_STATE_H_
