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

// One-character built-in type codes. The two-character 'D' codes are
// deliberately absent: a name using one fails as a whole.
static const CodeEntry kBuiltinTypeList[] = {
    {"v", "void"},        {"w", "wchar_t"},
    {"b", "bool"},        {"c", "char"},
    {"a", "signed char"}, {"h", "unsigned char"},
    {"s", "short"},       {"t", "unsigned short"},
    {"i", "int"},         {"j", "unsigned int"},
    {"l", "long"},        {"m", "unsigned long"},
    {"x", "long long"},   {"y", "unsigned long long"},
    {"n", "__int128"},    {"o", "unsigned __int128"},
    {"f", "float"},       {"d", "double"},
    {"e", "long double"}, {"g", "__float128"},
    {"z", "ellipsis"},    {nullptr, nullptr},
};

static bool ParseBuiltinType(State *state);
static bool ParseFunctionType(State *state);
static bool ParseClassEnumType(State *state);
static bool ParseArrayType(State *state);
static bool ParsePointerToMemberType(State *state);
static bool ParseExpression(State *state);
static bool ParseExprPrimary(State *state);

// <type> ::= <CV-qualifiers> <type>
//        ::= <one of O P R C G> <type>     (&&, *, &, complex, imaginary)
//        ::= Dp <type>                     (pack expansion)
//        ::= D <one of t T> <expression> E (decltype)
//        ::= U <source-name> <type>        (vendor qualifier)
//        ::= <builtin-type> | <function-type> | <class-enum-type>
//        ::= <array-type> | <pointer-to-member-type> | <substitution>
//        ::= <template-template-param> <template-args>
//        ::= <template-param>
bool ParseType(State *state) {
  const char c = state->in_pos[0];
  if (!CanStartType(c)) {
    return false;
  }
  RuleGuard guard(state);
  if (guard.Exhausted()) {
    return false;
  }
  // The first five alternatives, each tried only on the character that it
  // starts with.
  switch (c) {
  case 'r':
  case 'V':
  case 'K': {
    State copy = *state;
    if (ParseCVQualifiers(state) && ParseType(state)) {
      return true;
    }
    *state = copy;
    break;
  }
  case 'O':
  case 'P':
  case 'R':
  case 'C':
  case 'G': {
    State copy = *state;
    if (ParseCharClass(state, "OPRCG") && ParseType(state)) {
      return true;
    }
    *state = copy;
    break;
  }
  case 'D': {
    State copy = *state;
    if (ParseTwoCharToken(state, "Dp") && ParseType(state)) {
      return true;
    }
    *state = copy;
    if (ParseOneCharToken(state, 'D') && ParseCharClass(state, "tT") && ParseExpression(state) &&
        ParseOneCharToken(state, 'E')) {
      return true;
    }
    *state = copy;
    break;
  }
  case 'U': {
    State copy = *state;
    if (ParseOneCharToken(state, 'U') && ParseSourceName(state) && ParseType(state)) {
      return true;
    }
    *state = copy;
    break;
  }
  default:
    break;
  }
  // Each of these leaves the state as it found it when it fails.
  if ((IsLower(c) && ParseBuiltinType(state)) || (c == 'F' && ParseFunctionType(state)) ||
      (CanStartName(c) && ParseClassEnumType(state)) || (c == 'A' && ParseArrayType(state)) ||
      (c == 'M' && ParsePointerToMemberType(state)) || (c == 'S' && ParseSubstitution(state))) {
    return true;
  }
  if (c == 'T' || c == 'S') {
    State copy = *state;
    if (ParseTemplateTemplateParam(state) && ParseTemplateArgs(state)) {
      return true;
    }
    // A lone template parameter comes last, after the form that takes a
    // template argument list behind it.
    *state = copy;
    return ParseTemplateParam(state);
  }
  return false;
}

// <CV-qualifiers> ::= [r] [V] [K], at least one, in that order only
bool ParseCVQualifiers(State *state) {
  int num_cv_qualifiers = 0;
  num_cv_qualifiers += ParseOneCharToken(state, 'r');
  num_cv_qualifiers += ParseOneCharToken(state, 'V');
  num_cv_qualifiers += ParseOneCharToken(state, 'K');
  return num_cv_qualifiers > 0;
}

// <builtin-type> ::= <one-letter code of kBuiltinTypeList>
//                ::= u <source-name>   (vendor type)
static bool ParseBuiltinType(State *state) {
  // Every code, and the vendor prefix 'u', is a lower-case letter.
  if (!IsLower(state->in_pos[0])) {
    return false;
  }
  for (const CodeEntry *p = kBuiltinTypeList; p->code != nullptr; ++p) {
    if (state->in_pos[0] == p->code[0]) {
      MaybeAppend(state, p->text);
      ++state->in_pos;
      return true;
    }
  }
  State copy = *state;
  if (ParseOneCharToken(state, 'u') && ParseSourceName(state)) {
    return true;
  }
  *state = copy;
  return false;
}

