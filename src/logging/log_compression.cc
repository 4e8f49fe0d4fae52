// gzip compression of closed log files with zlib, when the build found it.

#include "logging/log_compression.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#ifdef TALVIK_HAVE_ZLIB
#include <zlib.h>
#endif

namespace talvik {

#ifdef TALVIK_HAVE_ZLIB

namespace {

// Writes all of `data`, retrying interrupted and short writes.
bool WriteAll(int fd, const unsigned char *data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void ReportFailure(const std::string &path, const char *what, int error) {
  fprintf(stderr, "talvik: could not compress the log file %s (%s): %s; it is kept as it is\n",
          path.c_str(), what, strerror(error));
}

// Deflates `in` into `out` as gzip; false with errno set on a failure, or
// with `*stopped` set when `stop` asked to give up.
bool Deflate(int in, int out, const std::atomic<bool> &stop, bool *stopped, const char **what) {
  z_stream zs;
  memset(&zs, 0, sizeof(zs));
  // 15 window bits plus 16: a gzip header and trailer rather than zlib's.
  if (deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    *what = "zlib";
    errno = ENOMEM;
    return false;
  }
  static const size_t kBlock = 128 * 1024;
  unsigned char input[kBlock];
  unsigned char output[kBlock];
  bool ok = true;
  int flush = Z_NO_FLUSH;
  while (ok && flush != Z_FINISH) {
    if (stop.load(std::memory_order_relaxed)) {
      *stopped = true;
      ok = false;
      break;
    }
    const ssize_t n = read(in, input, kBlock);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      *what = "read";
      ok = false;
      break;
    }
    flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
    zs.next_in = input;
    zs.avail_in = static_cast<uInt>(n);
    do {
      zs.next_out = output;
      zs.avail_out = static_cast<uInt>(kBlock);
      if (deflate(&zs, flush) == Z_STREAM_ERROR) {
        *what = "zlib";
        errno = EINVAL;
        ok = false;
        break;
      }
      if (!WriteAll(out, output, kBlock - zs.avail_out)) {
        *what = "write";
        ok = false;
        break;
      }
    } while (zs.avail_out == 0);
  }
  const int saved = errno;
  deflateEnd(&zs);
  errno = saved;
  return ok;
}

} // namespace

bool LogCompressionAvailable() { return true; }

bool CompressLogFile(const std::string &path, const std::atomic<bool> &stop) {
  const int in = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) {
    // Removed by retention or by an administrator since it was closed.
    if (errno != ENOENT)
      ReportFailure(path, "open", errno);
    return false;
  }
  struct stat st;
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    close(in);
    return false;
  }
  const std::string partial = path + ".gz.tmp";
  const std::string finished = path + ".gz";
  const int out = open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       st.st_mode & 0777);
  if (out < 0) {
    ReportFailure(partial, "create", errno);
    close(in);
    return false;
  }
  bool stopped = false;
  const char *what = "";
  bool ok = Deflate(in, out, stop, &stopped, &what);
  if (ok && fsync(out) != 0) {
    what = "fsync";
    ok = false;
  }
  const int error = errno;
  if (ok) {
    // The compressed file carries the log's own time, which retention reads.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(out, times);
  }
  close(in);
  if (close(out) != 0 && ok) {
    what = "close";
    ok = false;
  }
  if (ok && rename(partial.c_str(), finished.c_str()) != 0) {
    what = "rename";
    ok = false;
  }
  if (!ok) {
    unlink(partial.c_str());
    if (!stopped)
      ReportFailure(path, what, error != 0 ? error : errno);
    return false;
  }
  unlink(path.c_str());
  return true;
}

#else // !TALVIK_HAVE_ZLIB

bool LogCompressionAvailable() { return false; }

bool CompressLogFile(const std::string &, const std::atomic<bool> &) { return false; }

#endif // TALVIK_HAVE_ZLIB

} // namespace talvik
