// Symbol names and module descriptions from the ELF files behind the
// process's mappings.
//
// The mapping of an address is found in /proc/self/maps rather than through
// the dynamic loader: dl_iterate_phdr takes a loader lock that another thread
// may hold while it loads a library, and dladdr names the main program by its
// argv[0], which need not be a path to it. The maps line gives the path the
// kernel mapped, the file offset of the mapping, and the device and inode,
// which tell whether the file at that path is still the one mapped.
//
// Everything here runs in a signal handler. All reading goes through fixed
// buffers on the stack; every offset and size read from a file is checked
// against the file's size before it is used.
#include "elf_symbols.h"

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace talvik {

namespace {

typedef ElfW(Ehdr) Ehdr;
typedef ElfW(Phdr) Phdr;
typedef ElfW(Shdr) Shdr;
typedef ElfW(Sym) Sym;
typedef ElfW(Nhdr) Nhdr;

// Larger symbol tables are not searched: one frame would cost seconds.
const uint64_t kMaxSymbolTableBytes = uint64_t{64} << 20;
// No real object has more; a corrupt count must not make us read for ever.
const int kMaxSections = 1 << 16;
const int kMaxProgramHeaders = 1 << 12;
// GNU build ids are 16 or 20 bytes; longer ones are printed up to this.
const int kMaxBuildIdBytes = 64;

// Async-signal-safe: read(2) retried after EINTR.
ssize_t ReadRetrying(int fd, char *buf, size_t size) {
  while (true) {
    const ssize_t n = read(fd, buf, size);
    if (n >= 0 || errno != EINTR)
      return n;
  }
}

// Async-signal-safe: the whole range or false.
bool ReadExactly(int fd, void *buf, size_t size, uint64_t offset) {
  char *const out = static_cast<char *>(buf);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// True when [offset, offset + size) lies inside a file of `file_size` bytes.
bool InFile(uint64_t offset, uint64_t size, long long file_size) {
  const uint64_t limit = static_cast<uint64_t>(file_size);
  return offset <= limit && size <= limit - offset;
}

// Parses lower-case or upper-case hexadecimal digits up to `end` or a
// non-digit; false when there are none or too many.
bool ParseHex(const char **cursor, const char *end, uint64_t *value) {
  const char *p = *cursor;
  uint64_t v = 0;
  int digits = 0;
  for (; p < end; ++p, ++digits) {
    const char c = *p;
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      break;
    if (digits == 16)
      return false;
    v = (v << 4) | static_cast<uint64_t>(d);
  }
  if (digits == 0)
    return false;
  *cursor = p;
  *value = v;
  return true;
}

bool ParseDecimal(const char **cursor, const char *end, uint64_t *value) {
  const char *p = *cursor;
  uint64_t v = 0;
  int digits = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p, ++digits) {
    if (digits == 19)
      return false;
    v = v * 10 + static_cast<uint64_t>(*p - '0');
  }
  if (digits == 0)
    return false;
  *cursor = p;
  *value = v;
  return true;
}

bool Expect(const char **cursor, const char *end, char c) {
  if (*cursor >= end || **cursor != c)
    return false;
  ++*cursor;
  return true;
}

// One line of /proc/self/maps.
struct Mapping {
  uint64_t start;
  uint64_t end;
  uint64_t offset;
  uint64_t dev_major;
  uint64_t dev_minor;
  uint64_t inode;
  const char *path; // inside the line; not terminated
  size_t path_length;
};

// "start-end perms offset major:minor inode [path]"
bool ParseMapsLine(const char *line, const char *end, Mapping *m) {
  const char *p = line;
  if (!ParseHex(&p, end, &m->start) || !Expect(&p, end, '-') || !ParseHex(&p, end, &m->end) ||
      !Expect(&p, end, ' '))
    return false;
  while (p < end && *p != ' ')
    ++p; // permissions
  if (!Expect(&p, end, ' ') || !ParseHex(&p, end, &m->offset) || !Expect(&p, end, ' ') ||
      !ParseHex(&p, end, &m->dev_major) || !Expect(&p, end, ':') ||
      !ParseHex(&p, end, &m->dev_minor) || !Expect(&p, end, ' ') ||
      !ParseDecimal(&p, end, &m->inode))
    return false;
  while (p < end && *p == ' ')
    ++p;
  m->path = p;
  m->path_length = static_cast<size_t>(end - p);
  return true;
}

// Finds the maps line whose range holds `address`. The path is copied into
// `path` (NUL-terminated); false when no line holds it, or its line does not
// fit the buffer.
bool FindMapping(uintptr_t address, Mapping *found, char *path, size_t path_size) {
  int fd;
  do {
    fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return false;
  // A line holds about 75 characters and the path.
  char buf[4096 + 256];
  size_t filled = 0;
  bool skipping = false; // inside a line too long for the buffer
  bool ok = false;
  bool at_end = false;
  while (!ok && !at_end) {
    const ssize_t n = ReadRetrying(fd, buf + filled, sizeof(buf) - filled);
    if (n <= 0) {
      at_end = true;
      if (filled == 0 || skipping)
        break;
      buf[filled++] = '\n'; // the last line without its newline
    } else {
      filled += static_cast<size_t>(n);
    }
    size_t begin = 0;
    while (!ok) {
      const char *newline = static_cast<const char *>(memchr(buf + begin, '\n', filled - begin));
      if (newline == nullptr)
        break;
      const char *line = buf + begin;
      begin = static_cast<size_t>(newline - buf) + 1;
      if (skipping) {
        skipping = false;
        continue;
      }
      Mapping m;
      if (!ParseMapsLine(line, newline, &m) || address < m.start || address >= m.end)
        continue;
      if (m.path_length + 1 > path_size)
        break;
      memcpy(path, m.path, m.path_length);
      path[m.path_length] = '\0';
      m.path = path;
      *found = m;
      ok = true;
    }
    if (ok)
      break;
    if (begin == 0 && filled == sizeof(buf)) {
      // A line longer than the buffer: none of its bytes are needed.
      skipping = true;
      filled = 0;
      continue;
    }
    memmove(buf, buf + begin, filled - begin);
    filled -= begin;
  }
  close(fd);
  return ok;
}

bool ReadHeader(int fd, long long file_size, Ehdr *ehdr) {
  if (!InFile(0, sizeof(*ehdr), file_size) || !ReadExactly(fd, ehdr, sizeof(*ehdr), 0))
    return false;
  if (memcmp(ehdr->e_ident, ELFMAG, SELFMAG) != 0)
    return false;
#if __SIZEOF_POINTER__ == 8
  const int native_class = ELFCLASS64;
#else
  const int native_class = ELFCLASS32;
#endif
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  const int native_data = ELFDATA2LSB;
#else
  const int native_data = ELFDATA2MSB;
#endif
  return ehdr->e_ident[EI_CLASS] == native_class && ehdr->e_ident[EI_DATA] == native_data &&
         ehdr->e_phentsize == sizeof(Phdr) && ehdr->e_phnum > 0 &&
         ehdr->e_phnum <= kMaxProgramHeaders &&
         InFile(ehdr->e_phoff, uint64_t{ehdr->e_phnum} * sizeof(Phdr), file_size);
}

bool ReadProgramHeader(const ElfModule &module, int index, Phdr *phdr) {
  return ReadExactly(module.fd, phdr, sizeof(*phdr),
                     module.phoff + static_cast<uint64_t>(index) * sizeof(Phdr));
}

bool ReadSectionHeader(const ElfModule &module, int index, Shdr *shdr) {
  return ReadExactly(module.fd, shdr, sizeof(*shdr),
                     module.shoff + static_cast<uint64_t>(index) * sizeof(Shdr));
}

// The section header table, if the file has a usable one.
void FindSections(const ElfModule &module, const Ehdr &ehdr, ElfModule *out) {
  out->shoff = 0;
  out->shnum = 0;
  if (ehdr.e_shoff == 0 || ehdr.e_shentsize != sizeof(Shdr))
    return;
  uint64_t count = ehdr.e_shnum;
  if (count == 0) {
    // More sections than the header's field holds: the count is in the
    // first section header.
    Shdr first;
    if (!InFile(ehdr.e_shoff, sizeof(first), module.file_size) ||
        !ReadExactly(module.fd, &first, sizeof(first), ehdr.e_shoff))
      return;
    count = first.sh_size;
  }
  if (count == 0 || count > static_cast<uint64_t>(kMaxSections) ||
      !InFile(ehdr.e_shoff, count * sizeof(Shdr), module.file_size))
    return;
  out->shoff = ehdr.e_shoff;
  out->shnum = static_cast<int>(count);
}

// Translates the address into the file's virtual addresses through the
// loadable segment that holds the address's file offset: the loader mapped
// that segment so that its bytes at p_offset appear at p_vaddr plus the bias.
bool FindFileAddress(const ElfModule &module, const Mapping &mapping, uintptr_t address,
                     uintptr_t *file_address) {
  const uint64_t file_offset = mapping.offset + (address - mapping.start);
  for (int i = 0; i < module.phnum; ++i) {
    Phdr phdr;
    if (!ReadProgramHeader(module, i, &phdr))
      return false;
    if (phdr.p_type != PT_LOAD || file_offset < phdr.p_offset ||
        file_offset - phdr.p_offset >= phdr.p_filesz)
      continue;
    *file_address = static_cast<uintptr_t>(phdr.p_vaddr + (file_offset - phdr.p_offset));
    return true;
  }
  return false;
}

const char kDeleted[] = " (deleted)";

} // namespace

bool OpenElfModule(const void *pc, ElfModule *module) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(pc);
  Mapping mapping;
  if (!FindMapping(address, &mapping, module->path, sizeof(module->path)))
    return false;
  // Anonymous memory, the stack, [vdso] and the like have no file.
  if (module->path[0] != '/' || mapping.inode == 0)
    return false;
  // The kernel marks a file removed or replaced since it was mapped.
  const size_t length = mapping.path_length;
  if (length >= sizeof(kDeleted) - 1 &&
      memcmp(module->path + length - (sizeof(kDeleted) - 1), kDeleted, sizeof(kDeleted) - 1) == 0)
    return false;
  int fd;
  do {
    fd = open(module->path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return false;
  module->fd = fd;
  struct stat st;
  Ehdr ehdr;
  // A file at the same path that is not the mapped one would give names of
  // other code.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<uint64_t>(st.st_ino) == mapping.inode &&
            static_cast<uint64_t>(major(st.st_dev)) == mapping.dev_major &&
            static_cast<uint64_t>(minor(st.st_dev)) == mapping.dev_minor;
  if (ok) {
    module->file_size = static_cast<long long>(st.st_size);
    ok = ReadHeader(fd, module->file_size, &ehdr);
  }
  if (ok) {
    module->phoff = ehdr.e_phoff;
    module->phnum = ehdr.e_phnum;
    FindSections(*module, ehdr, module);
    ok = FindFileAddress(*module, mapping, address, &module->file_address);
  }
  if (!ok) {
    close(fd);
    module->fd = -1;
  }
  return ok;
}

void CloseElfModule(ElfModule *module) {
  if (module->fd >= 0)
    close(module->fd);
  module->fd = -1;
}

namespace {

// A symbol that can name code or data at an address.
bool IsAddressSymbol(const Sym &sym) {
  if (sym.st_shndx == SHN_UNDEF || sym.st_shndx == SHN_ABS || sym.st_name == 0)
    return false;
  const int type = ELF64_ST_TYPE(sym.st_info);
  return type == STT_FUNC || type == STT_OBJECT || type == STT_NOTYPE || type == STT_GNU_IFUNC;
}

struct Table {
  uint64_t offset;
  uint64_t size;
  uint64_t strings_offset;
  uint64_t strings_size;
};

// The first section of `type` with a usable string table.
bool FindTable(const ElfModule &module, uint32_t type, Table *table) {
  for (int i = 0; i < module.shnum; ++i) {
    Shdr shdr;
    if (!ReadSectionHeader(module, i, &shdr))
      return false;
    if (shdr.sh_type != type)
      continue;
    Shdr strings;
    if (shdr.sh_entsize != sizeof(Sym) || shdr.sh_size % sizeof(Sym) != 0 ||
        shdr.sh_size > kMaxSymbolTableBytes ||
        !InFile(shdr.sh_offset, shdr.sh_size, module.file_size) ||
        shdr.sh_link >= static_cast<uint32_t>(module.shnum) ||
        !ReadSectionHeader(module, static_cast<int>(shdr.sh_link), &strings) ||
        strings.sh_type != SHT_STRTAB ||
        !InFile(strings.sh_offset, strings.sh_size, module.file_size))
      return false;
    table->offset = shdr.sh_offset;
    table->size = shdr.sh_size;
    table->strings_offset = strings.sh_offset;
    table->strings_size = strings.sh_size;
    return true;
  }
  return false;
}

// The symbol covering `address`: a sized symbol that contains it, or one
// without size that starts there, the nearest start winning (nested
// symbols), and a sized one over one without size at the same start.
bool FindCoveringSymbol(const ElfModule &module, const Table &table, uintptr_t address, Sym *best) {
  bool found = false;
  Sym chunk[128];
  for (uint64_t done = 0; done < table.size;) {
    const uint64_t bytes = table.size - done < sizeof(chunk) ? table.size - done : sizeof(chunk);
    if (!ReadExactly(module.fd, chunk, static_cast<size_t>(bytes), table.offset + done))
      return false;
    done += bytes;
    const size_t count = static_cast<size_t>(bytes / sizeof(Sym));
    for (size_t i = 0; i < count; ++i) {
      const Sym &sym = chunk[i];
      if (!IsAddressSymbol(sym) || sym.st_value > address)
        continue;
      const bool covers =
          sym.st_size == 0 ? sym.st_value == address : address - sym.st_value < sym.st_size;
      if (!covers)
        continue;
      if (!found || sym.st_value > best->st_value ||
          (sym.st_value == best->st_value && best->st_size == 0 && sym.st_size != 0)) {
        *best = sym;
        found = true;
      }
    }
  }
  return found;
}

// Copies the name at `name_offset` of the string table into `out` when it
// fits with its NUL; the length is found first, so `out` stays untouched
// otherwise.
bool CopyName(const ElfModule &module, const Table &table, uint64_t name_offset, char *out,
              int out_size) {
  if (out_size <= 0 || name_offset >= table.strings_size)
    return false;
  const uint64_t available = table.strings_size - name_offset;
  const uint64_t limit =
      static_cast<uint64_t>(out_size) < available ? static_cast<uint64_t>(out_size) : available;
  uint64_t length = 0;
  bool terminated = false;
  char chunk[256];
  while (length < limit && !terminated) {
    const uint64_t want = limit - length < sizeof(chunk) ? limit - length : sizeof(chunk);
    if (!ReadExactly(module.fd, chunk, static_cast<size_t>(want),
                     table.strings_offset + name_offset + length))
      return false;
    const void *nul = memchr(chunk, '\0', static_cast<size_t>(want));
    if (nul != nullptr) {
      length += static_cast<uint64_t>(static_cast<const char *>(nul) - chunk);
      terminated = true;
    } else {
      length += want;
    }
  }
  // Too long for the buffer, or running off the table: no name is better
  // than a cut one.
  if (!terminated || length == 0)
    return false;
  return ReadExactly(module.fd, out, static_cast<size_t>(length) + 1,
                     table.strings_offset + name_offset) &&
         out[length] == '\0';
}

// Appends to a bounded, always terminated text.
class TextWriter {
public:
  TextWriter(char *out, int size) : out_(out), size_(size), length_(0) {
    if (size_ > 0)
      out_[0] = '\0';
  }
  void Append(const char *text) {
    for (; *text != '\0' && length_ + 1 < size_; ++text)
      out_[length_++] = *text;
    if (size_ > 0)
      out_[length_] = '\0';
  }
  void AppendHex(uint64_t value) {
    char digits[17];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[value & 0xf];
      value >>= 4;
    } while (value != 0);
    char reversed[17];
    for (int i = 0; i < n; ++i)
      reversed[i] = digits[n - 1 - i];
    reversed[n] = '\0';
    Append(reversed);
  }

private:
  char *out_;
  int size_;
  int length_;
};

} // namespace

bool FindElfSymbolName(const ElfModule &module, char *out, int out_size) {
  const uint32_t kTypes[] = {SHT_SYMTAB, SHT_DYNSYM};
  for (const uint32_t type : kTypes) {
    Table table;
    Sym sym;
    if (FindTable(module, type, &table) &&
        FindCoveringSymbol(module, table, module.file_address, &sym))
      return CopyName(module, table, sym.st_name, out, out_size);
  }
  return false;
}

bool ReadElfBuildId(const ElfModule &module, char *out, int out_size) {
  for (int i = 0; i < module.phnum; ++i) {
    Phdr phdr;
    if (!ReadProgramHeader(module, i, &phdr))
      return false;
    if (phdr.p_type != PT_NOTE || !InFile(phdr.p_offset, phdr.p_filesz, module.file_size))
      continue;
    // Notes are padded to 4 bytes, or to 8 in a segment aligned so.
    const uint64_t align = phdr.p_align == 8 ? 8 : 4;
    uint64_t at = 0;
    while (at + sizeof(Nhdr) <= phdr.p_filesz) {
      Nhdr note;
      if (!ReadExactly(module.fd, &note, sizeof(note), phdr.p_offset + at))
        return false;
      const uint64_t name_at = at + sizeof(note);
      const uint64_t desc_at = name_at + ((uint64_t{note.n_namesz} + align - 1) & ~(align - 1));
      const uint64_t next = desc_at + ((uint64_t{note.n_descsz} + align - 1) & ~(align - 1));
      if (desc_at + note.n_descsz > phdr.p_filesz)
        break;
      char name[4];
      if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == sizeof(name) &&
          ReadExactly(module.fd, name, sizeof(name), phdr.p_offset + name_at) &&
          memcmp(name, "GNU", sizeof(name)) == 0) {
        unsigned char id[kMaxBuildIdBytes];
        const uint64_t id_size = note.n_descsz < sizeof(id) ? note.n_descsz : sizeof(id);
        if (id_size == 0 || 2 * id_size + 1 > static_cast<uint64_t>(out_size) ||
            !ReadExactly(module.fd, id, static_cast<size_t>(id_size), phdr.p_offset + desc_at))
          return false;
        for (uint64_t k = 0; k < id_size; ++k) {
          out[2 * k] = "0123456789abcdef"[id[k] >> 4];
          out[2 * k + 1] = "0123456789abcdef"[id[k] & 0xf];
        }
        out[2 * id_size] = '\0';
        return true;
      }
      at = next;
    }
  }
  return false;
}

bool DescribeElfModule(const void *pc, char *out, int out_size) {
  if (out_size <= 0)
    return false;
  ElfModule module;
  if (!OpenElfModule(pc, &module))
    return false;
  char build_id[2 * kMaxBuildIdBytes + 1];
  const bool has_build_id = ReadElfBuildId(module, build_id, sizeof(build_id));
  CloseElfModule(&module);
  TextWriter text(out, out_size);
  text.Append(module.path);
  text.Append("+0x");
  text.AppendHex(module.file_address);
  if (has_build_id) {
    text.Append(" build-id=");
    text.Append(build_id);
  }
  return true;
}

bool LookupElfSymbol(const void *pc, char *out, int out_size) {
  ElfModule module;
  if (!OpenElfModule(pc, &module))
    return false;
  const bool found = FindElfSymbolName(module, out, out_size);
  CloseElfModule(&module);
  return found;
}

} // namespace talvik
