// The locale that per-thread message streams are built with.
#ifndef TALVIK_LOGGING_STREAM_LOCALE_H_
#define TALVIK_LOGGING_STREAM_LOCALE_H_

#include <stddef.h>

#include <ios>
#include <locale>

namespace talvik {

// The "C" locale text printf would write for `value` under the stream's
// float flags and precision, into `buf`; its length, or -1 where only the
// standard facet knows the answer (hexfloat, showpos, non-finite, ...).
int FormatDoubleAsPrintf(const std::ios_base &io, double value, char *buf, size_t size);

// `global` with a num_put facet that writes doubles exactly as the standard
// one does, only faster: the locale of the per-thread message streams.
std::locale MakeStreamLocale(const std::locale &global);

} // namespace talvik

#endif // TALVIK_LOGGING_STREAM_LOCALE_H_
