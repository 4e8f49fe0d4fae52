// The name half of the demangler's grammar: encodings, nested, local and
// unscoped names, operators, constructors and destructors, special names,
// substitutions, template parameters and template argument lists.
//
// Each rule that tries alternatives saves the whole State on entry and
// copies it back before each further alternative and before failing. An
// alternative, or a whole rule, is skipped when the next character cannot
// start it (see grammar.h); that never changes a result.
#include "demangle/grammar.h"
#include "demangle/state.h"

namespace talvik {

// Operator codes and their printed text. The expression rules try three,
// two and then one operand for every row, so no operand count is kept.
static const CodeEntry kOperatorList[] = {
    {"nw", "new"}, {"na", "new[]"}, {"dl", "delete"}, {"da", "delete[]"}, {"ps", "+"},
    {"ng", "-"},   {"ad", "&"},     {"de", "*"},      {"co", "~"},        {"pl", "+"},
    {"mi", "-"},   {"ml", "*"},     {"dv", "/"},      {"rm", "%"},        {"an", "&"},
    {"or", "|"},   {"eo", "^"},     {"aS", "="},      {"pL", "+="},       {"mI", "-="},
    {"mL", "*="},  {"dV", "/="},    {"rM", "%="},     {"aN", "&="},       {"oR", "|="},
    {"eO", "^="},  {"ls", "<<"},    {"rs", ">>"},     {"lS", "<<="},      {"rS", ">>="},
    {"eq", "=="},  {"ne", "!="},    {"lt", "<"},      {"gt", ">"},        {"le", "<="},
    {"ge", ">="},  {"nt", "!"},     {"aa", "&&"},     {"oo", "||"},       {"pp", "++"},
    {"mm", "--"},  {"cm", ","},     {"pm", "->*"},    {"pt", "->"},       {"cl", "()"},
    {"ix", "[]"},  {"qu", "?"},     {"st", "sizeof"}, {"sz", "sizeof"},   {nullptr, nullptr},
};

// The one-letter abbreviations after 'S'; each prints "std" and, when the
// text is not empty, "::" and the text.
static const CodeEntry kSubstitutionList[] = {
    {"St", ""},        {"Sa", "allocator"}, {"Sb", "basic_string"}, {"Ss", "string"},
    {"Si", "istream"}, {"So", "ostream"},   {"Sd", "iostream"},     {nullptr, nullptr},
};

static bool ParseUnscopedName(State *state);
static bool ParseUnscopedTemplateName(State *state);
static bool ParseNestedName(State *state);
static bool ParsePrefix(State *state);
static bool ParseLocalSourceName(State *state);
static bool ParseAbiTags(State *state);
static bool ParseAbiTag(State *state);
static bool ParseCtorDtorName(State *state);
static bool ParseSpecialName(State *state);
static bool ParseCallOffset(State *state);
static bool ParseNVOffset(State *state);
static bool ParseVOffset(State *state);
static bool ParseLocalName(State *state);
static bool ParseDiscriminator(State *state);

// <mangled-name> ::= _Z <encoding>
bool ParseMangledName(State *state) {
  return ParseTwoCharToken(state, "_Z") && ParseEncoding(state);
}

// <encoding> ::= <name> <bare-function-type>   (a function)
//            ::= <name> | <special-name>        (data, or a special name)
bool ParseEncoding(State *state) {
  RuleGuard guard(state);
  if (guard.Exhausted()) {
    return false;
  }
  // The data alternative would parse the same name again from the same
  // state to the same end, and a failed parameter list writes nothing, so
  // the name is parsed once and the parameter list is only tried after it.
  if (ParseName(state)) {
    Optional(ParseBareFunctionType(state));
    return true;
  }
  return ParseSpecialName(state);
}

// <name> ::= <nested-name> | <local-name>
//        ::= <unscoped-template-name> <template-args> | <unscoped-name>
bool ParseName(State *state) {
  const char c = state->in_pos[0];
  if (!CanStartName(c)) {
    return false;
  }
  RuleGuard guard(state);
  if (guard.Exhausted()) {
    return false;
  }
  if ((c == 'N' && ParseNestedName(state)) || (c == 'Z' && ParseLocalName(state))) {
    return true;
  }
  State copy = *state;
  if (ParseUnscopedTemplateName(state)) {
    if (ParseTemplateArgs(state)) {
      return true;
    }
    // Not starting with 'S', the template name was an unscoped name, which
    // the last alternative would parse again to this same point (a failed
    // template argument list writes nothing).
    if (c != 'S') {
      return true;
    }
  }
  *state = copy;
  return ParseUnscopedName(state);
}

// <unscoped-name> ::= <unqualified-name> | St <unqualified-name>
static bool ParseUnscopedName(State *state) {
  const char c = state->in_pos[0];
  if (!(CanStartUnqualifiedName(c) || c == 'S')) {
    return false;
  }
  if (ParseUnqualifiedName(state)) {
    return true;
  }
  if (c == 'S') {
    State copy = *state;
    if (ParseTwoCharToken(state, "St") && MaybeAppend(state, "std::") &&
        ParseUnqualifiedName(state)) {
      return true;
    }
    *state = copy;
  }
  return false;
}

// <unscoped-template-name> ::= <unscoped-name> | <substitution>
static bool ParseUnscopedTemplateName(State *state) {
  return ParseUnscopedName(state) || ParseSubstitution(state);
}

// <nested-name> ::= N [<CV-qualifiers>] <prefix> E
static bool ParseNestedName(State *state) {
  if (state->in_pos[0] != 'N') {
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
static bool ParsePrefix(State *state) {
  RuleGuard guard(state);
  if (guard.Exhausted()) {
    return false;
  }
  bool has_something = false;
  while (true) {
    MaybeAppendSeparator(state);
    const char c = state->in_pos[0];
    if ((c == 'T' && ParseTemplateParam(state)) || (c == 'S' && ParseSubstitution(state)) ||
        ParseUnscopedName(state)) {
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
bool ParseUnqualifiedName(State *state) {
  const char c = state->in_pos[0];
  if (!CanStartUnqualifiedName(c)) {
    return false;
  }
  return (IsLower(c) && ParseOperatorName(state)) ||
         ((c == 'C' || c == 'D') && ParseCtorDtorName(state)) ||
         (IsDigit(c) && ParseSourceName(state) && Optional(ParseAbiTags(state))) ||
         (c == 'L' && ParseLocalSourceName(state) && Optional(ParseAbiTags(state)));
}

// <local-source-name> ::= L <source-name> [<discriminator>]
static bool ParseLocalSourceName(State *state) {
  if (state->in_pos[0] != 'L') {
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
static bool ParseAbiTags(State *state) {
  if (state->in_pos[0] != 'B') {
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
static bool ParseAbiTag(State *state) {
  return ParseOneCharToken(state, 'B') && ParseSourceName(state);
}

// <operator-name> ::= cv <type>                (conversion)
//                 ::= v <digit> <source-name>  (vendor operator)
//                 ::= <two-letter code of kOperatorList>
bool ParseOperatorName(State *state) {
  // Every alternative starts with a lower-case letter.
  if (!AtLeastNumCharsRemaining(state->in_pos, 2) || !IsLower(state->in_pos[0])) {
    return false;
  }
  State copy = *state;
  if (ParseTwoCharToken(state, "cv") && MaybeAppend(state, "operator ") && EnterNestedName(state) &&
      ParseType(state) && LeaveNestedName(state, copy.nesting)) {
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
  for (const CodeEntry *p = kOperatorList; p->code != nullptr; ++p) {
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
static bool ParseCtorDtorName(State *state) {
  State copy = *state;
  if (ParseOneCharToken(state, 'C') && ParseCharClass(state, "123")) {
    MaybeAppendWithLength(state, copy.last_name, copy.last_name_len);
    return true;
  }
  *state = copy;
  if (ParseOneCharToken(state, 'D') && ParseCharClass(state, "012")) {
    MaybeAppend(state, "~");
    MaybeAppendWithLength(state, copy.last_name, copy.last_name_len);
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
static bool ParseSpecialName(State *state) {
  if (state->in_pos[0] != 'T' && state->in_pos[0] != 'G') {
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
static bool ParseCallOffset(State *state) {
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
static bool ParseNVOffset(State *state) { return ParseNumber(state, nullptr); }

// <v-offset> ::= <number> _ <number>
static bool ParseVOffset(State *state) {
  State copy = *state;
  if (ParseNumber(state, nullptr) && ParseOneCharToken(state, '_') && ParseNumber(state, nullptr)) {
    return true;
  }
  *state = copy;
  return false;
}

// <local-name> ::= Z <encoding> E <name> [<discriminator>]
//              ::= Z <encoding> Es [<discriminator>]   (a string literal)
static bool ParseLocalName(State *state) {
  if (state->in_pos[0] != 'Z') {
    return false;
  }
  State copy = *state;
  if (ParseOneCharToken(state, 'Z') && ParseEncoding(state)) {
    const State after_encoding = *state;
    if (ParseOneCharToken(state, 'E') && MaybeAppend(state, "::") && ParseName(state) &&
        Optional(ParseDiscriminator(state))) {
      return true;
    }
    // With the output off the second alternative would parse the same
    // encoding to the same end, so it goes on from there. With the output on
    // it parses it again, which also rewrites the encoding's NUL that the
    // first alternative overwrote.
    if (!after_encoding.emit) {
      *state = after_encoding;
      if (ParseTwoCharToken(state, "Es") && Optional(ParseDiscriminator(state))) {
        return true;
      }
      *state = copy;
      return false;
    }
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
static bool ParseDiscriminator(State *state) {
  if (state->in_pos[0] != '_') {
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
bool ParseSubstitution(State *state) {
  if (state->in_pos[0] != 'S') {
    return false;
  }
  if (ParseTwoCharToken(state, "S_")) {
    MaybeAppend(state, "?");
    return true;
  }
  State copy = *state;
  // A sequence id starts with a digit or an upper-case letter.
  const char next = state->in_pos[1];
  if ((IsDigit(next) || (next >= 'A' && next <= 'Z')) && ParseOneCharToken(state, 'S') &&
      ParseSeqId(state) && ParseOneCharToken(state, '_')) {
    MaybeAppend(state, "?");
    return true;
  }
  *state = copy;
  if (ParseOneCharToken(state, 'S')) {
    for (const CodeEntry *p = kSubstitutionList; p->code != nullptr; ++p) {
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
bool ParseTemplateParam(State *state) {
  if (state->in_pos[0] != 'T') {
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
bool ParseTemplateTemplateParam(State *state) {
  return ParseTemplateParam(state) || ParseSubstitution(state);
}

// <template-args> ::= I <template-arg>+ E, parsed silently, printed "<>"
bool ParseTemplateArgs(State *state) {
  if (state->in_pos[0] != 'I') {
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

} // namespace talvik
