// libFuzzer target for Demangle. Besides crashes, sanitizer reports and
// timeouts, it checks what the interface promises about the output buffer.
//
// The input up to its first NUL is the mangled name. It and every output
// buffer are exactly sized heap blocks, so AddressSanitizer reports any
// access outside them.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "talvik/demangle.h"

namespace {

struct Outcome {
  bool ok;
  bool has_nul;     // a NUL lies within the buffer
  std::string text; // the buffer's string when has_nul
};

Outcome Run(const char *mangled, int out_size) {
  const size_t size = out_size > 0 ? static_cast<size_t>(out_size) : 0;
  char *out = new char[size];
  memset(out, 0x7f, size);
  Outcome outcome;
  outcome.ok = talvik::Demangle(mangled, out, out_size);
  outcome.has_nul = memchr(out, '\0', size) != nullptr;
  if (outcome.has_nul) {
    outcome.text = out;
  }
  delete[] out;
  return outcome;
}

void Check(bool condition, const char *what, const char *mangled, int size) {
  if (!condition) {
    fprintf(stderr, "demangle_fuzzer: %s (size %d) for \"%s\"\n", what, size, mangled);
    abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const size_t length = strnlen(reinterpret_cast<const char *>(data), size);
  char *mangled = new char[length + 1];
  memcpy(mangled, data, length);
  mangled[length] = '\0';

  // The parse never depends on the buffer's size, only whether its text
  // fits. So success with size 0 says that the matched form is empty; any
  // other success ends its text with a NUL within the buffer and gives the
  // same text at every size that succeeds, and success at one size means
  // success at every larger one.
  const int small = static_cast<int>(size % 24) + 1;
  const Outcome empty = Run(mangled, 0);
  const Outcome negative = Run(mangled, -1);
  const Outcome at_small = Run(mangled, small);
  const Outcome at_large = Run(mangled, 256);

  Check(negative.ok == empty.ok, "sizes -1 and 0 disagree", mangled, -1);
  if (empty.ok) {
    Check(at_small.ok && at_large.ok, "an empty form failed a larger buffer", mangled, small);
  }
  if (at_small.ok) {
    Check(at_large.ok, "success with a small buffer but not a larger one", mangled, small);
  }
  if (!empty.ok) {
    if (at_small.ok) {
      Check(at_small.has_nul, "success without a NUL in the buffer", mangled, small);
      Check(at_small.text == at_large.text, "the text depends on the buffer size", mangled, small);
    }
    if (at_large.ok) {
      Check(at_large.has_nul, "success without a NUL in the buffer", mangled, 256);
    }
  }
  delete[] mangled;
  return 0;
}
