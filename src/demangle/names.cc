// The name half of the demangler's grammar: encodings, nested, local and
// unscoped names, operators, constructors and destructors, special names,
// substitutions, template parameters and template argument lists.
//
// Each rule that tries alternatives saves the part of the State that rules
// change on entry and copies it back before each further alternative and
// before failing. An alternative, or a whole rule, is skipped when the next
// character cannot start it (see grammar.h), and a parse is not repeated
// where it would give the same state and bytes again; that never changes a
// result.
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

TALVIK_DEMANGLE_INLINE static bool ParseUnscopedName(State *state);
TALVIK_DEMANGLE_NOINLINE static bool ParseStdOrSubstitutionName(State *state);
TALVIK_DEMANGLE_INLINE static bool ParseNestedName(State *state);
static bool ParsePrefix(State *state);
static bool ParseAbiTag(State *state);
TALVIK_DEMANGLE_NOINLINE static bool ParseSpecialName(State *state);
TALVIK_DEMANGLE_NOINLINE static bool ParseCallOffset(State *state);
static bool ParseNVOffset(State *state);
static bool ParseVOffset(State *state);
TALVIK_DEMANGLE_NOINLINE static bool ParseLocalName(State *state);
static bool ParseDiscriminator(State *state);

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
  switch (c) {
  case 'N':
    return ParseNestedName(state);
  case 'Z':
    return ParseLocalName(state);
  case 'S':
    if (state->in_pos[1] == 't') {
      return ParseStdOrSubstitutionName(state);
    }
    // Without "St" there is no unscoped name, which would fail at once and
    // change nothing: only a substitution with template arguments matches.
    {
      const SavedState copy = Save(state);
      if (ParseSubstitution(state) && ParseTemplateArgs(state)) {
        return true;
      }
      Restore(state, copy);
      return false;
    }
  default:
    break;
  }
  // <unscoped-template-name> ::= <unscoped-name> | <substitution>. Not
  // starting with 'S', it can only be an unscoped name, and with or without
  // template arguments after it the last alternative would parse that same
  // name again to the same point, as a failed template argument list writes
  // nothing.
  const uint32_t steps = GuardSteps(state);
  if (ParseUnscopedName(state)) {
    Optional(ParseTemplateArgs(state));
    return true;
  }
  // A failed unscoped name leaves the state as it found it. Without a
  // guarded rule inside, parsing it again would repeat the same steps and
  // rewrite the same bytes, so it is only done with one.
  return GuardSteps(state) != steps && ParseUnscopedName(state);
}

// The last two alternatives of <name> on a name starting with "St", where
// the unscoped template name may also be a substitution:
//   <unscoped-template-name> <template-args> | <unscoped-name>
// Out of line, as its saved state would weigh on every ParseName.
TALVIK_DEMANGLE_NOINLINE static bool ParseStdOrSubstitutionName(State *state) {
  const SavedState copy = Save(state);
  const uint32_t steps = GuardSteps(state);
  const bool unscoped = ParseUnscopedName(state);
  // Without a guarded rule inside, the unscoped name depends only on the
  // state and the text before out_pos, so parsing it again from the same
  // state would repeat this result exactly and need not be done.
  const bool repeatable = GuardSteps(state) == steps;
  if (unscoped || ParseSubstitution(state)) {
    if (ParseTemplateArgs(state)) {
      return true;
    }
    // The last alternative would parse the same unscoped name again to this
    // same point, as a failed template argument list writes nothing.
    if (unscoped && repeatable) {
      return true;
    }
  }
  Restore(state, copy);
  return ParseUnscopedName(state);
}

// <unscoped-name> ::= <unqualified-name> | St <unqualified-name>
TALVIK_DEMANGLE_INLINE static bool ParseUnscopedName(State *state) {
  if (state->in_pos[0] != 'S') {
    return ParseUnqualifiedName(state);
  }
  // No unqualified name starts with 'S'.
  if (state->in_pos[1] != 't') {
    return false;
  }
  const SavedState copy = Save(state);
  if (ParseTwoCharToken(state, "St") && MaybeAppend(state, "std::") &&
      ParseUnqualifiedName(state)) {
    return true;
  }
  Restore(state, copy);
  return false;
}

