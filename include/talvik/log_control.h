// Initialisation and shutdown, and control of where messages go: log file
// destinations, standard error, e-mail, flushing and truncation.
#ifndef TALVIK_LOG_CONTROL_H_
#define TALVIK_LOG_CONTROL_H_

#include <string>
#include <vector>

#include "talvik/export.h"
#include "talvik/log_severity.h"

namespace talvik {

// Records the program's short name (`argv0` must stay valid until shutdown)
// and installs the failure function that dumps a stack trace.
TALVIK_EXPORT void InitTalvikLogging(const char *argv0);
// Closes every log file and forgets destinations, sinks and directories.
TALVIK_EXPORT void ShutdownTalvikLogging();

TALVIK_EXPORT void FlushLogFiles(LogSeverity min_severity);
// Asks every log file to be closed and a new one opened at its next write
// (after an external rotation). Only sets a flag: async-signal-safe, so a
// SIGHUP handler may call it.
TALVIK_EXPORT void ReopenLogFiles();
// The path of the file being written for `severity`, or empty when none is
// open (or a host logger writes that severity).
TALVIK_EXPORT std::string GetLogFilePath(LogSeverity severity);
// Takes no lock: for crash handlers only.
TALVIK_EXPORT void FlushLogFilesUnsafe(LogSeverity min_severity);
TALVIK_EXPORT void SetLogDestination(LogSeverity severity, const char *base_filename);
TALVIK_EXPORT void SetLogSymlink(LogSeverity severity, const char *symlink_basename);
TALVIK_EXPORT void SetLogFilenameExtension(const char *filename_extension);
TALVIK_EXPORT void SetStderrLogging(LogSeverity min_severity);
TALVIK_EXPORT void LogToStderr();

// Mails messages of `min_severity` and above to `addresses` (comma-separated).
TALVIK_EXPORT void SetEmailLogging(LogSeverity min_severity, const char *addresses);
TALVIK_EXPORT bool SendEmail(const char *dest, const char *subject, const char *body);

TALVIK_EXPORT const std::vector<std::string> &GetLoggingDirectories();
TALVIK_EXPORT void GetExistingTempDirectories(std::vector<std::string> *list);
TALVIK_EXPORT void TestOnly_ClearLoggingDirectoriesList();

// Cuts `path` to its last `keep` bytes when it has grown beyond `limit`.
TALVIK_EXPORT void TruncateLogFile(const char *path, long long limit, long long keep);
TALVIK_EXPORT void TruncateStdoutStderr();

} // namespace talvik

#endif // TALVIK_LOG_CONTROL_H_
