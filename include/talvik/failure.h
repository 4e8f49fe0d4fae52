// How the process ends: the failure function, the reprint of the first FATAL
// message, the failure signal handler, whether DFATAL ends it, and the errno
// texts of the error reports.
#ifndef TALVIK_FAILURE_H_
#define TALVIK_FAILURE_H_

#include <stddef.h>

#include <string>

#include "talvik/export.h"

namespace talvik {

// Called at the end of every fatal path; by default it aborts.
extern TALVIK_EXPORT void (*g_logging_fail_func)();
TALVIK_EXPORT void InstallFailureFunction(void (*fail_func)());
// Writes the start of the first FATAL message again (stderr and logs).
TALVIK_EXPORT void ReprintFatalMessage();

// Reports crashing signals (time, signal, stack) and re-raises them:
// SIGSEGV, SIGILL, SIGFPE, SIGABRT, SIGBUS and SIGTERM, replacing whatever
// handler the program had for them.
TALVIK_EXPORT void InstallFailureSignalHandler();

// What the overload below does with a signal whose action the host has set
// already (its own handler, or SIG_IGN).
enum class ExistingSignalHandlers {
  kReplace, // install the failure handler anyway
  kKeep,    // leave that signal alone
};

// Installs the failure handler for the `num_signals` signals at `signals`
// only, and returns for how many it did. Any signal number the system lets a
// program catch may be given; an invalid one (0, SIGKILL, SIGSTOP, beyond
// the system's range), a negative count or a null array with a positive
// count ends the process with a FATAL message.
TALVIK_EXPORT int
InstallFailureSignalHandler(const int *signals, int num_signals,
                            ExistingSignalHandlers existing = ExistingSignalHandlers::kReplace);
// The same for an array or a braced list: InstallFailureSignalHandler({SIGSEGV, SIGABRT}).
template <size_t N>
inline int
InstallFailureSignalHandler(const int (&signals)[N],
                            ExistingSignalHandlers existing = ExistingSignalHandlers::kReplace) {
  return InstallFailureSignalHandler(signals, static_cast<int>(N), existing);
}
// Replaces the writer of the signal report; it runs inside the signal handler.
TALVIK_EXPORT void InstallFailureWriter(void (*writer)(const char *data, int size));

// Errno texts.
TALVIK_EXPORT std::string StrError(int err);
// POSIX contract whatever strerror_r form the C library has: 0 and a
// terminated text, or -1 with an empty buffer.
TALVIK_EXPORT int posix_strerror_r(int err, char *buf, size_t len);

namespace base {
// Whether a DFATAL message ends the process in a debug build (default true).
namespace internal {
TALVIK_EXPORT bool GetExitOnDFatal();
TALVIK_EXPORT void SetExitOnDFatal(bool value);
} // namespace internal
} // namespace base

} // namespace talvik

#endif // TALVIK_FAILURE_H_
