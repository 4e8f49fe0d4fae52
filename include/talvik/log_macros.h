// The logging statements: LOG, CHECK, VLOG, PLOG, DLOG and their forms.
#ifndef TALVIK_LOG_MACROS_H_
#define TALVIK_LOG_MACROS_H_

#include <string>
#include <vector>

#include "talvik/check.h"
#include "talvik/failure.h"
#include "talvik/internal/statement_support.h"
#include "talvik/log_message.h"
#include "talvik/log_severity.h"
#include "talvik/settings.h"
#include "talvik/vlog_is_on.h"

// ===========================================================================
// Statement macros.
//
// Every statement is defined as TALVIK_<NAME> (TALVIK_LOG, TALVIK_CHECK_EQ,
// ...); the short names (LOG, CHECK_EQ, ...) at the end of this block stand
// for the same statements. Defining TALVIK_NO_SHORT_MACROS before the first
// talvik include leaves the short names undefined, for hosts in which
// another library (a test framework's CHECK, say) uses them. Names ending
// in an underscore are the block's own helpers.

#define TALVIK_LOG_FILE_ __FILE__

// TALVIK_LOG picks one of these by pasting the severity word: LOG(ERROR) becomes
// COMPACT_TALVIK_LOG_ERROR, and a word without its macro does not compile. Each makes a temporary
// message that lives to the end of the full statement, after the last `<<`.
#define COMPACT_TALVIK_LOG_INFO ::talvik::LogMessage(TALVIK_LOG_FILE_, __LINE__)
#define COMPACT_TALVIK_LOG_WARNING                                                                 \
  ::talvik::LogMessage(TALVIK_LOG_FILE_, __LINE__, ::talvik::WARNING)
#define COMPACT_TALVIK_LOG_ERROR ::talvik::LogMessage(TALVIK_LOG_FILE_, __LINE__, ::talvik::ERROR)
// A class of its own instead of a LogMessage at FATAL: this is the message that always ends the
// process.
#define COMPACT_TALVIK_LOG_FATAL ::talvik::LogMessageFatal(TALVIK_LOG_FILE_, __LINE__)
// The message takes DFATAL_LEVEL in a plain LogMessage, while the suppression test in TALVIK_LOG
// reads ::talvik::DFATAL; a change to one has to keep the other in step.
#define COMPACT_TALVIK_LOG_DFATAL                                                                  \
  ::talvik::LogMessage(TALVIK_LOG_FILE_, __LINE__, ::talvik::DFATAL_LEVEL)

// The level is tested before anything is built. `discarded` is evaluated
// in place of the message's own operands, so that they are evaluated once
// either way. A statement whose own arguments change the level is decided by
// the level at its start, and a built one is still dropped by the level at
// its end: it is sent only when both let it through.
#define TALVIK_UNLESS_SUPPRESSED_(severity, discarded, stream_expr)                                \
  (::talvik::log_internal::IsSuppressed(severity)                                                  \
       ? (static_cast<void>(discarded), ::talvik::log_internal::SuppressedStream())                \
       : (stream_expr))

