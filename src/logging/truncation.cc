// Cutting an ever-growing file (typically redirected stdout or stderr) down
// to its last part, in place.

#include <errno.h>
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "logging/log_file.h"
#include "talvik/logging.h"

namespace talvik {

namespace {

// Removes whole blocks from the front of the file in one filesystem
// operation (ext4 and XFS). An O_APPEND write by another process lands
// before or after it, never in a gap between a copy and a shortening, so no
// appended line is lost. Only whole blocks can go: the file keeps its last
// `keep` bytes and fewer than one block before them. False when the
// filesystem cannot do it (tmpfs, btrfs, NFS, ...) or less than a block
// would go; the caller then copies.
bool CollapseFront(int fd, const struct stat &statbuf, long long keep) {
#ifdef FALLOC_FL_COLLAPSE_RANGE
  const long long block = statbuf.st_blksize;
  if (block <= 0 || keep < 0)
    return false;
  const long long drop = (statbuf.st_size - keep) / block * block;
  if (drop <= 0)
    return false;
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (fallocate(fd, FALLOC_FL_COLLAPSE_RANGE, 0, drop) == 0)
      return true;
    if (errno != EINTR)
      break;
  }
#else
  (void)fd;
  (void)statbuf;
  (void)keep;
#endif
  return false;
}

} // namespace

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

  if (CollapseFront(fd, statbuf, keep)) {
    close(fd);
    return;
  }

  // Where the filesystem cannot remove the front in place: copy the tail to
  // the front and shorten. Reading always stays at or ahead of writing, so
  // nothing is overwritten before it has been copied; appends made meanwhile
  // are copied as well.
  char copybuf[8 * 1024];
  off_t read_offset = statbuf.st_size - keep;
  off_t write_offset = 0;
  ssize_t bytesin;
  int rechecks = 0;
  for (;;) {
    bytesin = pread(fd, copybuf, sizeof(copybuf), read_offset);
    // At the end, look once more just before shortening: what was appended
    // since the read is copied too. Only the moment between this last look
    // and the ftruncate stays open (bounded, for a writer that never stops).
    if (bytesin == 0 && rechecks++ < 64) {
      struct stat now;
      if (fstat(fd, &now) == 0 && now.st_size > read_offset)
        continue;
    }
    if (bytesin <= 0)
      break;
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
