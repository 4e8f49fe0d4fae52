// Reading the environment: the one place where the library looks at its
// variables, and where the rule for privileged processes lives.
#ifndef TALVIK_UTILITIES_ENVIRONMENT_H_
#define TALVIK_UTILITIES_ENVIRONMENT_H_

#include <string>

#include "talvik/export.h"

namespace talvik {
namespace trel_internal_namespace_ {

// The value of `name`, or null when it is unset or when the process runs with
// elevated privileges (set-user-id, set-group-id or file capabilities): the
// invoker of such a program must not choose where and how it writes.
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
