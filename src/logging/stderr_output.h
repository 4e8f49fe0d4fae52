// Writing messages to standard error, coloured where the terminal allows.
#ifndef TALVIK_LOGGING_STDERR_OUTPUT_H_
#define TALVIK_LOGGING_STDERR_OUTPUT_H_

#include <stddef.h>

#include "talvik/log_severity.h"

namespace talvik {

void WriteToStderr(const char *message, size_t len);
void ColoredWriteToStderr(LogSeverity severity, const char *message, size_t len);
bool TerminalSupportsColor();

} // namespace talvik

#endif // TALVIK_LOGGING_STDERR_OUTPUT_H_
