// The function that ends the process after a FATAL report.
#ifndef TALVIK_UTILITIES_FAILURE_FUNCTION_H_
#define TALVIK_UTILITIES_FAILURE_FUNCTION_H_

namespace talvik {
namespace trel_internal_namespace_ {

// Crash path: runs the installed failure function (talvik::g_logging_fail_func,
// set by InstallFailureFunction) and aborts should it return. Raw logging's
// FATAL end; the message path ends through LogMessage::Fail, which does the
// same in the frame its traces start from.
[[noreturn]] void RunFailureFunction();

} // namespace trel_internal_namespace_
} // namespace talvik

#endif // TALVIK_UTILITIES_FAILURE_FUNCTION_H_
