// The failure signal handler's internals shared with the library's tests.
#ifndef TALVIK_SIGNALHANDLER_H_
#define TALVIK_SIGNALHANDLER_H_

#include "talvik/export.h"

namespace talvik {
namespace trel_internal_namespace_ {

// Async-signal-safe: one sigaction query of SIGABRT.
TALVIK_EXPORT bool IsFailureSignalHandlerInstalled();

} // namespace trel_internal_namespace_
} // namespace talvik

#endif // TALVIK_SIGNALHANDLER_H_
