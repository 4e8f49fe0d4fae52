// Cutting an ever-growing file (typically redirected stdout or stderr) down
// to its last part, in place.

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "logging/log_destination.h"
#include "talvik/logging.h"

namespace talvik {

void TruncateLogFile(const char *path, long long limit, long long keep) {
  const int fd = open(path, O_RDWR);
  if (fd == -1) {
    if (errno == EFBIG) {
      // Too large even to open: the only way left to reclaim it is to empty it.
      if (truncate(path, 0) == -1) {
        PLOG(ERROR) << "Unable to truncate " << path;
      } else {
        LOG(ERROR) << "Truncated " << path << " due to EFBIG error";
      }
    } else {
      PLOG(ERROR) << "Unable to open " << path;
    }
    return;
  }

  struct stat statbuf;
  if (fstat(fd, &statbuf) == -1) {
    PLOG(ERROR) << "Unable to fstat()";
    close(fd);
    return;
  }
  if (!S_ISREG(statbuf.st_mode) || statbuf.st_size <= limit || statbuf.st_size <= keep) {
    close(fd);
    return;
  }

  LOG(INFO) << "Truncating " << path << " to " << keep << " bytes";

  // Reading always stays at or ahead of writing, so nothing is overwritten
  // before it has been copied; appends made meanwhile are copied as well.
  char copybuf[8 * 1024];
  off_t read_offset = statbuf.st_size - keep;
  off_t write_offset = 0;
  ssize_t bytesin;
  while ((bytesin = pread(fd, copybuf, sizeof(copybuf), read_offset)) > 0) {
    const ssize_t bytesout = pwrite(fd, copybuf, static_cast<size_t>(bytesin), write_offset);
    if (bytesout == -1) {
      PLOG(ERROR) << "Unable to write to " << path;
      break;
    }
    if (bytesout != bytesin) {
      LOG(ERROR) << "Expected to write " << bytesin << ", wrote " << bytesout;
    }
    read_offset += bytesin;
    write_offset += bytesout;
  }
  if (bytesin == -1)
    PLOG(ERROR) << "Unable to read from " << path;

  // Also after a failed write: the file keeps what was copied so far.
  if (ftruncate(fd, write_offset) == -1) {
    PLOG(ERROR) << "Unable to truncate " << path;
  }

  close(fd);
}

void TruncateStdoutStderr() {
  const long long limit = static_cast<long long>(MaxLogSize()) << 20;
  const long long keep = 1LL << 20;
  TruncateLogFile("/proc/self/fd/1", limit, keep);
  TruncateLogFile("/proc/self/fd/2", limit, keep);
}

} // namespace talvik
