// Marks a function whose frame a stack capture's skip count relies on.
#ifndef TALVIK_UTILITIES_COUNTED_FRAME_H_
#define TALVIK_UTILITIES_COUNTED_FRAME_H_

// Such a frame must exist exactly as written: no inlining, cloning or
// splitting off of a ".part" body (GCC's partial inlining once split the
// signal handler so that its report began one frame too deep).
#if defined(__has_attribute)
#if __has_attribute(noipa)
#define TALVIK_COUNTED_FRAME __attribute__((noipa))
#endif
#endif
#ifndef TALVIK_COUNTED_FRAME
#define TALVIK_COUNTED_FRAME __attribute__((noinline))
#endif

#endif // TALVIK_UTILITIES_COUNTED_FRAME_H_
