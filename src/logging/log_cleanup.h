// Retention: which of a program's old log files a directory keeps.
//
// Runs on the maintenance thread (log_maintenance.cc), never on a logging
// thread. Only regular files (lstat: a link is never followed) of the
// effective user whose names match one of the given stems followed by
// `<date>-<time>.<pid>[.<n>][.gz]` are candidates. A file is never removed
// while a live process may be writing it: this process's open files, and
// the newest file of each stem of every other live process.
#ifndef TALVIK_LOGGING_LOG_CLEANUP_H_
#define TALVIK_LOGGING_LOG_CLEANUP_H_

#include <stdint.h>
#include <sys/types.h>
#include <time.h>

#include <functional>
#include <string>
#include <vector>

namespace talvik {

struct RetentionLimits {
  int max_files = 0;           // per stem, the open files included; 0: no limit
  int64_t max_age_seconds = 0; // by modification time; 0: no limit
  int64_t max_total_bytes = 0; // over all stems of the directory; 0: no limit
};

// The parts of a log file name after its stem, as written by this library.
struct LogFileName {
  std::string date; // yyyymmdd (a longer year stays in front)
  std::string time; // hhmmss
  pid_t pid = 0;
  int collision = 0; // the ".1", ".2", ... of files opened in the same second
  bool gzip = false;
  bool partial = false; // ".gz.tmp": an unfinished compression
};

// Parses `rest`, the part of a name after its stem; false when it is not one
// of this library's log file names.
bool ParseLogFileName(const std::string &rest, LogFileName *out);

// Applies the limits to `dir` (ending in "/" or not). `stems` are base names
// up to the time stamp (for example "server.host1.alice.log.INFO.");
// `open_names` gives the base names of this process's open files there; it
// is asked after the directory was read, so that a file created meanwhile
// is either unseen or named. Partial compressions not owned by a live
// process are removed as well.
void CleanLogDirectory(const std::string &dir, const std::vector<std::string> &stems,
                       const std::function<std::vector<std::string>()> &open_names,
                       const RetentionLimits &limits, time_t now);

} // namespace talvik

#endif // TALVIK_LOGGING_LOG_CLEANUP_H_
