// Raw logging: one line straight to file descriptor 2, formatted on the stack,
// for the places where the message path must not run (inside its own locks,
// before initialisation, while the process is failing).
#include "talvik/raw_logging.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "talvik/logging.h"
#include "talvik/stacktrace.h"
#include "utilities/counted_frame.h"
#include "utilities/crash_path.h"
#include "utilities/failure_function.h"
#include "utilities/utilities.h"

namespace talvik {

using trel_internal_namespace_::const_basename;
using trel_internal_namespace_::CrashReason;
using trel_internal_namespace_::GetTID;
using trel_internal_namespace_::IgnoreWriteResult;
using trel_internal_namespace_::IsTalvikLoggingInitialized;
using trel_internal_namespace_::RunFailureFunction;
using trel_internal_namespace_::SetCrashReason;
using trel_internal_namespace_::sync_val_compare_and_swap;

namespace {
const int kLogBufSize = 3000;
} // namespace

// The record of the first FATAL raw message; written by one thread only,
// the winner of the compare-and-swap on `crashed`.
static bool crashed = false;
static CrashReason crash_reason;
static char crash_buf[kLogBufSize + 1] = {0};

// Crash-path safe: vsnprintf into the stack, no heap, no locks.
// On false the cursor stays put, so the next append overwrites any cut text.
static bool VADoRawLog(char **buf, int *size, const char *format, va_list ap)
    __attribute__((__format__(__printf__, 3, 0)));
static bool VADoRawLog(char **buf, int *size, const char *format, va_list ap) {
  const int n = vsnprintf(*buf, *size, format, ap);
  if (n < 0 || n >= *size)
    return false;
  *size -= n;
  *buf += n;
  return true;
}

// Crash-path safe: vsnprintf into the stack, no heap, no locks.
static bool DoRawLog(char **buf, int *size, const char *format, ...)
    __attribute__((__format__(__printf__, 3, 4)));
static bool DoRawLog(char **buf, int *size, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  const bool ok = VADoRawLog(buf, size, format, ap);
  va_end(ap);
  return ok;
}

// Crash-path safe: no heap, no locks, no stdio streams; one write(2).
TALVIK_COUNTED_FRAME void RawLog__(LogSeverity severity, const char *file, int line,
                                   const char *format, ...) {
  if (!(FLAGS_logtostderr || severity >= FLAGS_stderrthreshold || FLAGS_alsologtostderr ||
        !IsTalvikLoggingInitialized())) {
    return;
  }

  char buffer[kLogBufSize];
  char *buf = buffer;
  int size = sizeof(buffer);

  // No clock is read: the time fields are fixed zeros.
  DoRawLog(&buf, &size, "%c0000 00:00:00.000000 %5u %s:%d] RAW: ", LogSeverityNames[severity][0],
           static_cast<unsigned int>(GetTID()), const_basename(file), line);

  char *msg_start = buf;
  int msg_size = size;

  va_list ap;
  va_start(ap, format);
  // One byte stays free for the newline: a line written whole always ends
  // with one, and a text that would take that byte counts as too long.
  int text_size = size - 1;
  const bool no_chop = VADoRawLog(&buf, &text_size, format, ap);
  size = text_size + 1;
  va_end(ap);
  static const char kTooLong[] = "RAW_LOG ERROR: The Message was too long!\n";
  if (no_chop) {
    DoRawLog(&buf, &size, "\n");
  } else if (!DoRawLog(&buf, &size, "%s", kTooLong)) {
    // Not even the report fits behind the prefix: it takes the whole line,
    // as a message does when the prefix itself does not fit.
    msg_start = buf = buffer;
    msg_size = size = sizeof(buffer);
    DoRawLog(&buf, &size, "%s", kTooLong);
  }

  // Straight to the kernel: stdio may be locked by the thread that called us,
  // and the library's own stderr writer may be what is failing.
  IgnoreWriteResult(syscall(SYS_write, STDERR_FILENO, buffer, strlen(buffer)));

  if (severity == FATAL) {
    if (!sync_val_compare_and_swap(&crashed, false, true)) {
      crash_reason.filename = file;
      crash_reason.line_number = line;
      memcpy(crash_buf, msg_start, msg_size); // text and newline, no prefix
      crash_reason.message = crash_buf;
      crash_reason.depth = GetStackTrace(
          crash_reason.stack, sizeof(crash_reason.stack) / sizeof(crash_reason.stack[0]), 1);
      SetCrashReason(&crash_reason);
    }
    RunFailureFunction();
  }
}

} // namespace talvik
