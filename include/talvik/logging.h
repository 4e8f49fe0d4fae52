// talvik: stream-style application logging.
//
//   LOG(INFO) << "request " << id << " served in " << ms << " ms";
//   CHECK_EQ(queue.size(), 0) << "queue not drained";
//
// Every statement becomes one line: a fixed prefix (severity letter, mmdd,
// hh:mm:ss.uuuuuu, thread id, file:line) and the streamed text. Lines go to
// per-severity log files, standard error, e-mail, the system log and sinks.
// Any thread may log; FATAL statements and failed CHECKs end the process.
#ifndef TALVIK_LOGGING_H_
#define TALVIK_LOGGING_H_

// The one header a host includes; each part below holds one concern.
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <cstddef>
#include <new>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "talvik/export.h"
#include "talvik/log_severity.h"
#include "talvik/vlog_is_on.h"

#include "talvik/check.h"
#include "talvik/failure.h"
#include "talvik/log_control.h"
#include "talvik/log_macros.h"
#include "talvik/log_message.h"
#include "talvik/log_sink.h"
#include "talvik/settings.h"

#endif // TALVIK_LOGGING_H_