// `severity` serves twice: as a constant for the level test and as a pasted word for the message.
// With FLAGS_minloglevel at 1, LOG(INFO) finds 0 < 1 and yields the suppressed stream, with no
// message built; LOG(FATAL) is built at any level. Both arms are streams, so a following `<<`
// compiles alike.
#define TALVIK_LOG(severity)                                                                       \
  TALVIK_UNLESS_SUPPRESSED_(::talvik::severity, 0, COMPACT_TALVIK_LOG_##severity.log_stream())

// For a severity known at run time (an int, INFO to FATAL), evaluated once.
#define TALVIK_LOG_AT(severity)                                                                    \
  ::talvik::log_internal::LogAtMessage(TALVIK_LOG_FILE_, __LINE__, (severity)).stream()

// `<<` binds tighter than `&`, and `&` tighter than `?:`, so the operands are streamed first and
// LogMessageVoidify then yields void to match the other arm. Being an expression and no `if`, it
// cannot capture a caller's `else`. A false condition skips the level test and the streamed
// operands.
#define TALVIK_LOG_IF(severity, condition)                                                         \
  static_cast<void>(0),                                                                            \
      !(condition) ? (void)0 : ::talvik::LogMessageVoidify() & TALVIK_LOG(severity)

// A per-site counter: each lambda expression is its own type with its own static.
#define TALVIK_SITE_COUNTER_()                                                                     \
  ([]() -> ::talvik::log_internal::SiteCounter & {                                                 \
    static ::talvik::log_internal::SiteCounter talvik_site_counter_{0u};                           \
    return talvik_site_counter_;                                                                   \
  }())

// The occurrence is passed as an int, so numbers above 2147483647 arrive as negative values.
// `send_method` has to name a LogMessage member, and `message_class` has to accept these same five
// arguments.
#define TALVIK_COUNTED_LOG_(message_class, severity, occurrence, send_method)                      \
  TALVIK_UNLESS_SUPPRESSED_(::talvik::severity, 0,                                                 \
                            message_class(TALVIK_LOG_FILE_, __LINE__, ::talvik::severity,          \
                                          static_cast<int>(occurrence),                            \
                                          &::talvik::LogMessage::send_method)                      \
                                .log_stream())

// `for` scopes the occurrence without swallowing a caller's `else`.
#define TALVIK_LOG_WHEN_OCCURRENCE_(occurrence_expr, message_class, severity, send_method)         \
  for (::talvik::log_internal::Occurrence talvik_occurrence_ = (occurrence_expr);                  \
       talvik_occurrence_.pending; talvik_occurrence_.pending = false)                             \
    if (!talvik_occurrence_.wanted) {                                                              \
    } else                                                                                         \
      TALVIK_COUNTED_LOG_(message_class, severity, talvik_occurrence_.number, send_method)

// The counted forms over a given site counter (tests seed one).
#define TALVIK_EVERY_N_AT_(counter, severity, n, message_class, send_method)                       \
  TALVIK_LOG_WHEN_OCCURRENCE_(::talvik::log_internal::EveryNth((counter), (n)), message_class,     \
                              severity, send_method)
// The counter moves only when the condition holds, and `n` is evaluated only then. With n = 2 and
// a condition true on runs 1, 3 and 4, those get numbers 1, 2 and 3, and runs 1 and 4 are logged.
#define TALVIK_IF_EVERY_N_AT_(counter, severity, condition, n, message_class, send_method)         \
  TALVIK_LOG_WHEN_OCCURRENCE_((condition) ? ::talvik::log_internal::EveryNth((counter), (n))       \
                                          : ::talvik::log_internal::NotCounted(),                  \
                              message_class, severity, send_method)
// With n = 3 the numbers 1 to 3 are logged; after that the load sees 3 and the counter stays put.
// Two threads that both load 2 get numbers 3 and 4, and the second is refused by the test against
// n.
#define TALVIK_FIRST_N_AT_(counter, severity, n, message_class, send_method)                       \
  TALVIK_LOG_WHEN_OCCURRENCE_(::talvik::log_internal::FirstN((counter), (n)), message_class,       \
                              severity, send_method)

// The counter steps in the `for` initialiser, before the level is tested, so a suppressed
// occurrence still uses up its number. Each expansion writes its own lambda and thus has its own
// counter, shared by the threads that run the statement.
#define TALVIK_EVERY_N_(severity, n, message_class, send_method)                                   \
  TALVIK_EVERY_N_AT_(TALVIK_SITE_COUNTER_(), severity, n, message_class, send_method)
#define TALVIK_IF_EVERY_N_(severity, condition, n, message_class, send_method)                     \
  TALVIK_IF_EVERY_N_AT_(TALVIK_SITE_COUNTER_(), severity, condition, n, message_class, send_method)
#define TALVIK_FIRST_N_(severity, n, message_class, send_method)                                   \
  TALVIK_FIRST_N_AT_(TALVIK_SITE_COUNTER_(), severity, n, message_class, send_method)

// Occurrences 1, n+1, 2n+1, ... of the site; streaming talvik::COUNTER prints the number.
#define TALVIK_LOG_EVERY_N(severity, n)                                                            \
  TALVIK_EVERY_N_(severity, n, ::talvik::LogMessage, SendToLog)
#define TALVIK_LOG_IF_EVERY_N(severity, condition, n)                                              \
  TALVIK_IF_EVERY_N_(severity, condition, n, ::talvik::LogMessage, SendToLog)
// An `n` of 0 or less logs nothing here, unlike the EVERY_N forms, where it logs each time.
#define TALVIK_LOG_FIRST_N(severity, n)                                                            \
  TALVIK_FIRST_N_(severity, n, ::talvik::LogMessage, SendToLog)

// The level is a constructor argument instead of a pasted macro, so FATAL gives a LogMessage at
// FATAL level and not a LogMessageFatal. The 0 is the occurrence number of an uncounted statement.
#define TALVIK_SYSLOG(severity)                                                                    \
  TALVIK_UNLESS_SUPPRESSED_(::talvik::severity, 0,                                                 \
                            ::talvik::LogMessage(TALVIK_LOG_FILE_, __LINE__, ::talvik::severity,   \
                                                 0, &::talvik::LogMessage::SendToSyslogAndLog)     \
                                .log_stream())
#define TALVIK_SYSLOG_IF(severity, condition)                                                      \
  static_cast<void>(0),                                                                            \
      !(condition) ? (void)0 : ::talvik::LogMessageVoidify() & TALVIK_SYSLOG(severity)
#define TALVIK_SYSLOG_EVERY_N(severity, n)                                                         \
  TALVIK_EVERY_N_(severity, n, ::talvik::LogMessage, SendToSyslogAndLog)
#define TALVIK_SYSLOG_IF_EVERY_N(severity, condition, n)                                           \
  TALVIK_IF_EVERY_N_(severity, condition, n, ::talvik::LogMessage, SendToSyslogAndLog)

// The cast settles which constructor is meant when the argument is a null literal, and turns a
// pointer to a derived sink into its base. As the discarded operand, the sink expression is
// evaluated even when the level suppresses the message.
#define TALVIK_LOG_TO_SINK(sink, severity)                                                         \
  TALVIK_UNLESS_SUPPRESSED_(::talvik::severity, static_cast<::talvik::LogSink *>(sink),            \
                            ::talvik::LogMessage(TALVIK_LOG_FILE_, __LINE__, ::talvik::severity,   \
                                                 static_cast<::talvik::LogSink *>(sink), true)     \
                                .log_stream())
// Differs from the form above in the last constructor argument alone, false in place of true.
#define TALVIK_LOG_TO_SINK_BUT_NOT_TO_LOGFILE(sink, severity)                                      \
  TALVIK_UNLESS_SUPPRESSED_(::talvik::severity, static_cast<::talvik::LogSink *>(sink),            \
                            ::talvik::LogMessage(TALVIK_LOG_FILE_, __LINE__, ::talvik::severity,   \
                                                 static_cast<::talvik::LogSink *>(sink), false)    \
                                .log_stream())
// Appends the message text to *outvec instead of logging it (logs when null).
#define TALVIK_LOG_STRING(severity, outvec)                                                        \
  TALVIK_UNLESS_SUPPRESSED_(::talvik::severity, static_cast<std::vector<std::string> *>(outvec),   \
                            ::talvik::LogMessage(TALVIK_LOG_FILE_, __LINE__, ::talvik::severity,   \
                                                 static_cast<std::vector<std::string> *>(outvec))  \
                                .log_stream())
// Logs the message and also stores its text in *message.
#define TALVIK_LOG_TO_STRING(severity, message)                                                    \
  TALVIK_UNLESS_SUPPRESSED_(::talvik::severity, static_cast<std::string *>(message),               \
                            ::talvik::LogMessage(TALVIK_LOG_FILE_, __LINE__, ::talvik::severity,   \
                                                 static_cast<std::string *>(message))              \
                                .log_stream())

// Errno statements append ": <error text> [<errno>]".
#define TALVIK_PLOG(severity)                                                                      \
  TALVIK_UNLESS_SUPPRESSED_(::talvik::severity, 0,                                                 \
                            ::talvik::ErrnoLogMessage(TALVIK_LOG_FILE_, __LINE__,                  \
                                                      ::talvik::severity, 0,                       \
                                                      &::talvik::LogMessage::SendToLog)            \
                                .log_stream())
// The condition runs before the message is constructed, so in PLOG_IF(ERROR, close(fd) != 0) the
// errno set by close is in place when the message is made.
#define TALVIK_PLOG_IF(severity, condition)                                                        \
  static_cast<void>(0),                                                                            \
      !(condition) ? (void)0 : ::talvik::LogMessageVoidify() & TALVIK_PLOG(severity)
// ErrnoLogMessage fits the `message_class` slot because it takes the same five constructor
// arguments as LogMessage. Counting the occurrence is an atomic add, which leaves errno as it was.
#define TALVIK_PLOG_EVERY_N(severity, n)                                                           \
  TALVIK_EVERY_N_(severity, n, ::talvik::ErrnoLogMessage, SendToLog)

// Verbose statements log at INFO when the module's verbosity reaches `verboselevel`.
#define TALVIK_VLOG(verboselevel) TALVIK_LOG_IF(INFO, TALVIK_VLOG_IS_ON(verboselevel))
// The condition stands first, so `&&` skips the verbosity test when it is false. As an INFO
// statement it is also held back while FLAGS_minloglevel is above INFO, whatever the verbosity.
#define TALVIK_VLOG_IF(verboselevel, condition)                                                    \
  TALVIK_LOG_IF(INFO, (condition) && TALVIK_VLOG_IS_ON(verboselevel))
// Verbosity acts as the condition, so runs with it off are not counted: if it was off from the
// start, the first run after it is switched on is number 1 and is logged.
#define TALVIK_VLOG_EVERY_N(verboselevel, n)                                                       \
  TALVIK_LOG_IF_EVERY_N(INFO, TALVIK_VLOG_IS_ON(verboselevel), n)

// CHECK statements. Operands are evaluated once; the text is built only on
// failure; a failed check never returns, and extra text may be streamed.

// The forms that print their operand's source text take it from their own
// `#`, in the short names as in the long ones: text passed on through another
// macro would show the operand's macros expanded (NULL as __null).
#define TALVIK_CHECK_TEXT_(condition, text)                                                        \
  while (__builtin_expect(!(condition), 0))                                                        \
  ::talvik::LogMessageFatal(TALVIK_LOG_FILE_, __LINE__).log_stream() << "Check failed: " text " "
// For CHECK(n > 0) the adjacent literals join into "Check failed: n > 0 ", and streamed text
// follows the trailing space. The `while` body runs at most once, since its message ends the
// process; an `if` could capture a caller's `else`. FLAGS_minloglevel plays no part here.
#define TALVIK_CHECK(condition) TALVIK_CHECK_TEXT_(condition, #condition)

// Declaring the result in the loop's condition makes it visible to the body, which hands it to the
// message. With n = 2, CHECK_EQ(n, 3) calls Check_EQImpl(2, 3, "n == 3"), gets a text and enters
// the body; a null result ends the loop at once. Temporaries from GetReferenceableValue last
// through the call, long enough for the reference parameters.
#define TALVIK_CHECK_OP_(name, op, val1, val2)                                                     \
  while (::talvik::CheckOpString talvik_check_result_ = ::talvik::Check_##name##Impl(              \
             ::talvik::GetReferenceableValue(val1), ::talvik::GetReferenceableValue(val2),         \
             #val1 " " #op " " #val2))                                                             \
  ::talvik::LogMessageFatal(TALVIK_LOG_FILE_, __LINE__, talvik_check_result_).log_stream()

// The name selects the function that compares; the operator is used for the text alone. The two
// have to be changed together, or the message would show another test than the one that ran.
#define TALVIK_CHECK_EQ(val1, val2) TALVIK_CHECK_OP_(EQ, ==, val1, val2)
#define TALVIK_CHECK_NE(val1, val2) TALVIK_CHECK_OP_(NE, !=, val1, val2)
#define TALVIK_CHECK_LE(val1, val2) TALVIK_CHECK_OP_(LE, <=, val1, val2)
// Operands of mixed signedness follow the language's conversions: with a 32-bit int, CHECK_LT(-1,
// 1u) compares 4294967295 < 1 and fails.
#define TALVIK_CHECK_LT(val1, val2) TALVIK_CHECK_OP_(LT, <, val1, val2)
// With a NaN operand the comparison is false, so CHECK_GE fails, and so does CHECK_LT on the same
// values.
#define TALVIK_CHECK_GE(val1, val2) TALVIK_CHECK_OP_(GE, >=, val1, val2)
#define TALVIK_CHECK_GT(val1, val2) TALVIK_CHECK_OP_(GT, >, val1, val2)

// `func` and `expected` are pasted into the function name and decide the test; `op` goes into the
// text only. The operands pass without GetReferenceableValue, since the functions take `const char
// *` by value.
#define TALVIK_CHECK_STROP_(func, op, expected, s1, s2)                                            \
  while (::talvik::CheckOpString talvik_check_result_ =                                            \
             ::talvik::Check##func##expected##Impl((s1), (s2), #s1 " " #op " " #s2))               \
  ::talvik::LogMessageFatal(TALVIK_LOG_FILE_, __LINE__, talvik_check_result_).log_stream()

// Needed beside CHECK_EQ, which on two `const char *` operands would compare the addresses.
#define TALVIK_CHECK_STREQ(s1, s2) TALVIK_CHECK_STROP_(strcmp, ==, true, s1, s2)
#define TALVIK_CHECK_STRNE(s1, s2) TALVIK_CHECK_STROP_(strcmp, !=, false, s1, s2)
#define TALVIK_CHECK_STRCASEEQ(s1, s2) TALVIK_CHECK_STROP_(strcasecmp, ==, true, s1, s2)
#define TALVIK_CHECK_STRCASENE(s1, s2) TALVIK_CHECK_STROP_(strcasecmp, !=, false, s1, s2)

// Returns its argument, so it can stand in an initialiser.
#define TALVIK_CHECK_NOTNULL_TEXT_(val, text)                                                      \
  ::talvik::CheckNotNull(TALVIK_LOG_FILE_, __LINE__, "'" text "' Must be non NULL", (val))
// An expression, not a loop, so `T *p = CHECK_NOTNULL(q);` yields q itself, and a null q fails
// with "'q' Must be non NULL". A `<<` behind it would apply to the returned value, so no extra
// text can be streamed.
#define TALVIK_CHECK_NOTNULL(val) TALVIK_CHECK_NOTNULL_TEXT_(val, #val)

// The loop's step ends the process after the errno message has been sent,
// so these never return even where a FATAL message alone would not end it.
// The step also assigns the loop variable, which is all clang's
// -Wfor-loop-analysis asks to see.
#define TALVIK_PCHECK_TEXT_(condition, text)                                                       \
  for (bool talvik_pcheck_failed_ = __builtin_expect(!(condition), 0); talvik_pcheck_failed_;      \
       talvik_pcheck_failed_ = (::talvik::LogMessage::Fail(), false))                              \
  TALVIK_PLOG(FATAL) << "Check failed: " text " "
// On failure the body's message is completed and destroyed at its semicolon, and only then does
// the step call Fail. A true condition leaves the variable false, and neither runs.
#define TALVIK_PCHECK(condition) TALVIK_PCHECK_TEXT_(condition, #condition)
// Failure is exactly -1, the usual result of a failed system call; 0 or -2 passes. The text is the
// bare invocation, with no "Check failed: " before it and no space after it, so streamed text
// follows directly.
#define TALVIK_CHECK_ERR_TEXT_(invocation, text)                                                   \
  for (bool talvik_pcheck_failed_ = __builtin_expect((invocation) == -1, 0);                       \
       talvik_pcheck_failed_; talvik_pcheck_failed_ = (::talvik::LogMessage::Fail(), false))       \
  TALVIK_PLOG(FATAL) << text
#define TALVIK_CHECK_ERR(invocation) TALVIK_CHECK_ERR_TEXT_(invocation, #invocation)

// Debug-only forms: compiled away under NDEBUG, yet still type-checked.

#ifndef NDEBUG

#define TALVIK_DLOG(severity) TALVIK_LOG(severity)
// In this branch conditions and operands run as in the full statements. Under NDEBUG the same
// lines evaluate nothing but the operand of DCHECK_NOTNULL, so work the program depends on cannot
// be placed in them: DCHECK_GT(++i, 0) would leave i unchanged.
#define TALVIK_DLOG_IF(severity, condition) TALVIK_LOG_IF(severity, condition)
#define TALVIK_DLOG_EVERY_N(severity, n) TALVIK_LOG_EVERY_N(severity, n)
#define TALVIK_DLOG_IF_EVERY_N(severity, condition, n) TALVIK_LOG_IF_EVERY_N(severity, condition, n)
#define TALVIK_DLOG_FIRST_N(severity, n) TALVIK_LOG_FIRST_N(severity, n)
#define TALVIK_DVLOG(verboselevel) TALVIK_VLOG(verboselevel)
#define TALVIK_DCHECK(condition) TALVIK_CHECK(condition)
#define TALVIK_DCHECK_EQ(val1, val2) TALVIK_CHECK_EQ(val1, val2)
#define TALVIK_DCHECK_NE(val1, val2) TALVIK_CHECK_NE(val1, val2)
#define TALVIK_DCHECK_LE(val1, val2) TALVIK_CHECK_LE(val1, val2)
#define TALVIK_DCHECK_LT(val1, val2) TALVIK_CHECK_LT(val1, val2)
#define TALVIK_DCHECK_GE(val1, val2) TALVIK_CHECK_GE(val1, val2)
#define TALVIK_DCHECK_GT(val1, val2) TALVIK_CHECK_GT(val1, val2)
#define TALVIK_DCHECK_NOTNULL(val) TALVIK_CHECK_NOTNULL(val)
#define TALVIK_DCHECK_STREQ(s1, s2) TALVIK_CHECK_STREQ(s1, s2)
#define TALVIK_DCHECK_STRNE(s1, s2) TALVIK_CHECK_STRNE(s1, s2)
#define TALVIK_DCHECK_STRCASEEQ(s1, s2) TALVIK_CHECK_STRCASEEQ(s1, s2)
#define TALVIK_DCHECK_STRCASENE(s1, s2) TALVIK_CHECK_STRCASENE(s1, s2)

#else // NDEBUG

// The condition is type-checked but, behind `true ||`, never evaluated.
#define TALVIK_DISCARD_LOG_IF_(severity, condition)                                                \
  static_cast<void>(0),                                                                            \
      (true || (condition)) ? (void)0 : ::talvik::LogMessageVoidify() & TALVIK_LOG(severity)

// The whole statement takes the void arm, so no level is tested and streamed operands are not
// evaluated, yet they have to compile. The precedence works as in TALVIK_LOG_IF.
#define TALVIK_DLOG(severity) TALVIK_DISCARD_LOG_IF_(severity, true)
#define TALVIK_DLOG_IF(severity, condition) TALVIK_DISCARD_LOG_IF_(severity, condition)
// No counter is created. `(n) > 0` is there to use and type-check `n`, which keeps a variable that
// serves only as `n` from being reported unused.
#define TALVIK_DLOG_EVERY_N(severity, n) TALVIK_DISCARD_LOG_IF_(severity, (n) > 0)
#define TALVIK_DLOG_IF_EVERY_N(severity, condition, n)                                             \
  TALVIK_DISCARD_LOG_IF_(severity, (condition) && (n) > 0)
#define TALVIK_DLOG_FIRST_N(severity, n) TALVIK_DISCARD_LOG_IF_(severity, (n) > 0)
// The comparison with 0 takes the place of the verbosity test, so no verbosity is looked up.
#define TALVIK_DVLOG(verboselevel) TALVIK_DISCARD_LOG_IF_(INFO, (verboselevel) > 0)
// The outer `while (false)` takes the whole check, with the text streamed after it, as its body.
// Nothing of it runs, but the condition still has to compile, and a variable used there alone
// still counts as used.
#define TALVIK_DCHECK(condition)                                                                   \
  while (false)                                                                                    \
  TALVIK_CHECK(condition)
// The operand types still have to support `==`, as Check_EQImpl is instantiated for them even
// though this statement never calls it.
#define TALVIK_DCHECK_EQ(val1, val2)                                                               \
  while (false)                                                                                    \
  TALVIK_CHECK_EQ(val1, val2)
#define TALVIK_DCHECK_NE(val1, val2)                                                               \
  while (false)                                                                                    \
  TALVIK_CHECK_NE(val1, val2)
#define TALVIK_DCHECK_LE(val1, val2)                                                               \
  while (false)                                                                                    \
  TALVIK_CHECK_LE(val1, val2)
#define TALVIK_DCHECK_LT(val1, val2)                                                               \
  while (false)                                                                                    \
  TALVIK_CHECK_LT(val1, val2)
#define TALVIK_DCHECK_GE(val1, val2)                                                               \
  while (false)                                                                                    \
  TALVIK_CHECK_GE(val1, val2)
#define TALVIK_DCHECK_GT(val1, val2)                                                               \
  while (false)                                                                                    \
  TALVIK_CHECK_GT(val1, val2)
// Evaluates its operand once even here, because the surrounding code uses the value; a null
// pointer is passed on unchecked.
#define TALVIK_DCHECK_NOTNULL(val) (val)
#define TALVIK_DCHECK_STREQ(s1, s2)                                                                \
  while (false)                                                                                    \
  TALVIK_CHECK_STREQ(s1, s2)
#define TALVIK_DCHECK_STRNE(s1, s2)                                                                \
  while (false)                                                                                    \
  TALVIK_CHECK_STRNE(s1, s2)
#define TALVIK_DCHECK_STRCASEEQ(s1, s2)                                                            \
  while (false)                                                                                    \
  TALVIK_CHECK_STRCASEEQ(s1, s2)
#define TALVIK_DCHECK_STRCASENE(s1, s2)                                                            \
  while (false)                                                                                    \
  TALVIK_CHECK_STRCASENE(s1, s2)

#endif // NDEBUG

// The short names.
#ifndef TALVIK_NO_SHORT_MACROS
#define LOG(severity) TALVIK_LOG(severity)
// Takes a run-time value where LOG needs a severity word: LOG_AT(-1) logs as INFO, and a value of
// FATAL or more gets the message that ends the process.
#define LOG_AT(severity) TALVIK_LOG_AT(severity)
#define LOG_IF(severity, condition) TALVIK_LOG_IF(severity, condition)
#define LOG_EVERY_N(severity, n) TALVIK_LOG_EVERY_N(severity, n)
#define LOG_IF_EVERY_N(severity, condition, n) TALVIK_LOG_IF_EVERY_N(severity, condition, n)
#define LOG_FIRST_N(severity, n) TALVIK_LOG_FIRST_N(severity, n)
#define SYSLOG(severity) TALVIK_SYSLOG(severity)
#define SYSLOG_IF(severity, condition) TALVIK_SYSLOG_IF(severity, condition)
#define SYSLOG_EVERY_N(severity, n) TALVIK_SYSLOG_EVERY_N(severity, n)
#define SYSLOG_IF_EVERY_N(severity, condition, n) TALVIK_SYSLOG_IF_EVERY_N(severity, condition, n)
#define LOG_TO_SINK(sink, severity) TALVIK_LOG_TO_SINK(sink, severity)
#define LOG_TO_SINK_BUT_NOT_TO_LOGFILE(sink, severity)                                             \
  TALVIK_LOG_TO_SINK_BUT_NOT_TO_LOGFILE(sink, severity)
#define LOG_STRING(severity, outvec) TALVIK_LOG_STRING(severity, outvec)
#define LOG_TO_STRING(severity, message) TALVIK_LOG_TO_STRING(severity, message)
#define PLOG(severity) TALVIK_PLOG(severity)
#define PLOG_IF(severity, condition) TALVIK_PLOG_IF(severity, condition)
#define PLOG_EVERY_N(severity, n) TALVIK_PLOG_EVERY_N(severity, n)
// The argument is a verbosity number, not a severity: VLOG(2) is an INFO statement conditional on
// verbosity 2.
#define VLOG(verboselevel) TALVIK_VLOG(verboselevel)
#define VLOG_IF(verboselevel, condition) TALVIK_VLOG_IF(verboselevel, condition)
#define VLOG_EVERY_N(verboselevel, n) TALVIK_VLOG_EVERY_N(verboselevel, n)
// Goes to the helper directly: routed through TALVIK_CHECK, the condition would be macro-expanded
// before `#` turned it into text. CHECK_NOTNULL, PCHECK and CHECK_ERR below do the same.
#define CHECK(condition) TALVIK_CHECK_TEXT_(condition, #condition)
#define CHECK_EQ(val1, val2) TALVIK_CHECK_EQ(val1, val2)
#define CHECK_NE(val1, val2) TALVIK_CHECK_NE(val1, val2)
#define CHECK_LE(val1, val2) TALVIK_CHECK_LE(val1, val2)
#define CHECK_LT(val1, val2) TALVIK_CHECK_LT(val1, val2)
#define CHECK_GE(val1, val2) TALVIK_CHECK_GE(val1, val2)
#define CHECK_GT(val1, val2) TALVIK_CHECK_GT(val1, val2)
#define CHECK_STREQ(s1, s2) TALVIK_CHECK_STREQ(s1, s2)
#define CHECK_STRNE(s1, s2) TALVIK_CHECK_STRNE(s1, s2)
#define CHECK_STRCASEEQ(s1, s2) TALVIK_CHECK_STRCASEEQ(s1, s2)
#define CHECK_STRCASENE(s1, s2) TALVIK_CHECK_STRCASENE(s1, s2)
#define CHECK_NOTNULL(val) TALVIK_CHECK_NOTNULL_TEXT_(val, #val)
#define PCHECK(condition) TALVIK_PCHECK_TEXT_(condition, #condition)
#define CHECK_ERR(invocation) TALVIK_CHECK_ERR_TEXT_(invocation, #invocation)
// What this and the DLOG and DCHECK names below do was settled when the header was first included:
// its guard keeps a later change of NDEBUG in the same source file from having an effect.
#define DLOG(severity) TALVIK_DLOG(severity)
#define DLOG_IF(severity, condition) TALVIK_DLOG_IF(severity, condition)
#define DLOG_EVERY_N(severity, n) TALVIK_DLOG_EVERY_N(severity, n)
#define DLOG_IF_EVERY_N(severity, condition, n) TALVIK_DLOG_IF_EVERY_N(severity, condition, n)
#define DLOG_FIRST_N(severity, n) TALVIK_DLOG_FIRST_N(severity, n)
#define DVLOG(verboselevel) TALVIK_DVLOG(verboselevel)
#define DCHECK(condition) TALVIK_DCHECK(condition)
#define DCHECK_EQ(val1, val2) TALVIK_DCHECK_EQ(val1, val2)
#define DCHECK_NE(val1, val2) TALVIK_DCHECK_NE(val1, val2)
#define DCHECK_LE(val1, val2) TALVIK_DCHECK_LE(val1, val2)
#define DCHECK_LT(val1, val2) TALVIK_DCHECK_LT(val1, val2)
#define DCHECK_GE(val1, val2) TALVIK_DCHECK_GE(val1, val2)
#define DCHECK_GT(val1, val2) TALVIK_DCHECK_GT(val1, val2)
// Remains a value under NDEBUG, where the other DCHECK names become statements that do not run.
#define DCHECK_NOTNULL(val) TALVIK_DCHECK_NOTNULL(val)
#define DCHECK_STREQ(s1, s2) TALVIK_DCHECK_STREQ(s1, s2)
#define DCHECK_STRNE(s1, s2) TALVIK_DCHECK_STRNE(s1, s2)
#define DCHECK_STRCASEEQ(s1, s2) TALVIK_DCHECK_STRCASEEQ(s1, s2)
#define DCHECK_STRCASENE(s1, s2) TALVIK_DCHECK_STRCASENE(s1, s2)
#endif // TALVIK_NO_SHORT_MACROS

#endif // TALVIK_LOG_MACROS_H_
