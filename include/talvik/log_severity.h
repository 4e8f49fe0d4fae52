// Severities of log messages and their names.
#ifndef TALVIK_LOG_SEVERITY_H_
#define TALVIK_LOG_SEVERITY_H_

#include "talvik/export.h"

namespace talvik {

typedef int LogSeverity;

const int TALVIK_INFO = 0, TALVIK_WARNING = 1, TALVIK_ERROR = 2, TALVIK_FATAL = 3,
          NUM_SEVERITIES = 4;
const int INFO = TALVIK_INFO, WARNING = TALVIK_WARNING, ERROR = TALVIK_ERROR, FATAL = TALVIK_FATAL;

// DFATAL is FATAL in debug builds and ERROR otherwise.
#ifdef NDEBUG
const int DFATAL_LEVEL = ERROR;
#else
const int DFATAL_LEVEL = FATAL;
#endif
const int DFATAL = DFATAL_LEVEL;

// "INFO", "WARNING", "ERROR", "FATAL"; the first letter of each starts a log line.
extern TALVIK_EXPORT const char *const LogSeverityNames[NUM_SEVERITIES];

// No range check: callers pass 0 to 3.
TALVIK_EXPORT const char *GetLogSeverityName(LogSeverity severity);

} // namespace talvik

#endif // TALVIK_LOG_SEVERITY_H_
