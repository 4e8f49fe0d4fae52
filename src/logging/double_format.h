// Doubles formatted as printf would, without the standard facet.
#ifndef TALVIK_LOGGING_DOUBLE_FORMAT_H_
#define TALVIK_LOGGING_DOUBLE_FORMAT_H_

#include <stddef.h>

#include <ios>

namespace talvik {

// The "C" locale text printf would write for `value` under the stream's
// float flags and precision, into `buf`; its length, or -1 where only the
// standard facet knows the answer (hexfloat, showpos, non-finite, ...).
int FormatDoubleAsPrintf(const std::ios_base &io, double value, char *buf, size_t size);

} // namespace talvik

#endif // TALVIK_LOGGING_DOUBLE_FORMAT_H_
