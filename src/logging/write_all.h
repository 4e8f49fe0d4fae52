// Writing a whole byte range to a descriptor: the retries write(2) needs.
#ifndef TALVIK_LOGGING_WRITE_ALL_H_
#define TALVIK_LOGGING_WRITE_ALL_H_

#include <stddef.h>

namespace talvik {

// How long a non-blocking descriptor may stay full, without taking a single
// byte, before WriteAll gives up with EAGAIN.
const int kWriteStallMilliseconds = 2000;

// Runs in a signal handler as well as in normal code: write(2), poll(2) and
// clock_gettime(2) only.
//
// Writes the `len` bytes at `data` to `fd`: an interrupted call (EINTR) is
// repeated, a short count is continued from where it stopped, and a full
// non-blocking descriptor (EAGAIN) is waited for with poll(2) until it takes
// bytes again or stalls for kWriteStallMilliseconds. Returns 0 when every byte
// was written, otherwise the errno of the failure; `*written` (when not null)
// is the number of bytes the descriptor took in either case.
int WriteAll(int fd, const char *data, size_t len, size_t *written);

} // namespace talvik

#endif // TALVIK_LOGGING_WRITE_ALL_H_
