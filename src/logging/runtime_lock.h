// The library's calls into the C and C++ runtimes that take the runtime's
// own process-wide locks. A child forked while another thread holds one of
// those starts with it held by a thread it does not have, and waits for ever
// at its first call that needs it: glibc's localtime_r takes the time-zone
// lock, and libstdc++ fills a new locale's caches under its locale cache
// lock (a thread's first message builds its stream locale). So these calls
// run under runtime_lock, which the fork handlers (fork_safety.cc) take
// too: no fork happens inside one. A host's own calls are beyond its reach.
#ifndef TALVIK_LOGGING_RUNTIME_LOCK_H_
#define TALVIK_LOGGING_RUNTIME_LOCK_H_

#include <time.h>

#include "utilities/mutex.h"

namespace talvik {

// A leaf: held only around such calls, never while taking another lock.
extern ::trel_internal_namespace_::Mutex runtime_lock;

inline void LocalTime(time_t seconds, struct ::tm *out) {
  ::trel_internal_namespace_::MutexLock l(&runtime_lock);
  localtime_r(&seconds, out);
}

} // namespace talvik

#endif // TALVIK_LOGGING_RUNTIME_LOCK_H_
