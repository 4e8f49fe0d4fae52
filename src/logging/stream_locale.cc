// The locale of the per-thread message streams.

#include "logging/stream_locale.h"

#include <algorithm>
#include <ios>
#include <locale>

#include "logging/double_format.h"

namespace talvik {

namespace {

// Formats doubles like the standard facet, byte for byte, but converts the
// number with std::to_chars instead of snprintf: to_chars is defined to
// produce printf's "C" locale text for the same format and precision, and is
// several times faster. The conversion is the only step replaced; widening,
// the decimal point and padding follow the standard facet's own steps, and
// anything the fast path does not cover is left to the standard facet.
class FastFloatNumPut final : public std::num_put<char> {
public:
  FastFloatNumPut() : std::num_put<char>(0) {}

protected:
  iter_type do_put(iter_type out, std::ios_base &io, char fill, double value) const override {
    char converted[128];
    const int len = FormatDoubleAsPrintf(io, value, converted, sizeof(converted));
    if (len < 0)
      return std::num_put<char>::do_put(out, io, fill, value);

#if defined(__GLIBCXX__)
    // The numpunct data the standard facet itself consults.
    const std::locale &loc = io._M_getloc();
    const std::__numpunct_cache<char> *const lc =
        std::__use_cache<std::__numpunct_cache<char>>()(loc);
    const bool use_grouping = lc->_M_use_grouping;
    const char decimal_point = lc->_M_decimal_point;
#else
    const std::locale loc = io.getloc();
    const std::numpunct<char> &punct = std::use_facet<std::numpunct<char>>(loc);
    const bool use_grouping = !punct.grouping().empty();
    const char decimal_point = punct.decimal_point();
#endif
    // Grouping and padding are rare in log text: the standard facet does them.
    if (use_grouping || io.width() > len)
      return std::num_put<char>::do_put(out, io, fill, value);
    char text[128];
    std::use_facet<std::ctype<char>>(loc).widen(converted, converted + len, text);
    char *const point = std::find(converted, converted + len, '.');
    if (point != converted + len)
      text[point - converted] = decimal_point;
    io.width(0);
    return std::copy(text, text + len, out);
  }
};

} // namespace

std::locale MakeStreamLocale(const std::locale &global) {
  return std::locale(global, new FastFloatNumPut);
}

} // namespace talvik
