// A formatter for the crash path: text and numbers into a caller-supplied
// buffer. In a header, inline, so that tests can check its output byte for byte.
#ifndef TALVIK_UTILITIES_MINIMAL_FORMATTER_H_
#define TALVIK_UTILITIES_MINIMAL_FORMATTER_H_

#include <string.h>

namespace talvik {

// Formats into a caller-supplied buffer without heap, stdio or locale, and
// never writes a terminating NUL: the output is [start, cursor). Text that
// does not fit is dropped without notice.
class MinimalFormatter {
public:
  // Async-signal-safe: no heap, no locks, no stdio.
  MinimalFormatter(char *buffer, int size) : start(buffer), cursor(buffer), limit(buffer + size) {}

  // Async-signal-safe: no heap, no locks, no stdio.
  int num_bytes_written() const { return static_cast<int>(cursor - start); }

  // Async-signal-safe: no heap, no locks, no stdio.
  void AppendString(const char *str) {
    int i = 0;
    while (str[i] != '\0' && cursor + i < limit) {
      cursor[i] = str[i];
      ++i;
    }
    cursor += i;
  }

  // Async-signal-safe: no heap, no locks, no stdio.
  // Keeps the least significant digits when space runs out.
  void AppendUint64(unsigned long long number, int radix) {
    const unsigned long long base = static_cast<unsigned long long>(radix);
    int i = 0;
    while (cursor + i < limit) {
      const unsigned long long digit = number % base;
      number /= base;
      cursor[i] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
      ++i;
      if (number == 0)
        break;
    }
    // Digits came least significant first.
    for (int lo = 0, hi = i - 1; lo < hi; ++lo, --hi) {
      const char c = cursor[lo];
      cursor[lo] = cursor[hi];
      cursor[hi] = c;
    }
    cursor += i;
  }

  // Async-signal-safe: no heap, no locks, no stdio.
  // Right-aligns "0x<hex>" in `width` characters. The padding does not check
  // `limit`: every caller leaves at least `width` bytes of room.
  void AppendHexWithPadding(unsigned long long number, int width) {
    char *const field = cursor;
    AppendString("0x");
    AppendUint64(number, 16);
    if (cursor < field + width) {
      const int written = static_cast<int>(cursor - field);
      const int pad = width - written;
      memmove(field + pad, field, written);
      memset(field, ' ', pad);
      cursor = field + width;
    }
  }

private:
  char *const start;
  char *cursor;
  const char *const limit;
};

} // namespace talvik

#endif // TALVIK_UTILITIES_MINIMAL_FORMATTER_H_
