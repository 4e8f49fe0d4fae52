// Symbol names of code addresses.
#ifndef TALVIK_SYMBOLIZE_H_
#define TALVIK_SYMBOLIZE_H_

#include "talvik/export.h"

namespace talvik {

// Writes the (demangled where possible) name of the symbol covering `pc`
// into `out` as a NUL-terminated string and returns true; returns false and
// leaves `out` untouched when no name fits. Allocation- and lock-free: it
// may run inside a signal handler.
TALVIK_EXPORT bool Symbolize(void *pc, char *out, int out_size);

// Stored for hosts that register them; the symbolizer never calls them.
typedef int (*SymbolizeCallback)(int, void *, char *, unsigned long, unsigned long long);
TALVIK_EXPORT void InstallSymbolizeCallback(SymbolizeCallback callback);
typedef int (*SymbolizeOpenObjectFileCallback)(unsigned long long, unsigned long long &,
                                               unsigned long long &, char *, int);
TALVIK_EXPORT void InstallSymbolizeOpenObjectFileCallback(SymbolizeOpenObjectFileCallback callback);

} // namespace talvik

#endif // TALVIK_SYMBOLIZE_H_
