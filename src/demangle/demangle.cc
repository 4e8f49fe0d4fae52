// The demangler's driver and its one exported entry point.
#include "talvik/demangle.h"

#include "demangle/grammar.h"
#include "demangle/state.h"

namespace talvik {

static void InitState(State *state, const char *mangled, char *out, int out_size) {
  state->in_pos = mangled;
  state->out_pos = out;
  state->last_name = nullptr;
  state->last_name_len = -1;
  state->nesting = -1;
  state->emit = true;
  state->out_overflow = false;
  state->in_end = mangled + StrLen(mangled);
  state->out_start = out;
  // A negative size is taken as 0, so that no pointer before the buffer is
  // ever formed.
  state->out_limit = out + (out_size > 0 ? out_size : 0);
  state->guard_counts = InitialGuardCounts();
}

// True when the text is one or more groups of '.', letters, '.', digits,
// as compilers add to clones of a function (".constprop.0", ".part.1").
static bool IsFunctionCloneSuffix(const char *str) {
  const char *p = str;
  while (*p != '\0') {
    if (!(p[0] == '.' && IsAlpha(p[1]))) {
      return false;
    }
    p += 2;
    while (IsAlpha(*p)) {
      ++p;
    }
    if (!(p[0] == '.' && IsDigit(p[1]))) {
      return false;
    }
    p += 2;
    while (IsDigit(*p)) {
      ++p;
    }
  }
  return true;
}

// <top-level> ::= <mangled-name> [<clone suffix> | @<version>]
static bool ParseTopLevelMangledName(State *state) {
  if (!ParseMangledName(state)) {
    return false;
  }
  if (state->in_pos[0] == '\0') {
    return true;
  }
  if (IsFunctionCloneSuffix(state->in_pos)) {
    return true;
  }
  // A symbol version ("@@VERS") is kept as it stands.
  if (state->in_pos[0] == '@') {
    MaybeAppendWithLength(state, state->in_pos, static_cast<int>(state->in_end - state->in_pos));
    return true;
  }
  return false;
}

bool Demangle(const char *mangled, char *out, int out_size) {
  // Not even the NUL of an empty form fits.
  if (out_size < 1) {
    return false;
  }
  State state;
  InitState(&state, mangled, out, out_size);
  if (!ParseTopLevelMangledName(&state) || state.out_overflow || GuardStepsPassed(&state)) {
    return false;
  }
  // The matched path may have appended nothing after an abandoned
  // alternative wrote text, or nothing at all ("_Z0"): end the result where
  // the matched text ends. Without an overflow out_pos lies inside the buffer.
  *state.out_pos = '\0';
  return true;
}

} // namespace talvik
