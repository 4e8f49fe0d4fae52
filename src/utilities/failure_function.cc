// The failure function's slot and its default. Kept below the logging unit
// so that raw logging can end the process without calling up into it.

#include "utilities/failure_function.h"

#include <stdlib.h>

#include "talvik/logging.h"
#include "utilities/counted_frame.h"

namespace talvik {

static void logging_fail() { abort(); }

// Constant-initialised: valid before any load-time code runs.
void (*g_logging_fail_func)() = &logging_fail;

namespace trel_internal_namespace_ {

// Counted: the failure function's trace starts in this frame.
TALVIK_COUNTED_FRAME void RunFailureFunction() {
  g_logging_fail_func();
  // A failure function that returns must not let the caller continue.
  abort();
}

} // namespace trel_internal_namespace_
} // namespace talvik
