// The library's conversions to local time. glibc's localtime_r holds a
// process-wide time-zone lock while it works, and a child forked at that
// moment starts with that lock held by a thread it does not have: its first
// conversion (its first message, or the new file its first write opens)
// waits for ever. So every conversion of the library runs under
// localtime_lock, which the fork handlers (fork_safety.cc) take too: no fork
// happens inside one. A host's own localtime calls are beyond its reach.
#ifndef TALVIK_LOGGING_LOCAL_TIME_H_
#define TALVIK_LOGGING_LOCAL_TIME_H_

#include <time.h>

#include "utilities/mutex.h"

namespace talvik {

// Held only around localtime_r, never while taking another lock.
extern ::trel_internal_namespace_::Mutex localtime_lock;

inline void LocalTime(time_t seconds, struct ::tm *out) {
  ::trel_internal_namespace_::MutexLock l(&localtime_lock);
  localtime_r(&seconds, out);
}

} // namespace talvik

#endif // TALVIK_LOGGING_LOCAL_TIME_H_
