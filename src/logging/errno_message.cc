// Errno messages and thread-safe error texts.

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "talvik/logging.h"

namespace talvik {

namespace {

// The C library supplies either the POSIX strerror_r (int result) or the
// GNU one (char* result); overloading on the result picks the right
// interpretation at compile time, where a count of error numbers is not
// available to tell them apart at run time.
[[maybe_unused]] int FinishStrerror(int result, char *buf, size_t) {
  if (result == 0)
    return 0;
  buf[0] = '\0';
  return -1;
}

[[maybe_unused]] int FinishStrerror(char *result, char *buf, size_t len) {
  if (result == nullptr || result == buf)
    return 0;
  buf[0] = '\0';
  strncat(buf, result, len - 1);
  return 0;
}

} // namespace

int posix_strerror_r(int err, char *buf, size_t len) {
  if (buf == nullptr || len == 0) {
    errno = EINVAL;
    return -1;
  }
  buf[0] = '\0';
  const int old_errno = errno;
  errno = 0;
  auto result = strerror_r(err, buf, len);
  if (errno != 0) {
    buf[0] = '\0';
    return -1;
  }
  errno = old_errno;
  // Terminated even where the platform cut the text without a NUL.
  buf[len - 1] = '\0';
  return FinishStrerror(result, buf, len);
}

std::string StrError(int err) {
  char buf[100];
  const int rc = posix_strerror_r(err, buf, sizeof(buf));
  if (rc < 0 || buf[0] == '\0')
    snprintf(buf, sizeof(buf), "Error number %d", err);
  return buf;
}

ErrnoLogMessage::ErrnoLogMessage(const char *file, int line, LogSeverity severity, int ctr,
                                 SendMethod send_method)
    : LogMessage(file, line, severity, ctr, send_method) {}

ErrnoLogMessage::~ErrnoLogMessage() {
  stream() << ": " << StrError(preserved_errno()) << " [" << preserved_errno() << "]";
}

} // namespace talvik
