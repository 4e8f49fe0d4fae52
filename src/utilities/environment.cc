#include "utilities/environment.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace talvik {
namespace trel_internal_namespace_ {

// glibc decides once, at process start, from the kernel's AT_SECURE flag,
// which covers set-user-id, set-group-id and file-capability programs.
const char *EnvironmentValue(const char *name) { return secure_getenv(name); }

bool BoolFromEnv(const char *name, bool defval) {
  const char *const value = EnvironmentValue(name);
  if (value == nullptr)
    return defval;
  // The set holds the terminating NUL too, so an empty value reads as true.
  return memchr("tTyY1\0", value[0], 6) != nullptr;
}

int IntFromEnv(const char *name, int defval) {
  const char *const value = EnvironmentValue(name);
  if (value == nullptr)
    return defval;
  return static_cast<int>(static_cast<uint32_t>(strtol(value, nullptr, 10)));
}

std::string StringFromEnv(const char *name, const std::string &defval) {
  const char *const value = EnvironmentValue(name);
  return value == nullptr ? defval : std::string(value);
}

} // namespace trel_internal_namespace_
} // namespace talvik
