// Severity names.

#include "talvik/log_severity.h"

namespace talvik {

// Severity names are found by plain indexing, so a severity must be below NUM_SEVERITIES.
const char *const LogSeverityNames[NUM_SEVERITIES] = {"INFO", "WARNING", "ERROR", "FATAL"};

const char *GetLogSeverityName(LogSeverity severity) { return LogSeverityNames[severity]; }

} // namespace talvik
