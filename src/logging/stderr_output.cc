// Standard error output, coloured by severity on terminals that support it.

#include <assert.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "logging/log_destination.h"
#include "logging/message_data.h"
#include "logging/stderr_output.h"
#include "logging/write_all.h"
#include "talvik/logging.h"
#include "utilities/environment.h"

namespace talvik {

enum TrelColor { COLOR_DEFAULT, COLOR_RED, COLOR_GREEN, COLOR_YELLOW };

bool TerminalSupportsColor() {
  const char *const term = trel_internal_namespace_::EnvironmentValue("TERM");
  if (term == nullptr || term[0] == '\0')
    return false;
  static const char *const kColorTerms[] = {
      "xterm",           "xterm-color",      "xterm-256color", "screen-256color", "konsole",
      "konsole-16color", "konsole-256color", "screen",         "linux",           "cygwin"};
  for (const char *candidate : kColorTerms) {
    if (strcmp(term, candidate) == 0)
      return true;
  }
  return false;
}

static TrelColor SeverityToColor(LogSeverity severity) {
  assert(severity >= 0 && severity < NUM_SEVERITIES);
  switch (severity) {
  case WARNING:
    return COLOR_YELLOW;
  case ERROR:
  case FATAL:
    return COLOR_RED;
  default:
    return COLOR_DEFAULT;
  }
}

static const char *GetAnsiColorCode(TrelColor color) {
  switch (color) {
  case COLOR_RED:
    return "1";
  case COLOR_GREEN:
    return "2";
  case COLOR_YELLOW:
    return "3";
  case COLOR_DEFAULT:
    return "";
  }
  return nullptr;
}

// Straight to the descriptor, because stdio gives up on an interrupted or
// short write and drops the rest of the line. Whatever the host left in
// stderr's own buffer goes first, so the order of lines is kept.
void WriteToStderr(const char *message, size_t len) {
  fflush(stderr);
  if (WriteAll(STDERR_FILENO, message, len, nullptr) != 0) {
    // Standard error itself failed: there is nowhere to report it.
  }
}

void ColoredWriteToStderr(LogSeverity severity, const char *message, size_t len) {
  const TrelColor color = LogDestination::terminal_supports_color() && FLAGS_colorlogtostderr
                              ? SeverityToColor(severity)
                              : COLOR_DEFAULT;
  if (color == COLOR_DEFAULT) {
    WriteToStderr(message, len);
    return;
  }
  char start[16];
  snprintf(start, sizeof(start), "\033[0;3%sm", GetAnsiColorCode(color));
  WriteToStderr(start, strlen(start));
  WriteToStderr(message, len);
  WriteToStderr("\033[m", 3);
}

} // namespace talvik
