// Time of file names, headers and time rotation.

#include "logging/log_time.h"

#include <stdio.h>
#include <time.h>

#include <atomic>
#include <string>

#include "logging/runtime_lock.h"
#include "talvik/logging.h"

namespace talvik {

void BrokenDownTime(time_t t, bool utc, struct ::tm *out) {
  // Both conversions take the C library's time-zone lock (runtime_lock.h).
  ::trel_internal_namespace_::MutexLock l(&runtime_lock);
  if (utc) {
    gmtime_r(&t, out);
  } else {
    localtime_r(&t, out);
  }
}

RotatePeriod CurrentRotatePeriod() {
  const std::string &period = FLAGS_log_rotate_period;
  if (period.empty())
    return RotatePeriod::kNone;
  if (period == "hourly")
    return RotatePeriod::kHourly;
  if (period == "daily")
    return RotatePeriod::kDaily;
  static std::atomic<bool> reported{false};
  if (!reported.exchange(true)) {
    fprintf(stderr,
            "talvik: FLAGS_log_rotate_period '%s' is neither hourly nor daily; "
            "files are not rotated by time\n",
            period.c_str());
  }
  return RotatePeriod::kNone;
}

namespace {

// Division rounding towards minus infinity, for times before 1970 too.
time_t FloorDiv(time_t a, time_t b) {
  const time_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

} // namespace

time_t NextPeriodStart(time_t t, RotatePeriod period, bool utc) {
  if (period == RotatePeriod::kNone)
    return 0;
  if (utc) {
    const time_t length = period == RotatePeriod::kHourly ? 3600 : 86400;
    return (FloorDiv(t, length) + 1) * length;
  }
  struct ::tm tm_time;
  BrokenDownTime(t, false, &tm_time);
  if (period == RotatePeriod::kHourly) {
    // Local hours may start at a half or quarter hour of UTC.
    return t - (tm_time.tm_min * 60 + tm_time.tm_sec) + 3600;
  }
  // The next local midnight, wherever a daylight-saving change puts it.
  tm_time.tm_sec = 0;
  tm_time.tm_min = 0;
  tm_time.tm_hour = 0;
  tm_time.tm_mday += 1;
  tm_time.tm_isdst = -1;
  time_t midnight;
  {
    ::trel_internal_namespace_::MutexLock l(&runtime_lock);
    midnight = mktime(&tm_time);
  }
  return midnight > t ? midnight : t + 86400;
}

} // namespace talvik
