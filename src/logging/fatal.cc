// The fatal path: the replaceable failure function, LogMessageFatal, the
// exit_on_dfatal switch, the crash reason and the reprint of the first
// FATAL message.

#include <stdlib.h>
#include <string.h>

#include "logging/fatal_state.h"
#include "logging/log_destination.h"
#include "logging/message_data.h"
#include "logging/stderr_output.h"
#include "talvik/logging.h"
#include "talvik/stacktrace.h"
#include "utilities/crash_path.h"

namespace talvik {

void InstallFailureFunction(void (*fail_func)()) { g_logging_fail_func = fail_func; }

void LogMessage::Fail() {
  g_logging_fail_func();
  // A failure function that returns must not let the statement continue.
  abort();
}

LogMessageFatal::LogMessageFatal(const char *file, int line) : LogMessage(file, line, FATAL) {}

LogMessageFatal::LogMessageFatal(const char *file, int line, const CheckOpString &result)
    : LogMessage(file, line, result) {}

LogMessageFatal::~LogMessageFatal() {
  Flush();
  LogMessage::Fail();
}

namespace base {
namespace internal {

bool GetExitOnDFatal() {
  MutexLock l(&log_mutex);
  return exit_on_dfatal;
}

void SetExitOnDFatal(bool value) {
  MutexLock l(&log_mutex);
  // Init reads the switch without the lock, hence the atomic store.
  __atomic_store_n(&exit_on_dfatal, value, __ATOMIC_RELAXED);
}

} // namespace internal
} // namespace base

void LogMessage::RecordCrashReason(trel_internal_namespace_::CrashReason *reason) {
  reason->filename = fatal_msg_data_exclusive.fullname_;
  reason->line_number = fatal_msg_data_exclusive.line_;
  reason->message =
      fatal_msg_data_exclusive.message_text_ + fatal_msg_data_exclusive.num_prefix_chars_;
  reason->depth = GetStackTrace(reason->stack, trel_internal_namespace_::kMaxStackDepth, 4);
}

void ReprintFatalMessage() {
  // Another thread may still be writing the copy; until it is complete there
  // is nothing to reprint.
  if (!__atomic_load_n(&fatal_message_ready, __ATOMIC_ACQUIRE) || fatal_message[0] == '\0')
    return;
  const size_t n = strlen(fatal_message);
  // Before initialisation messages go to standard error only; log files
  // opened now would be named after an unknown program.
  if (!FLAGS_logtostderr || !trel_internal_namespace_::IsTalvikLoggingInitialized())
    WriteToStderr(fatal_message, n);
  if (trel_internal_namespace_::IsTalvikLoggingInitialized())
    LogDestination::LogToAllLogfiles(ERROR, fatal_time, fatal_message, n);
}

} // namespace talvik