// <nested-name> ::= N [<CV-qualifiers>] <prefix> E
TALVIK_DEMANGLE_INLINE static bool ParseNestedName(State *state) {
  if (state->in_pos[0] != 'N') {
    return false;
  }
  const SavedState copy = Save(state);
  if (ParseOneCharToken(state, 'N') && EnterNestedName(state) &&
      Optional(ParseCVQualifiers(state)) && ParsePrefix(state) &&
      LeaveNestedName(state, copy.nesting) && ParseOneCharToken(state, 'E')) {
    return true;
  }
  Restore(state, copy);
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
    const char c = state->in_pos[0];
    // Fast path for the commonest component, a short <source-name>.
    if (IsDigit(c) && ParseShortSourceName(state, "::", state->nesting >= 1 ? 2 : 0)) {
      has_something = true;
      MaybeIncreaseNestLevel(state);
      continue;
    }
    if (c == 'T' || c == 'S' || CanStartUnqualifiedName(c)) {
      const SeparatorMark mark = MarkSeparator(state);
      MaybeAppendSeparator(state);
      // A component starting with 'T' can only be a template parameter. One
      // starting with 'S' that is no substitution is no unscoped name
      // either: that needs "St", which is always a substitution.
      if (c == 'T'   ? ParseTemplateParam(state)
          : c == 'S' ? ParseSubstitution(state)
                     : ParseUnqualifiedName(state)) {
        has_something = true;
        MaybeIncreaseNestLevel(state);
        continue;
      }
      MaybeCancelLastSeparator(state, mark);
    } else {
      // No component starts here, so the separator would be taken back at
      // once.
      MaybeAppendAndCancelSeparator(state);
    }
    if (has_something && ParseTemplateArgs(state)) {
      return ParsePrefix(state);
    }
    break;
  }
  return true;
}

// <local-source-name> ::= L <source-name> [<discriminator>]
bool ParseLocalSourceName(State *state) {
  if (state->in_pos[0] != 'L') {
    return false;
  }
  const SavedState copy = Save(state);
  if (ParseOneCharToken(state, 'L') && ParseSourceName(state) &&
      Optional(ParseDiscriminator(state))) {
    return true;
  }
  Restore(state, copy);
  return false;
}

// <abi-tags> ::= <abi-tag>+, parsed silently
bool ParseAbiTags(State *state) {
  if (state->in_pos[0] != 'B') {
    return false;
  }
  const SavedState copy = Save(state);
  DisableAppend(state);
  if (OneOrMore(ParseAbiTag, state)) {
    RestoreAppend(state, copy.emit);
    return true;
  }
  Restore(state, copy);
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
  if (!AtLeastNumCharsRemaining(state, 2) || !IsLower(state->in_pos[0])) {
    return false;
  }
  const SavedState copy = Save(state);
  if (ParseTwoCharToken(state, "cv") && MaybeAppend(state, "operator ") && EnterNestedName(state) &&
      ParseType(state) && LeaveNestedName(state, copy.nesting)) {
    return true;
  }
  Restore(state, copy);
  if (ParseOneCharToken(state, 'v') && ParseCharClass(state, "0123456789") &&
      ParseSourceName(state)) {
    return true;
  }
  Restore(state, copy);
  if (!(IsLower(state->in_pos[0]) && IsAlpha(state->in_pos[1]))) {
    return false;
  }
  for (const CodeEntry *p = kOperatorList; p->code != nullptr; ++p) {
    if (state->in_pos[0] == p->code[0] && state->in_pos[1] == p->code[1]) {
      MaybeAppend(state, "operator");
      if (IsLower(*p->text)) {
        MaybeAppend(state, " ");
      }
      MaybeAppendEntryText(state, *p);
      state->in_pos += 2;
      return true;
    }
  }
  return false;
}

