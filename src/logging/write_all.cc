// WriteAll: every byte of a range reaches the descriptor, or the caller
// learns which error stopped it and how far it got.

#include "logging/write_all.h"

#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <time.h>
#include <unistd.h>

namespace talvik {

namespace {

// Runs in a signal handler.
int64_t MonotonicMilliseconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Runs in a signal handler. Waits until `fd` can take bytes or `deadline`
// passes; false at the deadline.
bool WaitWritable(int fd, int64_t deadline) {
  while (true) {
    const int64_t left = deadline - MonotonicMilliseconds();
    if (left <= 0)
      return false;
    struct pollfd pfd;
    pfd.fd = fd;
    pfd.events = POLLOUT;
    pfd.revents = 0;
    const int ready = poll(&pfd, 1, static_cast<int>(left));
    if (ready > 0)
      return true;
    if (ready == 0)
      return false;
    if (errno != EINTR)
      return true; // let write(2) report the real error
  }
}

} // namespace

int WriteAll(int fd, const char *data, size_t len, size_t *written) {
  size_t done = 0;
  int error = 0;
  int64_t stall_deadline = -1;
  while (done < len) {
    const ssize_t n = write(fd, data + done, len - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      stall_deadline = -1;
      continue;
    }
    if (n == 0) {
      // Only a zero-length write may take nothing; anything else would loop.
      error = EIO;
      break;
    }
    if (errno == EINTR)
      continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (stall_deadline < 0)
        stall_deadline = MonotonicMilliseconds() + kWriteStallMilliseconds;
      if (WaitWritable(fd, stall_deadline))
        continue;
      error = EAGAIN;
      break;
    }
    error = errno;
    break;
  }
  if (written != nullptr)
    *written = done;
  return error;
}

} // namespace talvik