// <function-type> ::= F [Y] <bare-function-type> E
static bool ParseFunctionType(State *state) {
  if (state->in_pos[0] != 'F') {
    return false;
  }
  State copy = *state;
  if (ParseOneCharToken(state, 'F') && Optional(ParseOneCharToken(state, 'Y')) &&
      ParseBareFunctionType(state) && ParseOneCharToken(state, 'E')) {
    return true;
  }
  *state = copy;
  return false;
}

// <bare-function-type> ::= <type>+, parsed silently, printed "()"
bool ParseBareFunctionType(State *state) {
  State copy = *state;
  DisableAppend(state);
  if (OneOrMore(ParseType, state)) {
    RestoreAppend(state, copy.emit);
    MaybeAppend(state, "()");
    return true;
  }
  *state = copy;
  return false;
}

// <class-enum-type> ::= <name>
static bool ParseClassEnumType(State *state) { return ParseName(state); }

// <array-type> ::= A <number> _ <type>
//              ::= A [<expression>] _ <type>
static bool ParseArrayType(State *state) {
  if (state->in_pos[0] != 'A') {
    return false;
  }
  State copy = *state;
  if (ParseOneCharToken(state, 'A') && ParseNumber(state, nullptr) &&
      ParseOneCharToken(state, '_') && ParseType(state)) {
    return true;
  }
  *state = copy;
  if (ParseOneCharToken(state, 'A') && Optional(ParseExpression(state)) &&
      ParseOneCharToken(state, '_') && ParseType(state)) {
    return true;
  }
  *state = copy;
  return false;
}

// <pointer-to-member-type> ::= M <class type> <member type>
static bool ParsePointerToMemberType(State *state) {
  if (state->in_pos[0] != 'M') {
    return false;
  }
  State copy = *state;
  if (ParseOneCharToken(state, 'M') && ParseType(state) && ParseType(state)) {
    return true;
  }
  *state = copy;
  return false;
}

// <template-arg> ::= <one of I J> <template-arg>* E   (argument pack)
//                ::= <type> | <expr-primary>
//                ::= X <expression> E
bool ParseTemplateArg(State *state) {
  const char c = state->in_pos[0];
  if (!(c == 'I' || c == 'J' || c == 'X' || CanStartType(c))) {
    return false;
  }
  RuleGuard guard(state);
  if (guard.Exhausted()) {
    return false;
  }
  if (c == 'I' || c == 'J') {
    State copy = *state;
    if ((ParseOneCharToken(state, 'I') || ParseOneCharToken(state, 'J')) &&
        ZeroOrMore(ParseTemplateArg, state) && ParseOneCharToken(state, 'E')) {
      return true;
    }
    *state = copy;
  }
  // Both leave the state as they found it when they fail.
  if (ParseType(state) || ParseExprPrimary(state)) {
    return true;
  }
  if (c == 'X') {
    State copy = *state;
    if (ParseOneCharToken(state, 'X') && ParseExpression(state) && ParseOneCharToken(state, 'E')) {
      return true;
    }
    *state = copy;
  }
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
  State copy = *state;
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
    *state = copy;
    if (ParseOperatorName(state) && ParseExpression(state) && ParseExpression(state)) {
      return true;
    }
    *state = copy;
    if (ParseOperatorName(state) && ParseExpression(state)) {
      return true;
    }
  }
  *state = copy;
  if (ParseTwoCharToken(state, "st") && ParseType(state)) {
    return true;
  }
  *state = copy;
  // A failed template argument list writes nothing, so the form without one
  // goes on from the same point.
  if (ParseTwoCharToken(state, "sr") && ParseType(state) && ParseUnqualifiedName(state)) {
    Optional(ParseTemplateArgs(state));
    return true;
  }
  *state = copy;
  return false;
}

// <expr-primary> ::= L <type> <number> E        (integer literal)
//                ::= L <type> <float number> E  (floating literal)
//                ::= L <mangled-name> E
//                ::= LZ <encoding> E
// A literal prints its type, never its value.
static bool ParseExprPrimary(State *state) {
  if (state->in_pos[0] != 'L') {
    return false;
  }
  State copy = *state;
  // The integer and floating forms share their type; it is parsed once, as
  // a failed number writes nothing.
  if (ParseOneCharToken(state, 'L') && ParseType(state)) {
    const State after_type = *state;
    if (ParseNumber(state, nullptr) && ParseOneCharToken(state, 'E')) {
      return true;
    }
    *state = after_type;
    if (ParseFloatNumber(state) && ParseOneCharToken(state, 'E')) {
      return true;
    }
  }
  *state = copy;
  if (ParseOneCharToken(state, 'L') && ParseMangledName(state) && ParseOneCharToken(state, 'E')) {
    return true;
  }
  *state = copy;
  if (ParseTwoCharToken(state, "LZ") && ParseEncoding(state) && ParseOneCharToken(state, 'E')) {
    return true;
  }
  *state = copy;
  return false;
}

} // namespace talvik
