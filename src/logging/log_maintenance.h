// The maintenance thread: retention and compression of log files, off the
// logging path.
//
// Logging threads only hand work over (a short lock, never a wait for the
// work); the thread starts at the first piece of work, so a program that
// sets none of the retention or compression settings never has it. After a
// fork the child starts a thread of its own when it needs one. The thread is
// stopped and joined at ShutdownTalvikLogging and at exit; the FATAL and
// signal paths never wait for it.
#ifndef TALVIK_LOGGING_LOG_MAINTENANCE_H_
#define TALVIK_LOGGING_LOG_MAINTENANCE_H_

#include <string>
#include <vector>

namespace talvik {

// Whether a retention setting asks for cleanup.
bool RetentionRequested();

// This process's open log files, which cleanup never removes. A name is
// noted before the file is created, so that no listing sees it unprotected.
void NoteLogFileOpening(const std::string &dir, const std::string &name);
void NoteLogFileClosed(const std::string &dir, const std::string &name);

// Applies the retention settings to `dir` for the given stems (see
// log_cleanup.h), now and, while an age limit is set, once an hour.
void ScheduleLogCleanup(const std::string &dir, const std::vector<std::string> &stems);

// Compresses a file this process has closed, when FLAGS_compress_rotated_logs
// is set (reports once when the build has no zlib).
void ScheduleLogCompression(const std::string &path);

// Stops and joins the thread; pending compressions are abandoned, their
// originals kept. Cleanups already asked for are completed first.
void StopLogMaintenance();

} // namespace talvik

#endif // TALVIK_LOGGING_LOG_MAINTENANCE_H_
