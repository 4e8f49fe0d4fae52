// With TALVIK_NO_SHORT_MACROS the headers define no short statement name,
// and the TALVIK_ forms still work.
#define TALVIK_NO_SHORT_MACROS
#include <talvik/logging.h>
#include <talvik/raw_logging.h>
#include <talvik/vlog_is_on.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#if defined(LOG) || defined(LOG_AT) || defined(LOG_IF) || defined(LOG_EVERY_N) ||                  \
    defined(LOG_IF_EVERY_N) || defined(LOG_FIRST_N) || defined(SYSLOG) || defined(SYSLOG_IF) ||    \
    defined(SYSLOG_EVERY_N) || defined(SYSLOG_IF_EVERY_N) || defined(LOG_TO_SINK) ||               \
    defined(LOG_TO_SINK_BUT_NOT_TO_LOGFILE) || defined(LOG_STRING) || defined(LOG_TO_STRING) ||    \
    defined(PLOG) || defined(PLOG_IF) || defined(PLOG_EVERY_N) || defined(VLOG) ||                 \
    defined(VLOG_IF) || defined(VLOG_EVERY_N) || defined(VLOG_IS_ON)
#error a short logging name is defined despite TALVIK_NO_SHORT_MACROS
#endif
#if defined(CHECK) || defined(CHECK_EQ) || defined(CHECK_NE) || defined(CHECK_LE) ||               \
    defined(CHECK_LT) || defined(CHECK_GE) || defined(CHECK_GT) || defined(CHECK_STREQ) ||         \
    defined(CHECK_STRNE) || defined(CHECK_STRCASEEQ) || defined(CHECK_STRCASENE) ||                \
    defined(CHECK_NOTNULL) || defined(PCHECK) || defined(CHECK_ERR)
#error a short check name is defined despite TALVIK_NO_SHORT_MACROS
#endif
#if defined(DLOG) || defined(DLOG_IF) || defined(DLOG_EVERY_N) || defined(DLOG_IF_EVERY_N) ||      \
    defined(DLOG_FIRST_N) || defined(DVLOG) || defined(DCHECK) || defined(DCHECK_EQ) ||            \
    defined(DCHECK_NE) || defined(DCHECK_LE) || defined(DCHECK_LT) || defined(DCHECK_GE) ||        \
    defined(DCHECK_GT) || defined(DCHECK_NOTNULL) || defined(DCHECK_STREQ) ||                      \
    defined(DCHECK_STRNE) || defined(DCHECK_STRCASEEQ) || defined(DCHECK_STRCASENE)
#error a short debug name is defined despite TALVIK_NO_SHORT_MACROS
#endif
#if defined(RAW_LOG) || defined(RAW_VLOG) || defined(RAW_CHECK) || defined(RAW_DLOG) ||            \
    defined(RAW_DCHECK)
#error a short raw logging name is defined despite TALVIK_NO_SHORT_MACROS
#endif

#include "prefixed_forms.inc"

namespace {
// Checks the prefixed-only mode in two stages. While compiling, the #error blocks stop the build
// if a listed short name is defined once the talvik headers are in. At run time, main starts the
// library, passes a number, a string, a sink and a severity to UsePrefixedForms, then shuts the
// library down. The sink discards what it receives, so it only gives those statements a valid
// target.
class QuietSink : public talvik::LogSink {
public:
  void Send(talvik::LogSeverity, const char *, const char *, int, const struct ::tm *, const char *,
            size_t) override {}
};
} // namespace

int main(int argc, char **argv) {
  talvik::InitTalvikLogging(argv[0]);
  // Declared in main's own scope, so the pointer passed below stays valid until after shutdown.
  QuietSink sink;
  // With no argument n is 1; "5" gives 5, and text that is not a number gives 0, since atoi
  // reports no error.
  const int n = argc > 1 ? atoi(argv[1]) : 1;
  // Each argument has its own fallback: running with just "5" passes 5 and "x".
  UsePrefixedForms(n, argc > 2 ? argv[2] : "x", &sink, talvik::INFO);
  talvik::ShutdownTalvikLogging();
  // Printed only if UsePrefixedForms returned, so a statement that ends the process also
  // suppresses this line.
  printf("prefixed forms ran without short names\n");
  return 0;
}
