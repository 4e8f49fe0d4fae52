// Demangling of C++ symbol names (the "_Z" names) into a short readable form
// for stack traces.
#ifndef TALVIK_DEMANGLE_H_
#define TALVIK_DEMANGLE_H_

#include "talvik/export.h"

namespace talvik {

// Writes the readable form of the NUL-terminated `mangled` (not null) into
// `out`, a buffer of `out_size` bytes that does not overlap it, and returns
// true when the whole name was understood and its form fitted together with
// its NUL. Scopes are joined by "::", argument lists print as "()" and
// template argument lists as "<>"; return types, qualifiers and numbers are
// not shown: "_ZNK3Foo3getEv" gives "Foo::get()".
//
// True exactly when the form and its NUL fit in `out_size` bytes; a form
// that is empty (such as "_Z0"'s) leaves an empty string, so a size of 0 or
// less gives false for every name and writes nothing. On false the buffer
// holds unspecified bytes, possibly without a NUL. Never reads outside
// `mangled` or writes outside [out, out + out_size). Names nested or
// backtracking far beyond any real symbol fail.
//
// Runs anywhere, including signal handlers: no heap, no locks, no system
// calls, no state kept between calls, bounded stack and time.
TALVIK_EXPORT bool Demangle(const char *mangled, char *out, int out_size);

} // namespace talvik

#endif // TALVIK_DEMANGLE_H_
