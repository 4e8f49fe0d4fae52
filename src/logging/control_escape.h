// Writing a message's control characters as visible escapes, so that its
// text can neither forge a line in a file nor drive a terminal.
#ifndef TALVIK_LOGGING_CONTROL_ESCAPE_H_
#define TALVIK_LOGGING_CONTROL_ESCAPE_H_

#include <stddef.h>

#include "talvik/logging.h"

namespace talvik {

// The message path's step, taken when FLAGS_log_escape_control is set: escapes
// the finished text behind the prefix and updates its length, before the
// final newline is added. Files, standard error, the system log, e-mail,
// sinks and the FATAL copy then all see the same escaped text.
void EscapeMessageText(LogMessage::LogMessageData *data);

// Rewrites text[0, len) in place and returns its new length: "\n", "\t" and
// "\r" for those bytes, "\xHH" for the other bytes below 0x20, for 0x7f and
// for each byte of the UTF-8 C1 controls (C2 80 to C2 9F), and "\\" for a
// backslash, so that the result reads back unambiguously. A final newline is
// kept as it is. A result longer than `capacity` loses its end, never part
// of an escape (and then its final newline). Any thread; no heap, no lock.
size_t EscapeControlCharacters(char *text, size_t len, size_t capacity);

} // namespace talvik

#endif // TALVIK_LOGGING_CONTROL_ESCAPE_H_