// <ctor-dtor-name> ::= C1 | C2 | C3 | D0 | D1 | D2
// Prints the last name-like text again, after "~" for a destructor. Once a
// character has not fitted nothing more is stored, and the last name may
// lie beyond the buffer's end (a buffer of size 0): it is not read then.
bool ParseCtorDtorName(State *state) {
  // Both forms are two characters, looked at before anything changes, so
  // nothing needs saving but the last name, which the "~" leaves as it is.
  const char kind = state->in_pos[0];
  if (kind != 'C' && kind != 'D') {
    return false;
  }
  const char number = state->in_pos[1];
  const bool destructor = kind == 'D';
  if (!(destructor ? number >= '0' && number <= '2' : number >= '1' && number <= '3')) {
    return false;
  }
  const char *const last_name = state->last_name;
  const int last_name_len = state->last_name_len;
  state->in_pos += 2;
  if (destructor) {
    MaybeAppend(state, "~");
  }
  if (!state->out_overflow) {
    MaybeAppendWithLength(state, last_name, last_name_len);
  }
  return true;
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
  const SavedState copy = Save(state);
  if (ParseOneCharToken(state, 'T') && ParseCharClass(state, "VTIS") && ParseType(state)) {
    return true;
  }
  Restore(state, copy);
  if (ParseTwoCharToken(state, "Tc") && ParseCallOffset(state) && ParseCallOffset(state) &&
      ParseEncoding(state)) {
    return true;
  }
  Restore(state, copy);
  if (ParseTwoCharToken(state, "GV") && ParseName(state)) {
    return true;
  }
  Restore(state, copy);
  if (ParseOneCharToken(state, 'T') && ParseCallOffset(state) && ParseEncoding(state)) {
    return true;
  }
  Restore(state, copy);
  // A construction vtable prints only the first type.
  if (ParseTwoCharToken(state, "TC") && ParseType(state) && ParseNumber(state, nullptr) &&
      ParseOneCharToken(state, '_') && DisableAppend(state) && ParseType(state)) {
    RestoreAppend(state, copy.emit);
    return true;
  }
  Restore(state, copy);
  if (ParseOneCharToken(state, 'T') && ParseCharClass(state, "FJ") && ParseType(state)) {
    return true;
  }
  Restore(state, copy);
  if (ParseTwoCharToken(state, "GR") && ParseName(state)) {
    return true;
  }
  Restore(state, copy);
  if (ParseTwoCharToken(state, "GA") && ParseEncoding(state)) {
    return true;
  }
  Restore(state, copy);
  if (ParseOneCharToken(state, 'T') && ParseCharClass(state, "hv") && ParseCallOffset(state) &&
      ParseEncoding(state)) {
    return true;
  }
  Restore(state, copy);
  return false;
}

// <call-offset> ::= h <nv-offset> _ | v <v-offset> _
static bool ParseCallOffset(State *state) {
  const SavedState copy = Save(state);
  if (ParseOneCharToken(state, 'h') && ParseNVOffset(state) && ParseOneCharToken(state, '_')) {
    return true;
  }
  Restore(state, copy);
  if (ParseOneCharToken(state, 'v') && ParseVOffset(state) && ParseOneCharToken(state, '_')) {
    return true;
  }
  Restore(state, copy);
  return false;
}

// <nv-offset> ::= <number>
static bool ParseNVOffset(State *state) { return ParseNumber(state, nullptr); }

// <v-offset> ::= <number> _ <number>
static bool ParseVOffset(State *state) {
  const SavedState copy = Save(state);
  if (ParseNumber(state, nullptr) && ParseOneCharToken(state, '_') && ParseNumber(state, nullptr)) {
    return true;
  }
  Restore(state, copy);
  return false;
}

// <local-name> ::= Z <encoding> E <name> [<discriminator>]
//              ::= Z <encoding> Es [<discriminator>]   (a string literal)
static bool ParseLocalName(State *state) {
  if (state->in_pos[0] != 'Z') {
    return false;
  }
  const SavedState copy = Save(state);
  if (ParseOneCharToken(state, 'Z') && ParseEncoding(state)) {
    const SavedState after_encoding = Save(state);
    if (ParseOneCharToken(state, 'E') && MaybeAppend(state, "::") && ParseName(state) &&
        Optional(ParseDiscriminator(state))) {
      return true;
    }
    // With the output off the second alternative would parse the same
    // encoding to the same end, so it goes on from there. With the output on
    // it parses it again, which also rewrites the encoding's NUL that the
    // first alternative overwrote.
    if (!after_encoding.emit) {
      Restore(state, after_encoding);
      if (ParseTwoCharToken(state, "Es") && Optional(ParseDiscriminator(state))) {
        return true;
      }
      Restore(state, copy);
      return false;
    }
  }
  Restore(state, copy);
  if (ParseOneCharToken(state, 'Z') && ParseEncoding(state) && ParseTwoCharToken(state, "Es") &&
      Optional(ParseDiscriminator(state))) {
    return true;
  }
  Restore(state, copy);
  return false;
}

// <discriminator> ::= _ <number>
static bool ParseDiscriminator(State *state) {
  if (state->in_pos[0] != '_') {
    return false;
  }
  const SavedState copy = Save(state);
  if (ParseOneCharToken(state, '_') && ParseNumber(state, nullptr)) {
    return true;
  }
  Restore(state, copy);
  return false;
}

// <template-template-param> ::= <template-param> | <substitution>
bool ParseTemplateTemplateParam(State *state) {
  return ParseTemplateParam(state) || ParseSubstitution(state);
}

} // namespace talvik
