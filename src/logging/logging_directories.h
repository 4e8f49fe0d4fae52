// The cached list of logging directories, as shutdown needs to drop it.
#ifndef TALVIK_LOGGING_LOGGING_DIRECTORIES_H_
#define TALVIK_LOGGING_LOGGING_DIRECTORIES_H_

namespace talvik {

// Deletes the cached list; the next GetLoggingDirectories computes it anew.
void DeleteLoggingDirectoriesList();

} // namespace talvik

#endif // TALVIK_LOGGING_LOGGING_DIRECTORIES_H_
