// The library's settings, FLAGS_<name>.
#ifndef TALVIK_SETTINGS_H_
#define TALVIK_SETTINGS_H_

#include <string>

#include "talvik/export.h"

// Plain globals, read without a lock when the library acts; each
// takes its initial value from TREL_<name> in the environment at load.

#define TALVIK_DECLARE_BOOL_FLAG_(name)                                                            \
  namespace fLB {                                                                                  \
  extern TALVIK_EXPORT bool FLAGS_##name;                                                          \
  extern TALVIK_EXPORT char FLAGS_no##name;                                                        \
  }                                                                                                \
  using fLB::FLAGS_##name
#define TALVIK_DECLARE_INT_FLAG_(name)                                                             \
  namespace fLI {                                                                                  \
  extern TALVIK_EXPORT int FLAGS_##name;                                                           \
  extern TALVIK_EXPORT char FLAGS_no##name;                                                        \
  }                                                                                                \
  using fLI::FLAGS_##name
#define TALVIK_DECLARE_STRING_FLAG_(name)                                                          \
  namespace fLS {                                                                                  \
  extern TALVIK_EXPORT std::string &FLAGS_##name;                                                  \
  extern TALVIK_EXPORT char FLAGS_no##name;                                                        \
  }                                                                                                \
  using fLS::FLAGS_##name

TALVIK_DECLARE_BOOL_FLAG_(logtostderr);
TALVIK_DECLARE_BOOL_FLAG_(alsologtostderr);
TALVIK_DECLARE_BOOL_FLAG_(colorlogtostderr);
TALVIK_DECLARE_STRING_FLAG_(alsologtoemail);
TALVIK_DECLARE_BOOL_FLAG_(log_prefix);
TALVIK_DECLARE_INT_FLAG_(minloglevel);
TALVIK_DECLARE_INT_FLAG_(logbuflevel);
TALVIK_DECLARE_INT_FLAG_(logbufsecs);
TALVIK_DECLARE_INT_FLAG_(logemaillevel);
TALVIK_DECLARE_STRING_FLAG_(logmailer);
TALVIK_DECLARE_INT_FLAG_(logfile_mode);
TALVIK_DECLARE_STRING_FLAG_(log_dir);
TALVIK_DECLARE_STRING_FLAG_(log_link);
TALVIK_DECLARE_INT_FLAG_(max_log_size);
TALVIK_DECLARE_BOOL_FLAG_(stop_logging_if_full_disk);
TALVIK_DECLARE_STRING_FLAG_(log_backtrace_at);
TALVIK_DECLARE_BOOL_FLAG_(log_escape_control);
TALVIK_DECLARE_INT_FLAG_(stderrthreshold);
TALVIK_DECLARE_BOOL_FLAG_(symbolize_stacktrace);
// Frames that the dynamic symbol table does not name are looked up in the
// symbol tables of their ELF files (static functions, programs linked without
// -rdynamic).
TALVIK_DECLARE_BOOL_FLAG_(symbolize_symtab);
// Every frame line also names its module, the offset there and its build id.
TALVIK_DECLARE_BOOL_FLAG_(log_frame_modules);
// Log file lifecycle; each is off (0, false or empty) unless set.
TALVIK_DECLARE_INT_FLAG_(max_log_files);
TALVIK_DECLARE_INT_FLAG_(max_log_age_hours);
TALVIK_DECLARE_INT_FLAG_(max_log_total_mb);
TALVIK_DECLARE_STRING_FLAG_(log_rotate_period);
TALVIK_DECLARE_BOOL_FLAG_(compress_rotated_logs);
TALVIK_DECLARE_BOOL_FLAG_(log_utc);
TALVIK_DECLARE_BOOL_FLAG_(log_year_in_prefix);
TALVIK_DECLARE_BOOL_FLAG_(create_log_dir);

#endif // TALVIK_SETTINGS_H_
