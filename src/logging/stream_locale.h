// The locale that per-thread message streams are built with.
#ifndef TALVIK_LOGGING_STREAM_LOCALE_H_
#define TALVIK_LOGGING_STREAM_LOCALE_H_

#include <stddef.h>
#include <string.h>

#include <ios>
#include <locale>

namespace talvik {

// "00" to "99", the two digits of n at 2 * n: the message text's number
// formatters write two digits a step.
extern const char kDigitPairs[201];

// Writes `value` in decimal so that it ends at `end`; returns its start.
inline char *PutDecimal(char *end, unsigned long long value) {
  while (value >= 100) {
    end -= 2;
    memcpy(end, kDigitPairs + 2 * (value % 100), 2);
    value /= 100;
  }
  if (value >= 10) {
    end -= 2;
    memcpy(end, kDigitPairs + 2 * value, 2);
  } else {
    *--end = static_cast<char>('0' + value);
  }
  return end;
}

// The "C" locale text printf would write for `value` under the stream's
// float flags and precision, into `buf`; its length, or -1 where only the
// standard facet knows the answer (hexfloat, showpos, non-finite, ...).
int FormatDoubleAsPrintf(const std::ios_base &io, double value, char *buf, size_t size);

// `global` with a num_put facet that writes doubles exactly as the standard
// one does, only faster: the locale of the per-thread message streams.
std::locale MakeStreamLocale(const std::locale &global);

} // namespace talvik

#endif // TALVIK_LOGGING_STREAM_LOCALE_H_
