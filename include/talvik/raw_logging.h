// Raw logging: one line straight to standard error, without locks or heap.
//
//   RAW_LOG(ERROR, "read %d bytes of %s", n, path);
//
// Safe where the normal message path is not: inside the library's own locks,
// before initialisation, in signal handlers. Lines never reach log files.
#ifndef TALVIK_RAW_LOGGING_H_
#define TALVIK_RAW_LOGGING_H_

#include "talvik/export.h"
#include "talvik/log_severity.h"
#include "talvik/vlog_is_on.h"

namespace talvik {

// printf-style; a FATAL line records the crash reason and ends the process.
TALVIK_EXPORT void RawLog__(LogSeverity severity, const char *file, int line, const char *format,
                            ...) __attribute__((__format__(__printf__, 4, 5)));

} // namespace talvik

#define TALVIK_RAW_LOG(severity, ...) TALVIK_RAW_LOG_##severity##_(__VA_ARGS__)
#define TALVIK_RAW_LOG_INFO_(...)                                                                  \
  ::talvik::RawLog__(::talvik::INFO, __FILE__, __LINE__, __VA_ARGS__)
#define TALVIK_RAW_LOG_WARNING_(...)                                                               \
  ::talvik::RawLog__(::talvik::WARNING, __FILE__, __LINE__, __VA_ARGS__)
#define TALVIK_RAW_LOG_ERROR_(...)                                                                 \
  ::talvik::RawLog__(::talvik::ERROR, __FILE__, __LINE__, __VA_ARGS__)
#define TALVIK_RAW_LOG_FATAL_(...)                                                                 \
  ::talvik::RawLog__(::talvik::FATAL, __FILE__, __LINE__, __VA_ARGS__)
#define TALVIK_RAW_LOG_DFATAL_(...)                                                                \
  ::talvik::RawLog__(::talvik::DFATAL_LEVEL, __FILE__, __LINE__, __VA_ARGS__)

#define TALVIK_RAW_VLOG(verboselevel, ...)                                                         \
  do {                                                                                             \
    if (TALVIK_VLOG_IS_ON(verboselevel))                                                           \
      TALVIK_RAW_LOG(INFO, __VA_ARGS__);                                                           \
  } while (0)

// A failed condition writes "Check <condition> failed: <message>" and ends the process.
// The short name passes its own `#condition`, so the text is the source's.
#define TALVIK_RAW_CHECK_TEXT_(condition, text, message)                                           \
  do {                                                                                             \
    if (__builtin_expect(!(condition), 0)) {                                                       \
      TALVIK_RAW_LOG(FATAL, "Check %s failed: %s", text, message);                                 \
    }                                                                                              \
  } while (0)
#define TALVIK_RAW_CHECK(condition, message) TALVIK_RAW_CHECK_TEXT_(condition, #condition, message)

#ifndef NDEBUG
#define TALVIK_RAW_DLOG(severity, ...) TALVIK_RAW_LOG(severity, __VA_ARGS__)
#define TALVIK_RAW_DCHECK(condition, message) TALVIK_RAW_CHECK(condition, message)
#else
#define TALVIK_RAW_DLOG(severity, ...)                                                             \
  while (false)                                                                                    \
  TALVIK_RAW_LOG(severity, __VA_ARGS__)
#define TALVIK_RAW_DCHECK(condition, message)                                                      \
  while (false)                                                                                    \
  TALVIK_RAW_CHECK(condition, message)
#endif

// The short names; TALVIK_NO_SHORT_MACROS leaves them out (see logging.h).
#ifndef TALVIK_NO_SHORT_MACROS
#define RAW_LOG(severity, ...) TALVIK_RAW_LOG(severity, __VA_ARGS__)
#define RAW_VLOG(verboselevel, ...) TALVIK_RAW_VLOG(verboselevel, __VA_ARGS__)
#define RAW_CHECK(condition, message) TALVIK_RAW_CHECK_TEXT_(condition, #condition, message)
#define RAW_DLOG(severity, ...) TALVIK_RAW_DLOG(severity, __VA_ARGS__)
#define RAW_DCHECK(condition, message) TALVIK_RAW_DCHECK(condition, message)
#endif

#endif // TALVIK_RAW_LOGGING_H_
