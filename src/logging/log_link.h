// The symbolic links that name each severity's newest log file.
#ifndef TALVIK_LOGGING_LOG_LINK_H_
#define TALVIK_LOGGING_LOG_LINK_H_

#include <string>

namespace talvik {

// Points `link_path` at `target`. The new link is made at a temporary name
// in the same directory and renamed over the old one, so that a reader
// opening `link_path` meanwhile finds either the old or the new file, never
// nothing. A link the process may not replace (another user's, in a sticky
// directory) is left as it is. Returns 0, or the errno of the step that
// failed; the old link is then untouched.
int ReplaceSymlink(const std::string &target, const std::string &link_path);

} // namespace talvik

#endif // TALVIK_LOGGING_LOG_LINK_H_
