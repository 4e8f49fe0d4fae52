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
  // fits: a name succeeds at size n exactly when its text and NUL fit in n
  // bytes, with the same text at every size that succeeds, and never at a
  // size of 0 or less.
  const Outcome at_large = Run(mangled, 4096);
  Check(!at_large.ok || at_large.has_nul, "success without a NUL in the buffer", mangled, 4096);
  const int needed = static_cast<int>(at_large.text.size()) + 1;
  const int sizes[] = {-1, 0, static_cast<int>(size % 24) + 1, needed - 1, needed, needed + 1};
  for (const int n : sizes) {
    const Outcome outcome = Run(mangled, n);
    const bool fits = at_large.ok && n >= needed;
    Check(outcome.ok == fits,
          fits ? "fails although its text fits" : "succeeds although its text does not fit",
          mangled, n);
    if (outcome.ok) {
      Check(outcome.has_nul, "success without a NUL in the buffer", mangled, n);
      Check(outcome.text == at_large.text, "the text depends on the buffer size", mangled, n);
    }
  }
  delete[] mangled;
  return 0;
}
