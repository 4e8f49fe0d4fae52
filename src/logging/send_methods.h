// The message path's short cut into the send methods.
#ifndef TALVIK_LOGGING_SEND_METHODS_H_
#define TALVIK_LOGGING_SEND_METHODS_H_

#include "logging/message_data.h"

namespace talvik {

// Sends a flushed message of the common configuration, log files only
// (initialised, no copy to standard error or e-mail, no sink, below FATAL),
// exactly as SendToLog would; false, having done nothing, for any other
// message or configuration. log_mutex held.
bool SendToLogFilesOnly(LogMessage::LogMessageData *data);

} // namespace talvik

#endif // TALVIK_LOGGING_SEND_METHODS_H_
