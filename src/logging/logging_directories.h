// The cached list of logging directories, as shutdown needs to drop it, and
// the making of a configured one that is missing.
#ifndef TALVIK_LOGGING_LOGGING_DIRECTORIES_H_
#define TALVIK_LOGGING_LOGGING_DIRECTORIES_H_

#include <string>

namespace talvik {

// Makes `dir` and its missing parents (mode 0755 less the umask), for
// FLAGS_create_log_dir. A failure shows as the failure to open a file there.
void CreateLogDirectory(const std::string &dir);

// Deletes the cached list; the next GetLoggingDirectories computes it anew.
void DeleteLoggingDirectoriesList();

} // namespace talvik

#endif // TALVIK_LOGGING_LOGGING_DIRECTORIES_H_
