// Output rules, combinators and token rules of the demangler.
#include "demangle/state.h"

#include <limits.h>

namespace talvik {

size_t StrLen(const char *str) {
  size_t len = 0;
  while (*str != '\0') {
    ++str;
    ++len;
  }
  return len;
}

bool StrPrefix(const char *str, const char *prefix) {
  size_t i = 0;
  while (str[i] != '\0' && prefix[i] != '\0' && str[i] == prefix[i]) {
    ++i;
  }
  return prefix[i] == '\0';
}

bool AtLeastNumCharsRemaining(const char *str, int n) {
  for (int i = 0; i < n; ++i) {
    if (str[i] == '\0') {
      return false;
    }
  }
  return true;
}

void Append(State *state, const char *str, int length) {
  // Characters fit while one byte stays free for the NUL. Worked on locals,
  // since stores through a char pointer could alias *state.
  char *out = state->out_pos;
  const ptrdiff_t room = state->out_limit - out - 1;
  const int fitting = length <= room ? length : (room > 0 ? static_cast<int>(room) : 0);
  for (int i = 0; i < fitting; ++i) {
    out[i] = str[i];
  }
  state->out_pos = out + fitting;
  if (fitting < length) {
    state->out_overflow = true;
  }
  if (!state->out_overflow) {
    *state->out_pos = '\0';
  }
}

void MaybeAppendWithLength(State *state, const char *str, int length) {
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

bool MaybeAppend(State *state, const char *str) {
  if (state->emit) {
    MaybeAppendWithLength(state, str, static_cast<int>(StrLen(str)));
  }
  return true;
}

void MaybeAppendSeparator(State *state) {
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
void MaybeCancelLastSeparator(State *state) {
  if (state->nesting >= 1 && state->emit && !state->out_overflow &&
      state->out_pos - state->out_start >= 2) {
    state->out_pos -= 2;
    *state->out_pos = '\0';
  }
}

void MaybeIncreaseNestLevel(State *state) {
  // Saturates: a name with more than SHRT_MAX components cannot fit a
  // buffer anyway, and wrapping to -1 would silently drop separators.
  if (state->nesting > -1 && state->nesting < SHRT_MAX) {
    ++state->nesting;
  }
}

bool OneOrMore(bool (*parse_func)(State *), State *state) {
  if (parse_func(state)) {
    while (parse_func(state)) {
    }
    return true;
  }
  return false;
}

bool ZeroOrMore(bool (*parse_func)(State *), State *state) {
  while (parse_func(state)) {
  }
  return true;
}

bool ParseCharClass(State *state, const char *char_class) {
  if (state->in_pos[0] == '\0') {
    return false;
  }
  for (const char *p = char_class; *p != '\0'; ++p) {
    if (state->in_pos[0] == *p) {
      ++state->in_pos;
      return true;
    }
  }
  return false;
}

// <number> ::= [n] <decimal digits>
bool ParseNumber(State *state, int *number_out) {
  int sign = 1;
  if (ParseOneCharToken(state, 'n')) {
    sign = -1;
  }
  const char *p = state->in_pos;
  int number = 0;
  for (; IsDigit(*p); ++p) {
    const int digit = *p - '0';
    // Saturates instead of wrapping: a wrapped length could alias a short
    // valid one, and signed overflow is undefined.
    number = number > (INT_MAX - digit) / 10 ? INT_MAX : number * 10 + digit;
  }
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
bool ParseFloatNumber(State *state) {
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
bool ParseSeqId(State *state) {
  const char *p = state->in_pos;
  for (; IsDigit(*p) || (*p >= 'A' && *p <= 'Z'); ++p) {
  }
  if (p == state->in_pos) {
    return false;
  }
  state->in_pos = p;
  return true;
}

// <source-name> ::= <length> <identifier>
bool ParseSourceName(State *state) {
  State copy = *state;
  int length = -1;
  if (ParseNumber(state, &length) && ParseIdentifier(state, length)) {
    return true;
  }
  *state = copy;
  return false;
}

// <identifier> ::= <length characters, none of them the NUL>
bool ParseIdentifier(State *state, int length) {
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

bool IdentifierIsAnonymousNamespace(State *state, int length) {
  static const char anon_prefix[] = "_GLOBAL__N_";
  return length > static_cast<int>(sizeof(anon_prefix)) - 1 &&
         StrPrefix(state->in_pos, anon_prefix);
}

} // namespace talvik
