// Atomic replacement of the links to the newest log files.

#include "logging/log_link.h"

#include <errno.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

namespace talvik {

int ReplaceSymlink(const std::string &target, const std::string &link_path) {
  const size_t slash = link_path.rfind('/');
  const std::string dir =
      slash == std::string::npos ? std::string() : link_path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? link_path : link_path.substr(slash + 1);
  // A hidden name that no log file pattern matches; the pid keeps two
  // processes that share the directory apart.
  const std::string temporary = dir + "." + name + ".tmp." + std::to_string(getpid());
  if (symlink(target.c_str(), temporary.c_str()) != 0) {
    if (errno != EEXIST)
      return errno;
    // Left behind by a process of the same pid that died between the two steps.
    unlink(temporary.c_str());
    if (symlink(target.c_str(), temporary.c_str()) != 0)
      return errno;
  }
  if (rename(temporary.c_str(), link_path.c_str()) != 0) {
    const int error = errno;
    unlink(temporary.c_str());
    return error;
  }
  return 0;
}

} // namespace talvik
