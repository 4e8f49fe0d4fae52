// Internals of per-module verbose logging: the pattern match of
// FLAGS_vmodule (shared with the tests) and the fork support of its lock.
#ifndef TALVIK_VMODULE_H_
#define TALVIK_VMODULE_H_

#include <stddef.h>

#include "talvik/export.h"
#include "talvik/vlog_is_on.h"

namespace talvik {
namespace trel_internal_namespace_ {

// Wildcard match of `str` against `pattern`: '*' is any run of characters,
// '?' any one character; no classes, no escapes, no case folding. Neither
// argument needs a terminating NUL.
TALVIK_EXPORT bool SafeFNMatch_(const char *pattern, size_t patt_len, const char *str,
                                size_t str_len);

// fork() support for vmodule_lock, called by src/logging/fork_safety.cc
// with log_mutex held: taken before the fork, released in the parent,
// made anew in the child.
void LockVModuleBeforeFork();
void UnlockVModuleInParent();
void RenewVModuleInChild();

} // namespace trel_internal_namespace_
} // namespace talvik

#endif // TALVIK_VMODULE_H_
