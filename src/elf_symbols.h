// Names and modules of code addresses read from the ELF file that each
// address's mapping comes from: for frames that the dynamic symbol table does
// not cover (static functions, programs linked without -rdynamic), and for
// frame lines that say where to resolve an address offline.
//
// Runs in a signal handler: no heap, no locks, fixed buffers on the stack,
// and only open, read, pread, fstat and close.
#ifndef TALVIK_ELF_SYMBOLS_H_
#define TALVIK_ELF_SYMBOLS_H_

#include <stddef.h>
#include <stdint.h>

namespace talvik {

// The file behind the mapping of one address, checked to be the very file
// still mapped (same device and inode, not deleted), and the address in that
// file's own virtual addresses, as addr2line and debuggers take it.
struct ElfModule {
  int fd;                 // open on the file
  long long file_size;    // from fstat
  uintptr_t file_address; // the address less the module's load bias
  uint64_t phoff;         // program header table
  int phnum;
  uint64_t shoff; // section header table; 0 when there is none
  int shnum;
  char path[4096]; // as /proc/self/maps names it, NUL-terminated
};

// Runs in a signal handler. Finds the file-backed mapping that holds `pc` in
// /proc/self/maps, opens its file and checks it; false when the address lies
// in no such mapping or its file is missing, replaced, unreadable or no ELF
// file of this machine. On true the caller closes it with CloseElfModule.
bool OpenElfModule(const void *pc, ElfModule *module);

// Runs in a signal handler.
void CloseElfModule(ElfModule *module);

// Runs in a signal handler. Writes the name of the symbol that covers the
// module's address, from .symtab and else from .dynsym, into `out` as a
// NUL-terminated string; false, with `out` untouched, when there is none, the
// tables are missing or too large, or the name does not fit in `out_size`.
bool FindElfSymbolName(const ElfModule &module, char *out, int out_size);

// Runs in a signal handler. Writes the GNU build id of the module's file as
// lower-case hexadecimal into `out`; false, with `out` untouched, when the
// file has none or it does not fit with its NUL.
bool ReadElfBuildId(const ElfModule &module, char *out, int out_size);

// Runs in a signal handler. Writes "<path>+0x<file address>" and, when the
// file has one, " build-id=<hex>" for the address into `out` (NUL-terminated,
// cut to fit); false, with `out` untouched, when OpenElfModule fails.
bool DescribeElfModule(const void *pc, char *out, int out_size);

// Runs in a signal handler. The name from FindElfSymbolName for `pc`.
bool LookupElfSymbol(const void *pc, char *out, int out_size);

} // namespace talvik

#endif // TALVIK_ELF_SYMBOLS_H_
