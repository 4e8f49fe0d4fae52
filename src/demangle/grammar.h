// The grammar rules that the name half (names.cc) and the type half
// (types.cc) of the demangler call across; the two form one recursive
// grammar. Every rule takes the State, returns true and advances past what it
// matched, or returns false having restored what it changed.
#ifndef TALVIK_DEMANGLE_GRAMMAR_H_
#define TALVIK_DEMANGLE_GRAMMAR_H_

#include "demangle/state.h"

namespace talvik {

// The characters that the rules can start with. Every alternative of these
// rules begins by consuming one of them, so on any other character the rule
// fails at once without changing anything, and callers may skip it. One
// table lookup answers for each rule.
enum : unsigned char {
  kStartsUnqualifiedName = 1, // lower case, digit, C, D, L
  kStartsName = 2,            // those, and N, Z, S
  kStartsType = 4,            // those, and V K O P R G U F A M T
  kStartsTemplateArg = 8,     // those, and I J X
};

struct StartTable {
  unsigned char flags[256];
};

constexpr StartTable MakeStartTable() {
  StartTable table = {};
  for (int c = 0; c < 256; ++c) {
    unsigned char f = 0;
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == 'C' || c == 'D' || c == 'L') {
      f |= kStartsUnqualifiedName | kStartsName | kStartsType;
    }
    if (c == 'N' || c == 'Z' || c == 'S') {
      f |= kStartsName | kStartsType;
    }
    if (c == 'I' || c == 'J' || c == 'X') {
      f |= kStartsTemplateArg;
    }
    for (const char *p = "VKOPRGUFAMT"; *p != '\0'; ++p) {
      if (c == *p) {
        f |= kStartsType;
      }
    }
    if ((f & kStartsType) != 0) {
      f |= kStartsTemplateArg;
    }
    table.flags[c] = f;
  }
  return table;
}

constexpr StartTable kStartTable = MakeStartTable();

inline bool CanStart(char c, unsigned char rule) {
  return (kStartTable.flags[static_cast<unsigned char>(c)] & rule) != 0;
}
inline bool CanStartUnqualifiedName(char c) { return CanStart(c, kStartsUnqualifiedName); }
inline bool CanStartName(char c) { return CanStart(c, kStartsName); }
inline bool CanStartType(char c) { return CanStart(c, kStartsType); }
inline bool CanStartTemplateArg(char c) { return CanStart(c, kStartsTemplateArg); }

// names.cc
bool ParseEncoding(State *state);
bool ParseName(State *state);
bool ParseLocalSourceName(State *state);
bool ParseAbiTags(State *state);
bool ParseOperatorName(State *state);
bool ParseCtorDtorName(State *state);
bool ParseTemplateTemplateParam(State *state);

// types.cc
bool ParseTypeAlternatives(State *state);
bool ParseBareFunctionType(State *state);
bool ParseExprPrimary(State *state);
bool ParseArgumentPack(State *state);
bool ParseExpressionArg(State *state);

// The small rules that both halves enter for nearly every name component
// are defined here, inline.

