// Reading the environment: the one place where the library looks at its
// variables, and the parses of a setting's initial value.
#ifndef TALVIK_UTILITIES_ENVIRONMENT_H_
#define TALVIK_UTILITIES_ENVIRONMENT_H_

#include <string>

#include "talvik/export.h"

namespace talvik {
namespace trel_internal_namespace_ {

// The value of `name`, or null when it is unset.
// No state of its own, so it may be called from any load-time initialiser.
TALVIK_EXPORT const char *EnvironmentValue(const char *name);

// The typed parses of a setting's initial value; each returns `defval` when
// EnvironmentValue(name) is null.
// True when the first character is one of "tTyY1" or the value is empty.
TALVIK_EXPORT bool BoolFromEnv(const char *name, bool defval);
// strtol base 10 (leading blanks and a sign accepted, stops at the first
// non-digit, no digits give 0), kept to its low 32 bits.
TALVIK_EXPORT int IntFromEnv(const char *name, int defval);
// The value verbatim, also when empty.
TALVIK_EXPORT std::string StringFromEnv(const char *name, const std::string &defval);

} // namespace trel_internal_namespace_
} // namespace talvik

#endif // TALVIK_UTILITIES_ENVIRONMENT_H_
