// Compiled as C++14 with -Wall -Wextra -pedantic -Werror: the public headers
// and their statement macros must stay usable by C++14 hosts.
#include <talvik/check.h>
#include <talvik/demangle.h>
#include <talvik/failure.h>
#include <talvik/journal_sink.h>
#include <talvik/log_control.h>
#include <talvik/log_macros.h>
#include <talvik/log_message.h>
#include <talvik/log_severity.h>
#include <talvik/log_sink.h>
#include <talvik/logging.h>
#include <talvik/raw_logging.h>
#include <talvik/remote_syslog_sink.h>
#include <talvik/settings.h>
#include <talvik/stacktrace.h>
#include <talvik/symbolize.h>
#include <talvik/vlog_is_on.h>

#include <string>
#include <vector>

// Expands the statement macros once each with plain int, string and sink arguments, so that a
// macro that breaks or warns under the strict flags fails the build. Nothing in the file calls the
// function; its external linkage keeps -Wall's unused-function warning, an error here, from
// firing.
void UseEveryStatementForm(int n, const char *s, talvik::LogSink *sink) {
  std::vector<std::string> saved;
  std::string text;
  LOG(INFO) << n;
  LOG(WARNING) << s;
  LOG(ERROR) << n;
  LOG(DFATAL) << n;
  LOG_IF(INFO, n > 1) << n;
  LOG_EVERY_N(INFO, 10) << talvik::COUNTER;
  LOG_IF_EVERY_N(WARNING, n > 2, 3) << n;
  LOG_FIRST_N(ERROR, 2) << n;
  SYSLOG(INFO) << n;
  SYSLOG_IF(WARNING, n > 0) << n;
  SYSLOG_EVERY_N(ERROR, 5) << n;
  LOG_TO_SINK(sink, INFO) << n;
  LOG_TO_SINK_BUT_NOT_TO_LOGFILE(sink, WARNING) << n;
  LOG_STRING(INFO, &saved) << n;
  LOG_TO_STRING(INFO, &text) << n;
  PLOG(ERROR) << n;
  PLOG_IF(ERROR, n < 0) << n;
  PLOG_EVERY_N(WARNING, 4) << n;
  VLOG(1) << n;
  VLOG_IF(2, n > 0) << n;
  VLOG_EVERY_N(3, 10) << n;
  DLOG(INFO) << n;
  DLOG_IF(INFO, n > 0) << n;
  DLOG_EVERY_N(INFO, 2) << n;
  DVLOG(1) << n;
  CHECK(n > 0) << "n";
  // The comparisons agree on one value: n = 1 passes this one and also 1 != 2, 1 <= 3, 1 < 4, 1 >=
  // 0 and 1 > -1.
  CHECK_EQ(n, 1);
  CHECK_NE(n, 2);
  CHECK_LE(n, 3);
  CHECK_LT(n, 4);
  CHECK_GE(n, 0);
  CHECK_GT(n, -1);
  // Likewise "x" satisfies all four string checks, as it equals "X" once case is ignored.
  CHECK_STREQ(s, "x");
  CHECK_STRNE(s, "y");
  CHECK_STRCASEEQ(s, "X");
  CHECK_STRCASENE(s, "Y");
  // Used as an expression that yields the pointer; the cast to void avoids an unused-variable
  // warning.
  const char *checked = CHECK_NOTNULL(s);
  (void)checked;
  PCHECK(n != 7);
  CHECK_ERR(n);
  DCHECK(n > 0);
  DCHECK_EQ(n, 1);
  DCHECK_STREQ(s, "x");
  RAW_LOG(INFO, "raw %d", n);
  RAW_CHECK(n > 0, "positive");
  RAW_VLOG(1, "raw verbose %d", n);
  RAW_DLOG(WARNING, "raw debug");
  RAW_DCHECK(n > 0, "positive");
  if (VLOG_IS_ON(2))
    LOG(INFO) << "verbose";
}
