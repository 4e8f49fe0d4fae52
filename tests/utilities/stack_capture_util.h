// Frames to capture from, shared by the stack capture and stack dump tests.
#ifndef TALVIK_TESTS_UTILITIES_STACK_CAPTURE_UTIL_H_
#define TALVIK_TESTS_UTILITIES_STACK_CAPTURE_UTIL_H_

#include <functional>

#include "talvik/stacktrace.h"

// Placed after a call so that it is not a tail call: every level below
// keeps its own frame.
#define KEEP_FRAME() asm volatile("" ::: "memory")

namespace stack_test {

struct Capture {
  void *result[40];
  int max_depth;
  int skip;
  int count;
  void *return_address; // of the capturing function
};

// Calls `fn` below `levels` extra frames of its own.
inline __attribute__((noinline)) void CallAtDepth(int levels, const std::function<void()> &fn) {
  if (levels == 0) {
    fn();
  } else {
    CallAtDepth(levels - 1, fn);
  }
  KEEP_FRAME();
}

inline void *const kUntouched = reinterpret_cast<void *>(0x5a5a5a5a);

inline Capture Prepared(int max_depth, int skip) {
  Capture c;
  for (void *&slot : c.result)
    slot = kUntouched;
  c.max_depth = max_depth;
  c.skip = skip;
  c.count = -1;
  c.return_address = nullptr;
  return c;
}

} // namespace stack_test

#endif // TALVIK_TESTS_UTILITIES_STACK_CAPTURE_UTIL_H_
