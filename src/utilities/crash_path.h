// Small helpers shared by the code that runs while the process is failing:
// the raw log, the stack dumps and the failure signal handler.
#ifndef TALVIK_UTILITIES_CRASH_PATH_H_
#define TALVIK_UTILITIES_CRASH_PATH_H_

namespace talvik {
namespace trel_internal_namespace_ {

// The most frames a crash report or a crash reason records.
constexpr int kMaxStackDepth = 32;

// Drops the result of a write to standard error made on the way down: when
// that write fails there is nowhere left to report it, and the process is
// ending either way. Taking the result keeps warn_unused_result quiet.
inline void IgnoreWriteResult(long result) { static_cast<void>(result); }

// Async-signal-safe: sigaction only, result ignored. Gives `signal_number`
// its default action again, so that raising it ends the process.
void ResetToDefaultAction(int signal_number);

} // namespace trel_internal_namespace_
} // namespace talvik

#endif // TALVIK_UTILITIES_CRASH_PATH_H_
