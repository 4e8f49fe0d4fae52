// The load-time objects of the logging unit, in the order of their
// construction: the settings, log_mutex, the registry's strings and sink
// lock, the terminal colour judgement, then the fatal lock and records and
// the local-time lock.
// Keep them in this one file: their order is part of the interface.

#include <string>
#include <type_traits>

#include "logging/fatal_state.h"
#include "logging/log_destination.h"
#include "logging/message_data.h"
#include "logging/runtime_lock.h"
#include "logging/stderr_output.h"
#include "talvik/logging.h"
#include "utilities/environment.h"
#include "utilities/never_destroyed.h"

namespace {

using talvik::trel_internal_namespace_::BoolFromEnv;
using talvik::trel_internal_namespace_::EnvironmentValue;
using talvik::trel_internal_namespace_::IntFromEnv;
using talvik::trel_internal_namespace_::StringFromEnv;

// Supplies the fallback for TREL_log_dir: TALVIK_LOG_DIR first, then TEST_TMPDIR, then the empty
// string. A variable set to nothing counts as unset, so TALVIK_LOG_DIR="" with TEST_TMPDIR=/tmp/t
// gives /tmp/t. It runs at load even when TREL_log_dir is set, because it is an argument of that
// call.
std::string DefaultLogDir() {
  const char *env = EnvironmentValue("TALVIK_LOG_DIR");
  if (env != nullptr && env[0] != '\0')
    return env;
  env = EnvironmentValue("TEST_TMPDIR");
  if (env != nullptr && env[0] != '\0')
    return env;
  return "";
}

} // namespace

// Use these macros at global scope: each expansion opens its namespace where it stands, so inside
// talvik it would define a different variable. An initialiser that reads the environment runs once
// at load. The extra char reserves the "no" spelling: a second bool setting named nolog_prefix
// would clash with log_prefix at compile time.
#define TALVIK_DEFINE_BOOL_(name, value)                                                           \
  namespace fLB {                                                                                  \
  TALVIK_EXPORT bool FLAGS_##name = value;                                                         \
  TALVIK_EXPORT char FLAGS_no##name;                                                               \
  }
#define TALVIK_DEFINE_INT_(name, value)                                                            \
  namespace fLI {                                                                                  \
  TALVIK_EXPORT int FLAGS_##name = value;                                                          \
  TALVIK_EXPORT char FLAGS_no##name;                                                               \
  }
// The public name is a reference to the string inside the NeverDestroyed object, so declarations
// elsewhere must use std::string & and not std::string. The buffer is static to keep its name
// private to this file.
#define TALVIK_DEFINE_STRING_(name, initial)                                                       \
  namespace fLS {                                                                                  \
  static ::trel_internal_namespace_::NeverDestroyed<std::string> FLAGS_##name##_buf(initial);      \
  TALVIK_EXPORT std::string &FLAGS_##name = FLAGS_##name##_buf.value;                              \
  TALVIK_EXPORT char FLAGS_no##name;                                                               \
  }

// The inner call is evaluated first and becomes the default of the outer one, so TREL_logtostderr
// decides when both variables are set and TALVIK_LOGTOSTDERR counts only without it.
TALVIK_DEFINE_BOOL_(logtostderr,
                    BoolFromEnv("TREL_logtostderr", BoolFromEnv("TALVIK_LOGTOSTDERR", false)))
TALVIK_DEFINE_BOOL_(alsologtostderr, BoolFromEnv("TREL_alsologtostderr",
                                                 BoolFromEnv("TALVIK_ALSOLOGTOSTDERR", false)))