// One-character built-in type codes. The two-character 'D' codes are
// deliberately absent: a name using one fails as a whole.
constexpr CodeEntry kBuiltinTypeList[] = {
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

// For each lower-case letter, the first row of kBuiltinTypeList with that
// code, or -1; it answers the search of the table in one look.
struct BuiltinTypeIndex {
  signed char row[26];
};

constexpr BuiltinTypeIndex MakeBuiltinTypeIndex() {
  BuiltinTypeIndex index = {};
  for (signed char &row : index.row) {
    row = -1;
  }
  for (int i = 0; kBuiltinTypeList[i].code != nullptr; ++i) {
    signed char &row = index.row[kBuiltinTypeList[i].code[0] - 'a'];
    if (row < 0) {
      row = static_cast<signed char>(i);
    }
  }
  return index;
}

constexpr BuiltinTypeIndex kBuiltinTypeIndex = MakeBuiltinTypeIndex();

// <type> ::= <CV-qualifiers> <type>
//        ::= <one of O P R C G> <type>     (&&, *, &, complex, imaginary)
//        ::= Dp <type>                     (pack expansion)
//        ::= D <one of t T> <expression> E (decltype)
//        ::= U <source-name> <type>        (vendor qualifier)
//        ::= <builtin-type> | <function-type> | <class-enum-type>
//        ::= <array-type> | <pointer-to-member-type> | <substitution>
//        ::= <template-template-param> <template-args>
//        ::= <template-param>
// A one-letter built-in type, the commonest type by far, is parsed here,
// inline in the caller; every other type in ParseTypeAlternatives.
TALVIK_DEMANGLE_INLINE bool ParseType(State *state) {
  const char c = state->in_pos[0];
  if (!CanStartType(c)) {
    return false;
  }
  if (IsLower(c)) {
    const int row = kBuiltinTypeIndex.row[c - 'a'];
    if (row >= 0) {
      // Guarded like every other type, so that the bounds count the same.
      RuleGuard guard(state);
      if (guard.Exhausted()) {
        return false;
      }
      MaybeAppendEntryText(state, kBuiltinTypeList[row]);
      ++state->in_pos;
      return true;
    }
  }
  return ParseTypeAlternatives(state);
}

// The one-letter abbreviations after 'S'; each prints "std" and, when the
// text is not empty, "::" and the text.
constexpr CodeEntry kSubstitutionList[] = {
    {"St", ""},        {"Sa", "allocator"}, {"Sb", "basic_string"}, {"Ss", "string"},
    {"Si", "istream"}, {"So", "ostream"},   {"Sd", "iostream"},     {nullptr, nullptr},
};

// <unqualified-name> ::= <operator-name> | <ctor-dtor-name>
//                    ::= <source-name> [<abi-tags>]
//                    ::= <local-source-name> [<abi-tags>]
// Each alternative has its own first characters, so only one is tried.
TALVIK_DEMANGLE_INLINE bool ParseUnqualifiedName(State *state) {
  const char c = state->in_pos[0];
  if (IsDigit(c)) {
    if (!ParseSourceName(state)) {
      return false;
    }
  } else if (c == 'L') {
    if (!ParseLocalSourceName(state)) {
      return false;
    }
  } else if (IsLower(c)) {
    return ParseOperatorName(state);
  } else if (c == 'C' || c == 'D') {
    return ParseCtorDtorName(state);
  } else {
    return false;
  }
  if (state->in_pos[0] == 'B') {
    Optional(ParseAbiTags(state));
  }
  return true;
}

// <substitution> ::= S_ | S <seq-id> _      (back-references, printed "?")
//                ::= S <letter of kSubstitutionList>
TALVIK_DEMANGLE_INLINE bool ParseSubstitution(State *state) {
  if (state->in_pos[0] != 'S') {
    return false;
  }
  const char next = state->in_pos[1];
  if (next == '_') {
    state->in_pos += 2;
    MaybeAppend(state, "?");
    return true;
  }
  // A sequence id starts with a digit or an upper-case letter, which no
  // code of kSubstitutionList has second.
  if (IsDigit(next) || IsUpper(next)) {
    const char *const start = state->in_pos;
    ++state->in_pos;
    if (ParseSeqId(state) && ParseOneCharToken(state, '_')) {
      MaybeAppend(state, "?");
      return true;
    }
    state->in_pos = start;
    return false;
  }
  for (const CodeEntry *p = kSubstitutionList; p->code != nullptr; ++p) {
    if (next == p->code[1]) {
      MaybeAppend(state, "std");
      if (p->text[0] != '\0') {
        MaybeAppend(state, "::");
        MaybeAppendEntryText(state, *p);
      }
      state->in_pos += 2;
      return true;
    }
  }
  return false;
}

// <template-param> ::= T_ | T <number> _   (printed "?")
TALVIK_DEMANGLE_INLINE bool ParseTemplateParam(State *state) {
  if (state->in_pos[0] != 'T') {
    return false;
  }
  if (ParseTwoCharToken(state, "T_")) {
    MaybeAppend(state, "?");
    return true;
  }
  // Nothing but in_pos changes before the '?'.
  const char *const start = state->in_pos;
  if (ParseOneCharToken(state, 'T') && ParseNumber(state, nullptr) &&
      ParseOneCharToken(state, '_')) {
    MaybeAppend(state, "?");
    return true;
  }
  state->in_pos = start;
  return false;
}

// <mangled-name> ::= _Z <encoding>
TALVIK_DEMANGLE_INLINE bool ParseMangledName(State *state) {
  return ParseTwoCharToken(state, "_Z") && ParseEncoding(state);
}

// <template-arg> ::= <one of I J> <template-arg>* E   (argument pack)
//                ::= <type> | <expr-primary>
//                ::= X <expression> E
TALVIK_DEMANGLE_INLINE bool ParseTemplateArg(State *state) {
  const char c = state->in_pos[0];
  if (!CanStartTemplateArg(c)) {
    return false;
  }
  RuleGuard guard(state);
  if (guard.Exhausted()) {
    return false;
  }
  // No type starts with 'I', 'J' or 'X', and a literal starts with 'L'.
  switch (c) {
  case 'I':
  case 'J':
    return ParseArgumentPack(state);
  case 'X':
    return ParseExpressionArg(state);
  case 'L':
    // Both leave the state as they found it when they fail.
    return ParseType(state) || ParseExprPrimary(state);
  default:
    return ParseType(state);
  }
}

// <template-args> ::= I <template-arg>+ E, parsed silently, printed "<>"
TALVIK_DEMANGLE_INLINE bool ParseTemplateArgs(State *state) {
  if (state->in_pos[0] != 'I') {
    return false;
  }
  const SavedState copy = Save(state);
  DisableAppend(state);
  ++state->in_pos;
  // ParseTemplateArg fails at once, changing nothing, on a character that
  // cannot start an argument, so it is not called there.
  bool has_arg = false;
  while (CanStartTemplateArg(state->in_pos[0]) && ParseTemplateArg(state)) {
    has_arg = true;
  }
  if (has_arg && ParseOneCharToken(state, 'E')) {
    RestoreAppend(state, copy.emit);
    MaybeAppend(state, "<>");
    return true;
  }
  Restore(state, copy);
  return false;
}

// <CV-qualifiers> ::= [r] [V] [K], at least one, in that order only
TALVIK_DEMANGLE_INLINE bool ParseCVQualifiers(State *state) {
  int num_cv_qualifiers = 0;
  num_cv_qualifiers += ParseOneCharToken(state, 'r');
  num_cv_qualifiers += ParseOneCharToken(state, 'V');
  num_cv_qualifiers += ParseOneCharToken(state, 'K');
  return num_cv_qualifiers > 0;
}

} // namespace talvik

#endif // TALVIK_DEMANGLE_GRAMMAR_H_
