// Process support shared by the library's units: identity, clock,
// initialisation state and the crash-reason slot. Exported for the library's
// own source files (and its tests); not part of the host interface.
#ifndef TALVIK_UTILITIES_UTILITIES_H_
#define TALVIK_UTILITIES_UTILITIES_H_

#include <stdint.h>
#include <sys/types.h>

#include <string>

#include "talvik/export.h"
#include "utilities/crash_path.h"

// Runs `func` during the static initialisation of the file that defines the object.
class TALVIK_EXPORT TalvikInitializer {
public:
  typedef void (*void_function)();
  TalvikInitializer(const char *name, void_function func);
};

#define REGISTER_MODULE_INITIALIZER(name, body)                                                    \
  namespace {                                                                                      \
  static void talvik_init_module_##name() { body; }                                                \
  TalvikInitializer talvik_initializer_module_##name(#name, talvik_init_module_##name);            \
  }

namespace talvik {
namespace trel_internal_namespace_ {

// The description of the first failure of the process.
struct CrashReason {
  CrashReason() : filename(nullptr), line_number(0), message(nullptr), depth(0) {}

  const char *filename;
  int line_number;
  const char *message;
  void *stack[kMaxStackDepth];
  int depth;
};

// Full-barrier compare-and-swap; returns the value found before.
template <typename T> inline T sync_val_compare_and_swap(T *ptr, T oldval, T newval) {
  T expected = oldval;
  __atomic_compare_exchange_n(ptr, &expected, newval, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return expected;
}

// Initialisation state, set and cleared by InitTalvikLogging and
// ShutdownTalvikLogging, which check the calls' order first.
TALVIK_EXPORT void InitTalvikLoggingUtilities(const char *argv0);
TALVIK_EXPORT void ShutdownTalvikLoggingUtilities();
// Allocation-free and lock-free: safe on the crash path.
TALVIK_EXPORT bool IsTalvikLoggingInitialized();
TALVIK_EXPORT const char *ProgramInvocationShortName();
TALVIK_EXPORT bool is_default_thread();
// Keeps the first reason only (one compare-and-swap); crash-path safe.
TALVIK_EXPORT void SetCrashReason(const CrashReason *r);

// Identity and clock; none takes a lock or allocates.
TALVIK_EXPORT int32_t GetMainThreadPid();
TALVIK_EXPORT bool PidHasChanged();
TALVIK_EXPORT pid_t GetTID();
TALVIK_EXPORT const std::string &MyUserName();
TALVIK_EXPORT const char *const_basename(const char *filepath);
TALVIK_EXPORT int64_t CycleClock_Now();
TALVIK_EXPORT int64_t UsecToCycles(int64_t usec);
TALVIK_EXPORT double WallTime_Now();
// Incremented in every forked child (counted from load on); lets per-thread
// and per-file caches of the thread id and process id notice a fork cheaply.
TALVIK_EXPORT unsigned ForkGeneration();

// Stack traces (src/utilities).
TALVIK_EXPORT void DumpStackTraceToString(std::string *stacktrace);

} // namespace trel_internal_namespace_
} // namespace talvik

#endif // TALVIK_UTILITIES_UTILITIES_H_
