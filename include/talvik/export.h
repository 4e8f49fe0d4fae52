// The one switch between the library's interface and its internals: only
// declarations marked TALVIK_EXPORT are visible outside libtalvik.so.
#ifndef TALVIK_EXPORT_H_
#define TALVIK_EXPORT_H_

#if defined(TALVIK_STATIC_DEFINE)
#define TALVIK_EXPORT
#elif defined(__GNUC__)
#define TALVIK_EXPORT __attribute__((visibility("default")))
#else
#define TALVIK_EXPORT
#endif

#endif // TALVIK_EXPORT_H_
