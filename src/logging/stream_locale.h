// The locale that per-thread message streams are built with.
#ifndef TALVIK_LOGGING_STREAM_LOCALE_H_
#define TALVIK_LOGGING_STREAM_LOCALE_H_

#include <locale>

namespace talvik {

// `global` with a num_put facet that writes doubles exactly as the standard
// one does, only faster: the locale of the per-thread message streams.
std::locale MakeStreamLocale(const std::locale &global);

} // namespace talvik

#endif // TALVIK_LOGGING_STREAM_LOCALE_H_
