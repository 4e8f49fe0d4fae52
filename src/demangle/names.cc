// The name half of the demangler's grammar: encodings, nested, local and
// unscoped names, operators, constructors and destructors, special names,
// substitutions, template parameters and template argument lists.
//
// Each rule that tries alternatives saves the whole State on entry and
// copies it back before each further alternative and before failing.
#include "demangle/grammar.h"
#include "demangle/state.h"

namespace talvik {

// Operator codes and their printed text. The expression rules try three,
// two and then one operand for every row, so no operand count is kept.
static const CodeEntry kOperatorList[] = {
    {"nw", "new"},  {"na", "new[]"}, {"dl", "delete"}, {"da", "delete[]"}, {"ps", "+"},
    {"ng", "-"},    {"ad", "&"},     {"de", "*"},      {"co", "~"},        {"pl", "+"},
    {"mi", "-"},    {"ml", "*"},     {"dv", "/"},      {"rm", "%"},        {"an", "&"},
    {"or", "|"},    {"eo", "^"},     {"aS", "="},      {"pL", "+="},       {"mI", "-="},
    {"mL", "*="},   {"dV", "/="},    {"rM", "%="},     {"aN", "&="},       {"oR", "|="},
    {"eO", "^="},   {"ls", "<<"},    {"rs", ">>"},     {"lS", "<<="},      {"rS", ">>="},
    {"eq", "=="},   {"ne", "!="},    {"lt", "<"},      {"gt", ">"},        {"le", "<="},
    {"ge", ">="},   {"nt", "!"},     {"aa", "&&"},     {"oo", "||"},       {"pp", "++"},
    {"mm", "--"},   {"cm", ","},     {"pm", "->*"},    {"pt", "->"},       {"cl", "()"},
    {"ix", "[]"},   {"qu", "?"},     {"st", "sizeof"}, {"sz", "sizeof"},   {nullptr, nullptr},
};

// The one-letter abbreviations after 'S'; each prints "std" and, when the
// text is not empty, "::" and the text.
static const CodeEntry kSubstitutionList[] = {
    {"St", ""},        {"Sa", "allocator"}, {"Sb", "basic_string"}, {"Ss", "string"},
    {"Si", "istream"}, {"So", "ostream"},   {"Sd", "iostream"},     {nullptr, nullptr},
};

static bool ParseUnscopedName(State* state);
static bool ParseUnscopedTemplateName(State* state);
static bool ParseNestedName(State* state);
static bool ParsePrefix(State* state);
static bool ParseLocalSourceName(State* state);
static bool ParseAbiTags(State* state);
static bool ParseAbiTag(State* state);
static bool ParseCtorDtorName(State* state);
static bool ParseSpecialName(State* state);
static bool ParseCallOffset(State* state);
static bool ParseNVOffset(State* state);
static bool ParseVOffset(State* state);
static bool ParseLocalName(State* state);
static bool ParseDiscriminator(State* state);

// <mangled-name> ::= _Z <encoding>
bool ParseMangledName(State* state) {
  RuleGuard guard(state);
  if (guard.Exhausted()) {
    return false;
  }
  return ParseTwoCharToken(state, "_Z") && ParseEncoding(state);
}

// <encoding> ::= <name> <bare-function-type>   (a function)
//            ::= <name> | <special-name>        (data, or a special name)
bool ParseEncoding(State* state) {
  RuleGuard guard(state);
  if (guard.Exhausted()) {
    return false;
  }
  State copy = *state;
  if (ParseName(state) && ParseBareFunctionType(state)) {
    return true;
  }
  *state = copy;
  if (ParseName(state) || ParseSpecialName(state)) {
    return true;
  }
  *state = copy;
  return false;
}

// <name> ::= <nested-name> | <local-name>
//        ::= <unscoped-template-name> <template-args> | <unscoped-name>
bool ParseName(State* state) {
  RuleGuard guard(state);
  if (guard.Exhausted()) {
    return false;
  }
  if (ParseNestedName(state) || ParseLocalName(state)) {
    return true;
  }
  State copy = *state;
  if (ParseUnscopedTemplateName(state) && ParseTemplateArgs(state)) {
    return true;
  }
  *state = copy;
  if (ParseUnscopedName(state)) {
    return true;
  }
  return false;
}

// <unscoped-name> ::= <unqualified-name> | St <unqualified-name>
static bool ParseUnscopedName(State* state) {
  RuleGuard guard(state);
  if (guard.Exhausted()) {
    return false;
  }
  if (ParseUnqualifiedName(state)) {
    return true;
  }
  State copy = *state;
  if (ParseTwoCharToken(state, "St") && MaybeAppend(state, "std::") &&
      ParseUnqualifiedName(state)) {
    return true;
  }
  *state = copy;
  return false;
}

// <unscoped-template-name> ::= <unscoped-name> | <substitution>
static bool ParseUnscopedTemplateName(State* state) {
  RuleGuard guard(state);
  if (guard.Exhausted()) {
    return false;
  }
  return ParseUnscopedName(state) || ParseSubstitution(state);
}

// <nested-name> ::= N [<CV-qualifiers>] <prefix> E
static bool ParseNestedName(State* state) {
  RuleGuard guard(state);
  if (guard.Exhausted()) {
    return false;
  }
  State copy = *state;
  if (ParseOneCharToken(state, 'N') && EnterNestedName(state) &&
      Optional(ParseCVQualifiers(state)) && ParsePrefix(state) &&
      LeaveNestedName(state, copy.nesting) && ParseOneCharToken(state, 'E')) {
    return true;
  }
  *state = copy;
  return false;
}

// <prefix> ::= <component>* [<template-args> <prefix>]
// <component> ::= <template-param> | <substitution> | <unscoped-name>
// Always matches, possibly nothing; components are joined by "::".
static bool ParsePrefix(State* state) {
  RuleGuard guard(state);
  if (guard.Exhausted()) {
    return false;
  }
  bool has_something = false;
  while (true) {
    MaybeAppendSeparator(state);
    if (ParseTemplateParam(state) || ParseSubstitution(state) || ParseUnscopedName(state)) {
      has_something = true;
      MaybeIncreaseNestLevel(state);
      continue;
    }
    MaybeCancelLastSeparator(state);
    if (has_something && ParseTemplateArgs(state)) {
      return ParsePrefix(state);
    }
    break;
  }
  return true;
}

// <unqualified-name> ::= <operator-name> | <ctor-dtor-name>
//                    ::= <source-name> [<abi-tags>]
//                    ::= <local-source-name> [<abi-tags>]
bool ParseUnqualifiedName(State* state) {
  RuleGuard guard(state);
  if (guard.Exhausted()) {
    return false;
  }
  return ParseOperatorName(state) || ParseCtorDtorName(state) ||
         (ParseSourceName(state) && Optional(ParseAbiTags(state))) ||
         (ParseLocalSourceName(state) && Optional(ParseAbiTags(state)));
}

// <local-source-name> ::= L <source-name> [<discriminator>]
static bool ParseLocalSourceName(State* state) {
  RuleGuard guard(state);
  if (guard.Exhausted()) {
    return false;
  }
  State copy = *state;
  if (ParseOneCharToken(state, 'L') && ParseSourceName(state) &&
      Optional(ParseDiscriminator(state))) {
    return true;
  }
  *state = copy;
  return false;
}

// <abi-tags> ::= <abi-tag>+, parsed silently
static bool ParseAbiTags(State* state) {
  RuleGuard guard(state);
  if (guard.Exhausted()) {
    return false;
  }
  State copy = *state;
  DisableAppend(state);
  if (OneOrMore(ParseAbiTag, state)) {
    RestoreAppend(state, copy.emit);
    return true;
  }
  *state = copy;
  return false;
}

// <abi-tag> ::= B <source-name>
static bool ParseAbiTag(State* state) {
  RuleGuard guard(state);
  if (guard.Exhausted()) {
    return false;
  }
  return ParseOneCharToken(state, 'B') && ParseSourceName(state);
}

// <operator-name> ::= cv <type>                (conversion)
//                 ::= v <digit> <source-name>  (vendor operator)
//                 ::= <two-letter code of kOperatorList>
bool ParseOperatorName(State* state) {
  RuleGuard guard(state);
  if (guard.Exhausted()) {
    return false;
  }
  if (!AtLeastNumCharsRemaining(state->in_pos, 2)) {
    return false;
  }
  State copy = *state;
  if (ParseTwoCharToken(state, "cv") && MaybeAppend(state, "operator ") &&
      EnterNestedName(state) && ParseType(state) && LeaveNestedName(state, copy.nesting)) {
    return true;
  }
  *state = copy;
  if (ParseOneCharToken(state, 'v') && ParseCharClass(state, "0123456789") &&
      ParseSourceName(state)) {
    return true;
  }
  *state = copy;
  if (!(IsLower(state->in_pos[0]) && IsAlpha(state->in_pos[1]))) {
    return false;
  }
  for (const CodeEntry* p = kOperatorList; p->code != nullptr; ++p) {
    if (state->in_pos[0] == p->code[0] && state->in_pos[1] == p->code[1]) {
      MaybeAppend(state, "operator");
      if (IsLower(*p->text)) {
        MaybeAppend(state, " ");
      }
      MaybeAppend(state, p->text);
      state->in_pos += 2;
      return true;
    }
  }
  return false;
}

// <ctor-dtor-name> ::= C1 | C2 | C3 | D0 | D1 | D2
// Prints the last name-like text again, after "~" for a destructor.
static bool ParseCtorDtorName(State* state) {
  RuleGuard guard(state);
  if (guard.Exhausted()) {
    return false;
  }
  // After an overflow, last_name may designate text that never reached the
  // buffer, and copying it could read past the buffer's end; the parse
  // fails in that case anyway, so nothing is copied.
  const bool can_copy = !state->out_overflow;
  State copy = *state;
  if (ParseOneCharToken(state, 'C') && ParseCharClass(state, "123")) {
    if (can_copy) {
      MaybeAppendWithLength(state, copy.last_name, copy.last_name_len);
    }
    return true;
  }
  *state = copy;
  if (ParseOneCharToken(state, 'D') && ParseCharClass(state, "012")) {
    MaybeAppend(state, "~");
    if (can_copy) {
      MaybeAppendWithLength(state, copy.last_name, copy.last_name_len);
    }
    return true;
  }
  *state = copy;
  return false;
}

// <special-name> ::= T <one of VTIS> <type>
//                ::= Tc <call-offset> <call-offset> <encoding>
//                ::= GV <name>
//                ::= T <call-offset> <encoding>
//                ::= TC <type> <number> _ <type>
//                ::= T <one of FJ> <type>
//                ::= GR <name>
//                ::= GA <encoding>
//                ::= T <one of hv> <call-offset> <encoding>
// Only the type, name or encoding is printed, never the kind.
static bool ParseSpecialName(State* state) {
  RuleGuard guard(state);
  if (guard.Exhausted()) {
    return false;
  }
  State copy = *state;
  if (ParseOneCharToken(state, 'T') && ParseCharClass(state, "VTIS") && ParseType(state)) {
    return true;
  }
  *state = copy;
  if (ParseTwoCharToken(state, "Tc") && ParseCallOffset(state) && ParseCallOffset(state) &&
      ParseEncoding(state)) {
    return true;
  }
  *state = copy;
  if (ParseTwoCharToken(state, "GV") && ParseName(state)) {
    return true;
  }
  *state = copy;
  if (ParseOneCharToken(state, 'T') && ParseCallOffset(state) && ParseEncoding(state)) {
    return true;
  }
  *state = copy;
  // A construction vtable prints only the first type.
  if (ParseTwoCharToken(state, "TC") && ParseType(state) && ParseNumber(state, nullptr) &&
      ParseOneCharToken(state, '_') && DisableAppend(state) && ParseType(state)) {
    RestoreAppend(state, copy.emit);
    return true;
  }
  *state = copy;
  if (ParseOneCharToken(state, 'T') && ParseCharClass(state, "FJ") && ParseType(state)) {
    return true;
  }
  *state = copy;
  if (ParseTwoCharToken(state, "GR") && ParseName(state)) {
    return true;
  }
  *state = copy;
  if (ParseTwoCharToken(state, "GA") && ParseEncoding(state)) {
    return true;
  }
  *state = copy;
  if (ParseOneCharToken(state, 'T') && ParseCharClass(state, "hv") && ParseCallOffset(state) &&
      ParseEncoding(state)) {
    return true;
  }
  *state = copy;
  return false;
}

// <call-offset> ::= h <nv-offset> _ | v <v-offset> _
static bool ParseCallOffset(State* state) {
  RuleGuard guard(state);
  if (guard.Exhausted()) {
    return false;
  }
  State copy = *state;
  if (ParseOneCharToken(state, 'h') && ParseNVOffset(state) && ParseOneCharToken(state, '_')) {
    return true;
  }
  *state = copy;
  if (ParseOneCharToken(state, 'v') && ParseVOffset(state) && ParseOneCharToken(state, '_')) {
    return true;
  }
  *state = copy;
  return false;
}

// <nv-offset> ::= <number>
static bool ParseNVOffset(State* state) {
  RuleGuard guard(state);
  if (guard.Exhausted()) {
    return false;
  }
  return ParseNumber(state, nullptr);
}

// <v-offset> ::= <number> _ <number>
static bool ParseVOffset(State* state) {
  RuleGuard guard(state);
  if (guard.Exhausted()) {
    return false;
  }
  State copy = *state;
  if (ParseNumber(state, nullptr) && ParseOneCharToken(state, '_') &&
      ParseNumber(state, nullptr)) {
    return true;
  }
  *state = copy;
  return false;
}

// <local-name> ::= Z <encoding> E <name> [<discriminator>]
//              ::= Z <encoding> Es [<discriminator>]   (a string literal)
static bool ParseLocalName(State* state) {
  RuleGuard guard(state);
  if (guard.Exhausted()) {
    return false;
  }
  State copy = *state;
  if (ParseOneCharToken(state, 'Z') && ParseEncoding(state) && ParseOneCharToken(state, 'E') &&
      MaybeAppend(state, "::") && ParseName(state) && Optional(ParseDiscriminator(state))) {
    return true;
  }
  *state = copy;
  if (ParseOneCharToken(state, 'Z') && ParseEncoding(state) && ParseTwoCharToken(state, "Es") &&
      Optional(ParseDiscriminator(state))) {
    return true;
  }
  *state = copy;
  return false;
}

// <discriminator> ::= _ <number>
static bool ParseDiscriminator(State* state) {
  RuleGuard guard(state);
  if (guard.Exhausted()) {
    return false;
  }
  State copy = *state;
  if (ParseOneCharToken(state, '_') && ParseNumber(state, nullptr)) {
    return true;
  }
  *state = copy;
  return false;
}

// <substitution> ::= S_ | S <seq-id> _      (back-references, printed "?")
//                ::= S <letter of kSubstitutionList>
bool ParseSubstitution(State* state) {
  RuleGuard guard(state);
  if (guard.Exhausted()) {
    return false;
  }
  if (ParseTwoCharToken(state, "S_")) {
    MaybeAppend(state, "?");
    return true;
  }
  State copy = *state;
  if (ParseOneCharToken(state, 'S') && ParseSeqId(state) && ParseOneCharToken(state, '_')) {
    MaybeAppend(state, "?");
    return true;
  }
  *state = copy;
  if (ParseOneCharToken(state, 'S')) {
    for (const CodeEntry* p = kSubstitutionList; p->code != nullptr; ++p) {
      if (state->in_pos[0] == p->code[1]) {
        MaybeAppend(state, "std");
        if (p->text[0] != '\0') {
          MaybeAppend(state, "::");
          MaybeAppend(state, p->text);
        }
        ++state->in_pos;
        return true;
      }
    }
  }
  *state = copy;
  return false;
}

// <template-param> ::= T_ | T <number> _   (printed "?")
bool ParseTemplateParam(State* state) {
  RuleGuard guard(state);
  if (guard.Exhausted()) {
    return false;
  }
  if (ParseTwoCharToken(state, "T_")) {
    MaybeAppend(state, "?");
    return true;
  }
  State copy = *state;
  if (ParseOneCharToken(state, 'T') && ParseNumber(state, nullptr) &&
      ParseOneCharToken(state, '_')) {
    MaybeAppend(state, "?");
    return true;
  }
  *state = copy;
  return false;
}

// <template-template-param> ::= <template-param> | <substitution>
bool ParseTemplateTemplateParam(State* state) {
  RuleGuard guard(state);
  if (guard.Exhausted()) {
    return false;
  }
  return ParseTemplateParam(state) || ParseSubstitution(state);
}

// <template-args> ::= I <template-arg>+ E, parsed silently, printed "<>"
bool ParseTemplateArgs(State* state) {
  RuleGuard guard(state);
  if (guard.Exhausted()) {
    return false;
  }
  State copy = *state;
  DisableAppend(state);
  if (ParseOneCharToken(state, 'I') && OneOrMore(ParseTemplateArg, state) &&
      ParseOneCharToken(state, 'E')) {
    RestoreAppend(state, copy.emit);
    MaybeAppend(state, "<>");
    return true;
  }
  *state = copy;
  return false;
}

}  // namespace talvik
