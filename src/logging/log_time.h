// The clock as log files show it: local time, or UTC with FLAGS_log_utc, and
// the boundaries at which FLAGS_log_rotate_period starts a new file.
#ifndef TALVIK_LOGGING_LOG_TIME_H_
#define TALVIK_LOGGING_LOG_TIME_H_

#include <time.h>

namespace talvik {

// `t` broken down in UTC when `utc`, else in local time.
void BrokenDownTime(time_t t, bool utc, struct ::tm *out);

enum class RotatePeriod { kNone, kHourly, kDaily };

// FLAGS_log_rotate_period read; an unknown value is reported once on
// standard error and means no time rotation.
RotatePeriod CurrentRotatePeriod();

// The first second after `t` that begins a new hour or day of the clock the
// files use (local or UTC); 0 for kNone.
time_t NextPeriodStart(time_t t, RotatePeriod period, bool utc);

} // namespace talvik

#endif // TALVIK_LOGGING_LOG_TIME_H_
