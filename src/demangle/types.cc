// The type half of the demangler's grammar: types and their markers,
// built-in types, function, array and pointer-to-member types, parameter
// lists, template arguments, expressions and literals.
//
// Types mostly parse with the output off (inside parameter and template
// argument lists); they print only in special names, conversion operators
// and the parts of those.
#include "demangle/grammar.h"
#include "demangle/state.h"

namespace talvik {

TALVIK_DEMANGLE_INLINE static bool ParseUnmarkedType(State *state, char c);
TALVIK_DEMANGLE_INLINE static bool ParseQualifiedType(State *state);
TALVIK_DEMANGLE_NOINLINE static bool ParseSubstitutionType(State *state);
TALVIK_DEMANGLE_INLINE static bool ParseStdClassType(State *state, ShortSourceName name);
TALVIK_DEMANGLE_NOINLINE static bool ParsePackExpansion(State *state);
TALVIK_DEMANGLE_NOINLINE static bool ParseDecltype(State *state);
TALVIK_DEMANGLE_NOINLINE static bool ParseVendorQualifiedType(State *state);
TALVIK_DEMANGLE_NOINLINE static bool ParseTemplateParamType(State *state);
TALVIK_DEMANGLE_INLINE static bool ParseMarkedType(State *state);
TALVIK_DEMANGLE_INLINE static bool ParseBuiltinType(State *state);
TALVIK_DEMANGLE_NOINLINE static bool ParseFunctionType(State *state);
TALVIK_DEMANGLE_INLINE static bool ParseClassEnumType(State *state);
TALVIK_DEMANGLE_NOINLINE static bool ParseArrayType(State *state);
TALVIK_DEMANGLE_NOINLINE static bool ParsePointerToMemberType(State *state);
TALVIK_DEMANGLE_NOINLINE static bool ParseExpression(State *state);

// The rest of ParseType (grammar.h): every type but a one-letter built-in
// one, on a character that can start a type. A run of markers and
// qualifiers ("RK", "PK", "PP") goes round a loop in this one call instead
// of a call of ParseType for each marked type: each enters its guard level
// and takes a one-letter built-in type at once, as ParseType would, and a
// failure anywhere takes back the whole run, as those calls would one by
// one, since only in_pos moves before each marked type.
bool ParseTypeAlternatives(State *state) {
  if (EnterGuardLevel(state)) {
    LeaveGuardLevels(state, 1);
    return false;
  }
  const char *const start = state->in_pos;
  int levels = 1;
  bool parsed;
  while (true) {
    const char c = state->in_pos[0];
    // <one of O P R G> <type>, or <CV-qualifiers> <type> after 'V' or 'K'.
    if (c == 'O' || c == 'P' || c == 'R' || c == 'G') {
      ++state->in_pos;
    } else if (c == 'V' || c == 'K') {
      ParseCVQualifiers(state);
    } else {
      parsed = ParseUnmarkedType(state, c);
      break;
    }
    const char next = state->in_pos[0];
    if (!CanStartType(next)) {
      parsed = false;
      break;
    }
    if (IsLower(next) && kBuiltinTypeIndex.row[next - 'a'] >= 0) {
      parsed = !EnterGuardLevel(state);
      LeaveGuardLevels(state, 1);
      if (parsed) {
        MaybeAppendEntryText(state, kBuiltinTypeList[kBuiltinTypeIndex.row[next - 'a']]);
        ++state->in_pos;
      }
      break;
    }
    ++levels;
    if (EnterGuardLevel(state)) {
      parsed = false;
      break;
    }
  }
  if (!parsed) {
    state->in_pos = start;
  }
  LeaveGuardLevels(state, levels);
  return parsed;
}

// The alternatives of <type> in their order, each tried only on the
// characters that it can start with, for ParseTypeAlternatives, which has
// entered the guard level and taken the markers and qualifiers. Each of the
// single rules of the sixth leaves the state as it found it when it fails.
TALVIK_DEMANGLE_INLINE static bool ParseUnmarkedType(State *state, char c) {
  switch (c) {
  case 'V':
  case 'K':
    return ParseQualifiedType(state);
  case 'r':
    return ParseQualifiedType(state) || ParseBuiltinType(state) || ParseClassEnumType(state);
  case 'O':
  case 'P':
  case 'R':
  case 'G':
    return ParseMarkedType(state);
  case 'C':
    return ParseMarkedType(state) || ParseClassEnumType(state);
  case 'D':
    return ParsePackExpansion(state) || ParseDecltype(state) || ParseClassEnumType(state);
  case 'U':
    return ParseVendorQualifiedType(state);
  case 'F':
    return ParseFunctionType(state);
  case 'A':
    return ParseArrayType(state);
  case 'M':
    return ParsePointerToMemberType(state);
  case 'S':
    if (state->in_pos[1] != 't') {
      return ParseSubstitutionType(state);
    }
    if (IsDigit(state->in_pos[2])) {
      const ShortSourceName name = FindShortSourceName(state, state->in_pos + 2, 5);
      if (name.length != 0) {
        return ParseStdClassType(state, name);
      }
    }
    // A template template parameter starting with 'S' is a substitution,
    // which the second rule here has tried already.
    return ParseClassEnumType(state) || ParseSubstitution(state);
  case 'T':
    // A template template parameter starting with 'T' is a template
    // parameter. When no template argument list follows it, the last
    // alternative parses the same parameter again to the same point (a
    // failed argument list writes nothing), so it is parsed once.
    return ParseTemplateParamType(state);
  default:
    // A lower-case letter, a digit, 'L', 'N' or 'Z'.
    return (IsLower(c) && ParseBuiltinType(state)) || ParseClassEnumType(state);
  }
}

// <class-enum-type> | <substitution>, on a type starting with 'S' but not
// "St". There the class-enum-type's <name> can only be a <substitution>
// followed by <template-args>; without the list ParseName would take the
// substitution back for the next alternative to parse it again to the same
// state and bytes (a failed list writes nothing). So it is parsed once,
// inside the guard that ParseName would enter, which keeps the bounds'
// count.
static bool ParseSubstitutionType(State *state) {
  RuleGuard name_guard(state);
  if (name_guard.Exhausted()) {
    // Where ParseName would fail at once; the parse fails as a whole.
    return ParseSubstitution(state);
  }
  if (!ParseSubstitution(state)) {
    return false;
  }
  Optional(ParseTemplateArgs(state));
  return true;
}

// <class-enum-type> on "St" and a short <source-name> (see
// FindShortSourceName), found by the caller: the commonest class type. The
// <name> goes through ParseName and its <unscoped-name> "St"
// <unqualified-name>, optionally followed by <template-args>, whichever way
// that list goes. Parsed here in the guard that ParseName would enter, so
// that the bounds count the same.
static bool ParseStdClassType(State *state, ShortSourceName name) {
  RuleGuard name_guard(state);
  if (name_guard.Exhausted()) {
    // Where ParseName would fail at once; the parse fails as a whole.
    return ParseSubstitution(state);
  }
  TakeShortSourceName(state, "std::", 5, name);
  Optional(ParseTemplateArgs(state));
  return true;
}

// Dp <type>, a pack expansion: the third alternative of <type>.
static bool ParsePackExpansion(State *state) {
  const SavedState copy = Save(state);
  if (ParseTwoCharToken(state, "Dp") && ParseType(state)) {
    return true;
  }
  Restore(state, copy);
  return false;
}

// D <one of t T> <expression> E, a decltype: the fourth alternative.
static bool ParseDecltype(State *state) {
  const SavedState copy = Save(state);
  if (ParseOneCharToken(state, 'D') && ParseCharClass(state, "tT") && ParseExpression(state) &&
      ParseOneCharToken(state, 'E')) {
    return true;
  }
  Restore(state, copy);
  return false;
}

// U <source-name> <type>, a vendor qualifier: the fifth alternative.
static bool ParseVendorQualifiedType(State *state) {
  const SavedState copy = Save(state);
  if (ParseOneCharToken(state, 'U') && ParseSourceName(state) && ParseType(state)) {
    return true;
  }
  Restore(state, copy);
  return false;
}

// <template-template-param> <template-args> | <template-param>, the last
// two alternatives of <type>, on a type starting with 'T'. There the
// template template parameter is a template parameter; when no template
// argument list follows it, the last alternative would parse the same
// parameter again to the same point (a failed argument list writes
// nothing), so it is parsed once.
static bool ParseTemplateParamType(State *state) {
  if (!ParseTemplateParam(state)) {
    return false;
  }
  Optional(ParseTemplateArgs(state));
  return true;
}

// <CV-qualifiers> <type>, the first alternative of <type>. Only in_pos
// moves before the inner type, which leaves the state as it found it when
// it fails; so only in_pos is saved.
TALVIK_DEMANGLE_INLINE static bool ParseQualifiedType(State *state) {
  const char *const start = state->in_pos;
  if (ParseCVQualifiers(state) && ParseType(state)) {
    return true;
  }
  state->in_pos = start;
  return false;
}

// <one of O P R C G> <type>, the second alternative of <type>; the caller
// has seen one of these characters. Saves only in_pos, as above.
TALVIK_DEMANGLE_INLINE static bool ParseMarkedType(State *state) {
  ++state->in_pos;
  if (ParseType(state)) {
    return true;
  }
  --state->in_pos;
  return false;
}

// <builtin-type> ::= <one-letter code of kBuiltinTypeList>
//                ::= u <source-name>   (vendor type)
TALVIK_DEMANGLE_INLINE static bool ParseBuiltinType(State *state) {
  // Every code, and the vendor prefix 'u', is a lower-case letter.
  const char c = state->in_pos[0];
  if (!IsLower(c)) {
    return false;
  }
  const int row = kBuiltinTypeIndex.row[c - 'a'];
  if (row >= 0) {
    MaybeAppendEntryText(state, kBuiltinTypeList[row]);
    ++state->in_pos;
    return true;
  }
  // A failed source name leaves the state as it found it.
  const char *const start = state->in_pos;
  if (ParseOneCharToken(state, 'u') && ParseSourceName(state)) {
    return true;
  }
  state->in_pos = start;
  return false;
}

// <function-type> ::= F [Y] <bare-function-type> E
static bool ParseFunctionType(State *state) {
  if (state->in_pos[0] != 'F') {
    return false;
  }
  const SavedState copy = Save(state);
  if (ParseOneCharToken(state, 'F') && Optional(ParseOneCharToken(state, 'Y')) &&
      ParseBareFunctionType(state) && ParseOneCharToken(state, 'E')) {
    return true;
  }
  Restore(state, copy);
  return false;
}

// <bare-function-type> ::= <type>+, parsed silently, printed "()"
bool ParseBareFunctionType(State *state) {
  // ParseType fails at once, changing nothing, on a character that cannot
  // start a type, so it is not called there.
  if (!CanStartType(state->in_pos[0])) {
    return false;
  }
  const SavedState copy = Save(state);
  DisableAppend(state);
  if (ParseType(state)) {
    while (CanStartType(state->in_pos[0]) && ParseType(state)) {
    }
    RestoreAppend(state, copy.emit);
    MaybeAppend(state, "()");
    return true;
  }
  Restore(state, copy);
  return false;
}

// <class-enum-type> ::= <name>
TALVIK_DEMANGLE_INLINE static bool ParseClassEnumType(State *state) { return ParseName(state); }

// <array-type> ::= A <number> _ <type>
//              ::= A [<expression>] _ <type>
static bool ParseArrayType(State *state) {
  if (state->in_pos[0] != 'A') {
    return false;
  }
  const SavedState copy = Save(state);
  if (ParseOneCharToken(state, 'A') && ParseNumber(state, nullptr) &&
      ParseOneCharToken(state, '_') && ParseType(state)) {
    return true;
  }
  Restore(state, copy);
  if (ParseOneCharToken(state, 'A') && Optional(ParseExpression(state)) &&
      ParseOneCharToken(state, '_') && ParseType(state)) {
    return true;
  }
  Restore(state, copy);
  return false;
}

// <pointer-to-member-type> ::= M <class type> <member type>
static bool ParsePointerToMemberType(State *state) {
  if (state->in_pos[0] != 'M') {
    return false;
  }
  const SavedState copy = Save(state);
  if (ParseOneCharToken(state, 'M') && ParseType(state) && ParseType(state)) {
    return true;
  }
  Restore(state, copy);
  return false;
}

// <one of I J> <template-arg>* E, an argument pack, possibly empty; the
// caller has seen the 'I' or 'J'.
bool ParseArgumentPack(State *state) {
  const SavedState copy = Save(state);
  ++state->in_pos;
  if (ZeroOrMore(ParseTemplateArg, state) && ParseOneCharToken(state, 'E')) {
    return true;
  }
  Restore(state, copy);
  return false;
}

// X <expression> E, an expression as a template argument.
bool ParseExpressionArg(State *state) {
  const SavedState copy = Save(state);
  if (ParseOneCharToken(state, 'X') && ParseExpression(state) && ParseOneCharToken(state, 'E')) {
    return true;
  }
  Restore(state, copy);
  return false;
}

// <expression> ::= <template-param> | <expr-primary>
//              ::= <operator-name> <expression>{3, 2 or 1}
//              ::= st <type>
//              ::= sr <type> <unqualified-name> [<template-args>]
static bool ParseExpression(State *state) {
  RuleGuard guard(state);
  if (guard.Exhausted()) {
    return false;
  }
  if (ParseTemplateParam(state) || ParseExprPrimary(state)) {
    return true;
  }
  const SavedState copy = Save(state);
  // With the output off, the three-, two- and one-operand forms would parse
  // the same operator and operands again to the same end, so one pass stops
  // at the first operand that fails. With it on, they are parsed again as
  // written, which also rewrites the NUL that the failed operand overwrote.
  if (!state->emit) {
    if (ParseOperatorName(state) && ParseExpression(state)) {
      if (ParseExpression(state)) {
        Optional(ParseExpression(state));
      }
      return true;
    }
  } else {
    if (ParseOperatorName(state) && ParseExpression(state) && ParseExpression(state) &&
        ParseExpression(state)) {
      return true;
    }
    Restore(state, copy);
    if (ParseOperatorName(state) && ParseExpression(state) && ParseExpression(state)) {
      return true;
    }
    Restore(state, copy);
    if (ParseOperatorName(state) && ParseExpression(state)) {
      return true;
    }
  }
  Restore(state, copy);
  if (ParseTwoCharToken(state, "st") && ParseType(state)) {
    return true;
  }
  Restore(state, copy);
  // A failed template argument list writes nothing, so the form without one
  // goes on from the same point.
  if (ParseTwoCharToken(state, "sr") && ParseType(state) && ParseUnqualifiedName(state)) {
    Optional(ParseTemplateArgs(state));
    return true;
  }
  Restore(state, copy);
  return false;
}

// <expr-primary> ::= L <type> <number> E        (integer literal)
//                ::= L <type> <float number> E  (floating literal)
//                ::= L <mangled-name> E
//                ::= LZ <encoding> E
// A literal prints its type, never its value.
bool ParseExprPrimary(State *state) {
  if (state->in_pos[0] != 'L') {
    return false;
  }
  const SavedState copy = Save(state);
  // The integer and floating forms share their type; it is parsed once, as
  // a failed number writes nothing.
  if (ParseOneCharToken(state, 'L') && ParseType(state)) {
    const SavedState after_type = Save(state);
    if (ParseNumber(state, nullptr) && ParseOneCharToken(state, 'E')) {
      return true;
    }
    Restore(state, after_type);
    if (ParseFloatNumber(state) && ParseOneCharToken(state, 'E')) {
      return true;
    }
  }
  Restore(state, copy);
  if (ParseOneCharToken(state, 'L') && ParseMangledName(state) && ParseOneCharToken(state, 'E')) {
    return true;
  }
  Restore(state, copy);
  if (ParseTwoCharToken(state, "LZ") && ParseEncoding(state) && ParseOneCharToken(state, 'E')) {
    return true;
  }
  Restore(state, copy);
  return false;
}

} // namespace talvik