TALVIK_DEFINE_BOOL_(colorlogtostderr, BoolFromEnv("TREL_colorlogtostderr", false))
TALVIK_DEFINE_STRING_(alsologtoemail, StringFromEnv("TREL_alsologtoemail", ""))
TALVIK_DEFINE_BOOL_(log_prefix, BoolFromEnv("TREL_log_prefix", true))
TALVIK_DEFINE_INT_(minloglevel, IntFromEnv("TREL_minloglevel", 0))
TALVIK_DEFINE_INT_(logbuflevel, IntFromEnv("TREL_logbuflevel", 0))
TALVIK_DEFINE_INT_(logbufsecs, IntFromEnv("TREL_logbufsecs", 30))
TALVIK_DEFINE_INT_(logemaillevel, IntFromEnv("TREL_logemaillevel", 999))
TALVIK_DEFINE_STRING_(logmailer, StringFromEnv("TREL_logmailer", "/bin/mail"))
TALVIK_DEFINE_INT_(logfile_mode, IntFromEnv("TREL_logfile_mode", 0664))
TALVIK_DEFINE_STRING_(log_dir, StringFromEnv("TREL_log_dir", DefaultLogDir()))
TALVIK_DEFINE_STRING_(log_link, StringFromEnv("TREL_log_link", ""))
TALVIK_DEFINE_INT_(max_log_size, IntFromEnv("TREL_max_log_size", 1800))
TALVIK_DEFINE_BOOL_(stop_logging_if_full_disk, BoolFromEnv("TREL_stop_logging_if_full_disk", false))
TALVIK_DEFINE_STRING_(log_backtrace_at, StringFromEnv("TREL_log_backtrace_at", ""))
TALVIK_DEFINE_INT_(max_log_files, IntFromEnv("TREL_max_log_files", 0))
TALVIK_DEFINE_INT_(max_log_age_hours, IntFromEnv("TREL_max_log_age_hours", 0))
TALVIK_DEFINE_INT_(max_log_total_mb, IntFromEnv("TREL_max_log_total_mb", 0))
TALVIK_DEFINE_STRING_(log_rotate_period, StringFromEnv("TREL_log_rotate_period", ""))
TALVIK_DEFINE_BOOL_(compress_rotated_logs, BoolFromEnv("TREL_compress_rotated_logs", false))
TALVIK_DEFINE_BOOL_(log_utc, BoolFromEnv("TREL_log_utc", false))
TALVIK_DEFINE_BOOL_(log_year_in_prefix, BoolFromEnv("TREL_log_year_in_prefix", false))
TALVIK_DEFINE_BOOL_(create_log_dir, BoolFromEnv("TREL_create_log_dir", false))
TALVIK_DEFINE_BOOL_(log_escape_control, BoolFromEnv("TREL_log_escape_control", false))
// The one setting without an environment variable: initialised data.
TALVIK_DEFINE_INT_(stderrthreshold, 2)
// Shipping off the machine (src/sinks): all off unless set.
TALVIK_DEFINE_STRING_(syslog_remote, StringFromEnv("TREL_syslog_remote", ""))
TALVIK_DEFINE_INT_(syslog_remote_level, IntFromEnv("TREL_syslog_remote_level", 0))
TALVIK_DEFINE_INT_(syslog_remote_facility, IntFromEnv("TREL_syslog_remote_facility", 1))
TALVIK_DEFINE_INT_(syslog_remote_queue_bytes, IntFromEnv("TREL_syslog_remote_queue_bytes", 4 << 20))
TALVIK_DEFINE_INT_(syslog_remote_drain_ms, IntFromEnv("TREL_syslog_remote_drain_ms", 2000))
TALVIK_DEFINE_STRING_(syslog_remote_ca_file, StringFromEnv("TREL_syslog_remote_ca_file", ""))
TALVIK_DEFINE_BOOL_(logtojournal, BoolFromEnv("TREL_logtojournal", false))
TALVIK_DEFINE_INT_(journal_level, IntFromEnv("TREL_journal_level", 0))

namespace talvik {

using trel_internal_namespace_::CrashReason;
using ::trel_internal_namespace_::NeverDestroyed;

// The process-wide locks must outlive every static object: a thread the
// host never joins may still log while they are destroyed at exit. The lock
// has nothing to destroy; keep it that way.
static_assert(std::is_trivially_destructible<Mutex>::value,
              "a process-wide lock must still work after exit has begun");
// First in the lock order: code that needs this and a lock defined below must take this one first,
// as PrepareFork does.
Mutex log_mutex;

// Static storage starts zeroed, so every slot is null until a destination is stored in it.
LogDestination *LogDestination::log_destinations_[NUM_SEVERITIES];
// Names a late message may still write (never_destroyed.h).
static NeverDestroyed<std::string> addresses_storage;
std::string &LogDestination::addresses_ = addresses_storage.value;
static NeverDestroyed<std::string> hostname_storage;
std::string &LogDestination::hostname_ = hostname_storage.value;
// PrepareFork tries for this lock up to 500 times with 20,000 ns pauses, about 10 ms, then gives
// log_mutex back and starts over.
Mutex LogDestination::sink_mutex_;
// A pointer instead of a vector object, so nothing is destroyed at exit while a late thread still
// logs. Readers must allow for null.
std::vector<LogSink *> *LogDestination::sinks_ = nullptr;
bool LogDestination::sinks_registered_ = false;
int LogDestination::sinks_needing_wait_ = 0;
int LogDestination::email_logging_severity_ = 99999;

// Judged once at load, so that messages need not examine the terminal each time.
bool LogDestination::terminal_supports_color_ = TerminalSupportsColor();

Mutex fatal_msg_lock;
// RecordCrashReason fills a CrashReason from fatal_msg_data_exclusive, skipping the prefix: with
// num_prefix_chars_ at 30, the message starts at index 30 of the text.
CrashReason crash_reason;
// Both flags have constant initial values, so they are valid even before the constructors in this
// file run.
bool fatal_msg_exclusive = true;
bool fatal_msg_shared_in_use = false;
// The crash reason is read from this record and never from the shared one, so its contents must
// stay intact once recorded.
LogMessage::LogMessageData fatal_msg_data_exclusive;
LogMessage::LogMessageData fatal_msg_data_shared;

// Change it through SetExitOnDFatal: a plain store would race with the read that takes no lock.
bool exit_on_dfatal = true;
// Starts zeroed, and an empty first byte tells ReprintFatalMessage there is nothing to write. That
// function uses strlen, so the copy must be terminated: at most 255 characters fit.
char fatal_message[256];
time_t fatal_time;
// Must be set last, with a release store to match the acquire load in ReprintFatalMessage.
// Otherwise another thread could see the flag before the whole text and time.
bool fatal_message_ready = false;

// ParentAfterFork releases this one first, the reverse of the order of taking.
Mutex runtime_lock;

} // namespace talvik
