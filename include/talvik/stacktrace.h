// Capture of the calling thread's stack.
#ifndef TALVIK_STACKTRACE_H_
#define TALVIK_STACKTRACE_H_

#include "talvik/export.h"

namespace talvik {

// Stores up to `max_depth` return addresses of the calling thread in
// `result`, leaving out the `skip_count` innermost frames below the caller,
// and returns how many it stored. Allocates nothing and takes no lock, so it
// may run inside a signal handler.
TALVIK_EXPORT int GetStackTrace(void **result, int max_depth, int skip_count);

} // namespace talvik

#endif // TALVIK_STACKTRACE_H_
