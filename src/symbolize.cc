// Names of code addresses for stack traces: the dynamic symbol that covers an
// address (or, when enabled, the ELF file's own symbol), demangled in place
// where the short form fits.
#include "talvik/symbolize.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include "elf_symbols.h"
#include "talvik/demangle.h"
#include "talvik/logging.h"

namespace talvik {

// Kept for hosts that register them; nothing here calls them.
static SymbolizeCallback g_symbolize_callback = nullptr;
static SymbolizeOpenObjectFileCallback g_symbolize_open_object_file_callback = nullptr;

// Async-signal-safe: abort() only, no message.
[[noreturn]] static void AssertFail() { abort(); }

// Async-signal-safe: no heap, no locks, no stdio; 256 bytes of stack scratch.
static void DemangleInplace(char *out, int out_size) {
  char demangled[256];
  if (!Demangle(out, demangled, sizeof(demangled)))
    return;
  // Success leaves a NUL inside the scratch array; the bounded scan holds
  // even if it did not.
  const size_t len = strnlen(demangled, sizeof(demangled));
  // An empty form (such as "_Z0"'s) names nothing: the mangled name is the
  // better text.
  if (len == 0)
    return;
  if (len + 1 > static_cast<size_t>(out_size))
    return;
  if (len >= sizeof(demangled))
    AssertFail();
  memmove(out, demangled, len + 1);
}

// Async-signal-safe: dladdr, the ELF file lookup and string copies into the
// caller's buffer only.
static bool SymbolizeAndDemangle(void *pc, char *out, int out_size) {
  Dl_info info;
  if (dladdr(pc, &info) == 0 || info.dli_sname == nullptr) {
    // Not in the dynamic symbol table: static functions, and every function
    // of a program linked without -rdynamic.
    if (!FLAGS_symbolize_symtab || !LookupElfSymbol(pc, out, out_size))
      return false;
    DemangleInplace(out, out_size);
    return true;
  }
  // A cut name would name the wrong symbol: refuse rather than shorten.
  const int len = static_cast<int>(strlen(info.dli_sname));
  if (len >= out_size)
    return false;
  strcpy(out, info.dli_sname);
  DemangleInplace(out, out_size);
  return true;
}

// Async-signal-safe: no heap, no locks, no stdio.
bool Symbolize(void *pc, char *out, int out_size) {
  if (out_size < 0)
    AssertFail();
  return SymbolizeAndDemangle(pc, out, out_size);
}

void InstallSymbolizeCallback(SymbolizeCallback callback) { g_symbolize_callback = callback; }

void InstallSymbolizeOpenObjectFileCallback(SymbolizeOpenObjectFileCallback callback) {
  g_symbolize_open_object_file_callback = callback;
}

} // namespace talvik
