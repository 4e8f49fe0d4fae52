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

#define RAW_LOG(severity, ...) TALVIK_RAW_LOG_##severity(__VA_ARGS__)
#define TALVIK_RAW_LOG_INFO(...) ::talvik::RawLog__(::talvik::INFO, __FILE__, __LINE__, __VA_ARGS__)
#define TALVIK_RAW_LOG_WARNING(...)                                                                \
  ::talvik::RawLog__(::talvik::WARNING, __FILE__, __LINE__, __VA_ARGS__)
#define TALVIK_RAW_LOG_ERROR(...)                                                                  \
  ::talvik::RawLog__(::talvik::ERROR, __FILE__, __LINE__, __VA_ARGS__)
#define TALVIK_RAW_LOG_FATAL(...)                                                                  \
  ::talvik::RawLog__(::talvik::FATAL, __FILE__, __LINE__, __VA_ARGS__)
#define TALVIK_RAW_LOG_DFATAL(...)                                                                 \
  ::talvik::RawLog__(::talvik::DFATAL_LEVEL, __FILE__, __LINE__, __VA_ARGS__)

#define RAW_VLOG(verboselevel, ...)                                                                \
  do {                                                                                             \
    if (VLOG_IS_ON(verboselevel))                                                                  \
      RAW_LOG(INFO, __VA_ARGS__);                                                                  \
  } while (0)

// A failed condition writes "Check <condition> failed: <message>" and ends the process.
#define RAW_CHECK(condition, message)                                                              \
  do {                                                                                             \
    if (__builtin_expect(!(condition), 0)) {                                                       \
      RAW_LOG(FATAL, "Check %s failed: %s", #condition, message);                                  \
    }                                                                                              \
  } while (0)

#ifndef NDEBUG
#define RAW_DLOG(severity, ...) RAW_LOG(severity, __VA_ARGS__)
#define RAW_DCHECK(condition, message) RAW_CHECK(condition, message)
#else
#define RAW_DLOG(severity, ...)                                                                    \
  while (false)                                                                                    \
  RAW_LOG(severity, __VA_ARGS__)
#define RAW_DCHECK(condition, message)                                                             \
  while (false)                                                                                    \
  RAW_CHECK(condition, message)
#endif

#endif // TALVIK_RAW_LOGGING_H_
