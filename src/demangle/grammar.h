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
// fails at once without changing anything, and callers may skip it.
inline bool CanStartUnqualifiedName(char c) {
  return IsLower(c) || IsDigit(c) || c == 'C' || c == 'D' || c == 'L';
}
inline bool CanStartName(char c) {
  return CanStartUnqualifiedName(c) || c == 'N' || c == 'Z' || c == 'S';
}
inline bool CanStartType(char c) {
  if (CanStartName(c)) {
    return true;
  }
  switch (c) {
  case 'V':
  case 'K':
  case 'O':
  case 'P':
  case 'R':
  case 'G':
  case 'U':
  case 'F':
  case 'A':
  case 'M':
  case 'T':
    return true;
  default:
    return false;
  }
}

// names.cc
bool ParseMangledName(State *state);
bool ParseEncoding(State *state);
bool ParseName(State *state);
bool ParseUnqualifiedName(State *state);
bool ParseOperatorName(State *state);
bool ParseSubstitution(State *state);
bool ParseTemplateParam(State *state);
bool ParseTemplateTemplateParam(State *state);
bool ParseTemplateArgs(State *state);

// types.cc
bool ParseType(State *state);
bool ParseCVQualifiers(State *state);
bool ParseBareFunctionType(State *state);
bool ParseTemplateArg(State *state);

} // namespace talvik

#endif // TALVIK_DEMANGLE_GRAMMAR_H_
