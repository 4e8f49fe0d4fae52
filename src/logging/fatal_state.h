// The process-wide state of FATAL messages: the lock and the two records
// they are built in, the exit_on_dfatal switch, the crash reason and the copy
// of the first FATAL message that ReprintFatalMessage writes again.
#ifndef TALVIK_LOGGING_FATAL_STATE_H_
#define TALVIK_LOGGING_FATAL_STATE_H_

#include <time.h>

#include "logging/message_data.h"
#include "talvik/logging.h"
#include "utilities/mutex.h"
#include "utilities/utilities.h"

namespace talvik {

// Defined in globals.cc, in the order of their load-time construction.
extern ::trel_internal_namespace_::Mutex fatal_msg_lock;
extern trel_internal_namespace_::CrashReason crash_reason;
extern LogMessage::LogMessageData fatal_msg_data_exclusive;
extern LogMessage::LogMessageData fatal_msg_data_shared;
extern bool fatal_msg_exclusive;
extern bool fatal_msg_shared_in_use;
extern bool exit_on_dfatal;
extern char fatal_message[256];
extern time_t fatal_time;
// Set once fatal_message and fatal_time are complete.
extern bool fatal_message_ready;

} // namespace talvik

#endif // TALVIK_LOGGING_FATAL_STATE_H_
