// The driver shared by every workload program: argument parsing, timing,
// threads, the allocation counter and the one-line JSON result.
//
// A program defines a library adaptor `Lib` with static members and calls
// compare::Run<Lib>(argc, argv) from main:
//
//   kName                   library name in the results
//   kLineForm               how its prefix writes the fields no library can
//                           match byte for byte (see LineForm)
//   Init(dir, argv0)        create a synchronous logger writing one file in `dir`
//   Request(i, ms, name)    one INFO statement "request <i> served in <ms> ms by <name>"
//                           on line kRequestLine of "workload.cc" (#line)
//   Text(text)              one INFO statement of a fixed text, on line kTextLine
//   kDisabledVariants       number of disabled-statement forms (1 or 2)
//   DisabledLabel(v)        name of form v
//   DisableFor(v)           set the level that rejects form v (after Init)
//   Disabled<v>(i, ms, name) the request statement below the logger's level
//   Flush()                 push everything written so far to the file
//   Shutdown()              close the logger
//   Extra(args)             library-specific workloads: exit status, -1 when unknown
//
// This header is included by exactly one translation unit per program: it
// defines the process's allocation functions.
#ifndef TALVIK_BENCH_PEERS_DRIVER_H_
#define TALVIK_BENCH_PEERS_DRIVER_H_

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <new>
#include <string>
#include <thread>
#include <vector>

// ---------------------------------------------------------------------------
// Allocation counting. Every heap allocation of the process (operator new in
// all its forms, malloc and its relatives, whoever calls them: the program,
// the logging library, libstdc++, fmt, Boost) passes through here. Counting
// is off except around a measured stretch, so timed workloads pay only a
// relaxed load and a branch per allocation, the same for every library.

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t n, size_t size);
void *__libc_realloc(void *p, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
}

namespace compare {
std::atomic<bool> g_count_allocations{false};
std::atomic<long> g_allocations{0};

inline void NoteAllocation() {
  if (__builtin_expect(g_count_allocations.load(std::memory_order_relaxed), 0))
    g_allocations.fetch_add(1, std::memory_order_relaxed);
}
} // namespace compare

extern "C" {
void *malloc(size_t size) {
  compare::NoteAllocation();
  return __libc_malloc(size);
}
void *calloc(size_t n, size_t size) {
  compare::NoteAllocation();
  return __libc_calloc(n, size);
}
void *realloc(void *p, size_t size) {
  compare::NoteAllocation();
  return __libc_realloc(p, size);
}
void *memalign(size_t alignment, size_t size) {
  compare::NoteAllocation();
  return __libc_memalign(alignment, size);
}
void *aligned_alloc(size_t alignment, size_t size) {
  compare::NoteAllocation();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void **out, size_t alignment, size_t size) {
  compare::NoteAllocation();
  void *p = __libc_memalign(alignment, size);
  if (p == nullptr)
    return ENOMEM;
  *out = p;
  return 0;
}
}

namespace compare {
inline void *NewOrThrow(size_t size) {
  void *p = malloc(size == 0 ? 1 : size);
  if (p == nullptr)
    throw std::bad_alloc();
  return p;
}
inline void *AlignedNewOrThrow(size_t size, std::align_val_t alignment) {
  void *p = aligned_alloc(static_cast<size_t>(alignment), size == 0 ? 1 : size);
  if (p == nullptr)
    throw std::bad_alloc();
  return p;
}
} // namespace compare

void *operator new(size_t size) { return compare::NewOrThrow(size); }
void *operator new[](size_t size) { return compare::NewOrThrow(size); }
void *operator new(size_t size, const std::nothrow_t &) noexcept { return malloc(size ? size : 1); }
void *operator new[](size_t size, const std::nothrow_t &) noexcept {
  return malloc(size ? size : 1);
}
void *operator new(size_t size, std::align_val_t a) { return compare::AlignedNewOrThrow(size, a); }
void *operator new[](size_t size, std::align_val_t a) {
  return compare::AlignedNewOrThrow(size, a);
}
void *operator new(size_t size, std::align_val_t a, const std::nothrow_t &) noexcept {
  return aligned_alloc(static_cast<size_t>(a), size ? size : 1);
}
void *operator new[](size_t size, std::align_val_t a, const std::nothrow_t &) noexcept {
  return aligned_alloc(static_cast<size_t>(a), size ? size : 1);
}
void operator delete(void *p) noexcept { free(p); }
void operator delete[](void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }
void operator delete[](void *p, size_t) noexcept { free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { free(p); }
void operator delete(void *p, std::align_val_t) noexcept { free(p); }
void operator delete[](void *p, std::align_val_t) noexcept { free(p); }
void operator delete(void *p, size_t, std::align_val_t) noexcept { free(p); }
void operator delete[](void *p, size_t, std::align_val_t) noexcept { free(p); }

namespace compare {

// ---------------------------------------------------------------------------
// Helpers.

using Clock = std::chrono::steady_clock;

inline double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Makes `value` (kept in a register, so no store-to-load latency joins the
// loop) look read and changed, and memory clobbered: a loop around a statement
// that does nothing visible still runs every step and reloads every global
// the statement tests.
template <class T> inline void KeepAlive(T &value) { asm volatile("" : "+r"(value) : : "memory"); }

// The base name of a source path, as every library here prints it.
inline const char *BaseName(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// The double of every request message. Read through a volatile, so no
// library can format it at compile time; its shortest text ({} in fmt) and
// its %g text (stream insertion) are the same, "3.25".
inline volatile double g_request_ms = 3.25;
inline double RequestMs() { return g_request_ms; }

// Each library's statements stand on these lines of a file named
// "workload.cc" (set with #line), so that the file:line fields agree.
constexpr int kRequestLine = 9001;
constexpr int kTextLine = 9002;

// The fields of a line's prefix that a library writes its own way; the
// rest of every line must be byte-identical across the libraries:
//   "I" mmdd " " hh:mm:ss FRACTION " " THREAD " workload.cc:" line "] " text
struct LineForm {
  int header_lines;       // lines a log file starts with before any message
  bool hex_thread_id;     // THREAD is 0x and 16 hex digits, not "%5d" of the system id
  bool millis_and_micros; // FRACTION is ".mmm.uuu", not ".uuuuuu"
};
constexpr LineForm kPlainLineForm = {0, false, false};

struct Args {
  std::string workload;
  std::string dir;
  std::string names; // file of mangled names, one a line
  long messages = 1000000;
  long iterations = 100000000;
  long warmup = 10000;
  int threads = 1;
  int length = 0;
  int variant = 0;
  double min_seconds = 0.3; // shortest timed run of a calibrated loop
};

inline bool ParseArgs(int argc, char **argv, Args *args) {
  if (argc < 2)
    return false;
  args->workload = argv[1];
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const char *value = argv[i + 1];
    if (key == "--dir")
      args->dir = value;
    else if (key == "--names")
      args->names = value;
    else if (key == "--messages")
      args->messages = atol(value);
    else if (key == "--iterations")
      args->iterations = atol(value);
    else if (key == "--warmup")
      args->warmup = atol(value);
    else if (key == "--threads")
      args->threads = atoi(value);
    else if (key == "--length")
      args->length = atoi(value);
    else if (key == "--variant")
      args->variant = atoi(value);
    else if (key == "--min-seconds")
      args->min_seconds = atof(value);
    else
      return false;
  }
  return true;
}

inline std::string JsonEscape(const std::string &s) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

// One result line: numbers as given, strings escaped.
class Result {
public:
  Result(const char *library, const std::string &workload) {
    Set("library", library);
    Set("workload", workload);
  }
  void Set(const std::string &key, const std::string &value) {
    fields_[key] = "\"" + JsonEscape(value) + "\"";
  }
  void Set(const std::string &key, const char *value) { Set(key, std::string(value)); }
  void Set(const std::string &key, double value) {
    char buf[64];
    snprintf(buf, sizeof buf, "%.6g", value);
    fields_[key] = buf;
  }
  void Set(const std::string &key, long value) { fields_[key] = std::to_string(value); }
  void Set(const std::string &key, int value) { fields_[key] = std::to_string(value); }
  void Print() const {
    std::string line = "{";
    for (const auto &f : fields_) {
      if (line.size() > 1)
        line += ", ";
      line += "\"" + f.first + "\": " + f.second;
    }
    line += "}\n";
    fputs(line.c_str(), stdout);
    fflush(stdout);
  }

private:
  std::map<std::string, std::string> fields_;
};

// Counts the lines in the regular files of `dir` (symbolic links are
// skipped) and keeps the last line seen, so that a run proves its messages
// reached the file.
struct FileCheck {
  long lines = 0;
  long bytes = 0;
  std::string last_line;
};

inline FileCheck CheckFiles(const std::string &dir) {
  FileCheck check;
  DIR *d = opendir(dir.c_str());
  if (d == nullptr)
    return check;
  std::vector<char> buf(1 << 20);
  while (struct dirent *entry = readdir(d)) {
    const std::string path = dir + "/" + entry->d_name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      continue;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr)
      continue;
    std::string current;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), f)) > 0) {
      check.bytes += static_cast<long>(n);
      const char *p = buf.data();
      const char *end = p + n;
      while (p < end) {
        const char *nl = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
        const char *stop = nl ? nl : end;
        // The start of a line is enough to show what was written.
        if (current.size() < 160)
          current.append(p, std::min<size_t>(static_cast<size_t>(stop - p), 160 - current.size()));
        if (nl == nullptr)
          break;
        ++check.lines;
        check.last_line.swap(current);
        current.clear();
        p = nl + 1;
      }
    }
    fclose(f);
  }
  closedir(d);
  return check;
}

inline void AddFileCheck(Result *r, const std::string &dir) {
  const FileCheck check = CheckFiles(dir);
  r->Set("lines", check.lines);
  r->Set("bytes", check.bytes);
  r->Set("last_line", check.last_line);
}

// ---------------------------------------------------------------------------
// The line check: every line a workload wrote, field by field, against the
// line it asked for.

inline bool Digits(const char *&p, int n) {
  for (int k = 0; k < n; ++k, ++p) {
    if (*p < '0' || *p > '9')
      return false;
  }
  return true;
}

inline bool Literal(const char *&p, const char *text) {
  const size_t n = strlen(text);
  if (strncmp(p, text, n) != 0)
    return false;
  p += n;
  return true;
}

// Moves past the prefix of an INFO line from statement line `line`; false
// when any field departs from `form`.
inline bool SkipPrefix(const char *&p, const LineForm &form, int line) {
  if (!Literal(p, "I") || !Digits(p, 4) || !Literal(p, " ") || !Digits(p, 2) || !Literal(p, ":") ||
      !Digits(p, 2) || !Literal(p, ":") || !Digits(p, 2) || !Literal(p, "."))
    return false;
  if (form.millis_and_micros) {
    if (!Digits(p, 3) || !Literal(p, ".") || !Digits(p, 3))
      return false;
  } else if (!Digits(p, 6)) {
    return false;
  }
  if (!Literal(p, " "))
    return false;
  if (form.hex_thread_id) {
    if (!Literal(p, "0x"))
      return false;
    for (int k = 0; k < 16; ++k, ++p) {
      if (!isxdigit(static_cast<unsigned char>(*p)))
        return false;
    }
  } else {
    // "%5d": right-aligned in five columns, wider numbers whole.
    const char *start = p;
    while (*p == ' ')
      ++p;
    const char *digits = p;
    while (*p >= '0' && *p <= '9')
      ++p;
    if (p == digits || p - start < 5 || (p - start > 5 && digits != start))
      return false;
  }
  return Literal(p, (" workload.cc:" + std::to_string(line) + "] ").c_str());
}

struct LineCheck {
  long lines = 0;      // message lines read
  long mismatches = 0; // lines that are not the line asked for
  std::string first_mismatch;
  std::string last_line;
};

// What a workload asked for: request messages from `names` (each numbered
// 0, 1, ... in order, `per_name` of them) or, with length > 0, `per_name`
// messages of that many 'x'. Both begin with the warm-up request.
struct Expected {
  std::vector<std::string> names;
  long per_name = 0;
  int length = 0;
};

inline LineCheck CheckLines(const std::string &dir, const LineForm &form, const Expected &want) {
  LineCheck check;
  std::map<std::string, long> next;
  for (const std::string &name : want.names)
    next[name] = 0;
  bool warmed_up = false;
  long texts = 0;
  const std::string text(static_cast<size_t>(want.length), 'x');
  auto mismatch = [&check](const std::string &line) {
    if (check.mismatches++ == 0)
      check.first_mismatch = line.substr(0, 200);
  };
  DIR *d = opendir(dir.c_str());
  if (d == nullptr)
    return check;
  while (struct dirent *entry = readdir(d)) {
    const std::string path = dir + "/" + entry->d_name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      continue;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr)
      continue;
    std::string line;
    int number = 0;
    for (int c; (c = fgetc_unlocked(f)) != EOF;) {
      if (c != '\n') {
        line += static_cast<char>(c);
        continue;
      }
      if (++number > form.header_lines) {
        ++check.lines;
        check.last_line = line.substr(0, 160);
        const char *p = line.c_str();
        const bool is_text = want.length > 0 && warmed_up;
        if (!SkipPrefix(p, form, is_text ? kTextLine : kRequestLine)) {
          mismatch(line);
        } else if (is_text) {
          if (text != p)
            mismatch(line);
          else
            ++texts;
        } else if (!warmed_up) {
          warmed_up = strcmp(p, "request -1 served in 0 ms by warm-up") == 0;
          if (!warmed_up)
            mismatch(line);
        } else {
          // "request <i> served in 3.25 ms by <name>", i the name's next number.
          char *end = nullptr;
          const long i = Literal(p, "request ") ? strtol(p, &end, 10) : -1;
          p = end != nullptr ? end : p;
          auto it =
              end != nullptr && Literal(p, " served in 3.25 ms by ") ? next.find(p) : next.end();
          if (it == next.end() || it->second != i)
            mismatch(line);
          else
            ++it->second;
        }
      }
      line.clear();
    }
    if (!line.empty())
      mismatch(line); // a line without its newline
    fclose(f);
  }
  closedir(d);
  // Every message asked for is there, once.
  if (!warmed_up)
    mismatch("(no warm-up line)");
  for (const auto &n : next) {
    if (n.second != want.per_name)
      mismatch("(" + std::to_string(n.second) + " messages of " + n.first + ")");
  }
  if (want.length > 0 && texts != want.per_name)
    mismatch("(" + std::to_string(texts) + " texts)");
  return check;
}

inline void AddLineCheck(Result *r, const std::string &dir, const LineForm &form,
                         const Expected &want) {
  const LineCheck check = CheckLines(dir, form, want);
  r->Set("lines", check.lines);
  r->Set("mismatches", check.mismatches);
  r->Set("first_mismatch", check.first_mismatch);
  r->Set("last_line", check.last_line);
}

// Starts `threads` threads that each call `body(t)` at the same moment and
// returns the seconds until the last one finished plus `after()`.
template <class Body, class After> double TimeThreads(int threads, Body body, After after) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> workers;
  workers.reserve(static_cast<size_t>(threads));
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      ready.fetch_add(1);
      while (!go.load(std::memory_order_acquire))
        sched_yield();
      body(t);
    });
  }
  while (ready.load() < threads)
    sched_yield();
  const Clock::time_point start = Clock::now();
  go.store(true, std::memory_order_release);
  for (std::thread &w : workers)
    w.join();
  after();
  return SecondsSince(start);
}

template <class Lib, int V> double DisabledLoop(long iterations) {
  const std::string name = "worker-0";
  const Clock::time_point start = Clock::now();
  for (int64_t i = 0; i < iterations; ++i) {
    Lib::template Disabled<V>(i, RequestMs(), name);
    KeepAlive(i);
  }
  return SecondsSince(start);
}

inline double EmptyLoop(long iterations) {
  const Clock::time_point start = Clock::now();
  for (int64_t i = 0; i < iterations; ++i)
    KeepAlive(i);
  return SecondsSince(start);
}

// Runs `loop(n)` with growing n until one run lasts at least `min_seconds`
// or n reaches `max_iterations`; reports the last run. A statement of a
// fraction of a nanosecond then runs long enough to time, and one of a
// hundred nanoseconds does not hold the whole comparison up.
template <class Loop>
double Calibrated(Loop loop, long max_iterations, double min_seconds, long *iterations) {
  long n = std::min<long>(1000000, max_iterations);
  for (;;) {
    const double s = loop(n);
    if (s >= min_seconds || n >= max_iterations) {
      *iterations = n;
      return s;
    }
    // Aim a little past the target so that the next run is the last.
    const double factor = s > 0 ? 1.2 * min_seconds / s : 10.0;
    n = std::min<long>(max_iterations, static_cast<long>(static_cast<double>(n) *
                                                         std::min(std::max(factor, 2.0), 100.0)));
  }
}

// ---------------------------------------------------------------------------
// The workloads common to every library.

template <class Lib> int Run(int argc, char **argv) {
  Args args;
  if (!ParseArgs(argc, argv, &args)) {
    fprintf(stderr,
            "usage: %s request|threads|length|allocs|disabled|empty|... --dir DIR "
            "[--messages N] [--threads T] [--length L] [--iterations N] [--variant V] "
            "[--min-seconds S] [--names FILE]\n",
            argv[0]);
    return 2;
  }
  const std::string &w = args.workload;
  Result r(Lib::kName, w);

  if (w == "empty") {
    long n = 0;
    const double s = Calibrated(EmptyLoop, args.iterations, args.min_seconds, &n);
    r.Set("iterations", n);
    r.Set("ns_per_op", s * 1e9 / static_cast<double>(n));
    r.Print();
    return 0;
  }
  if (w == "disabled") {
    if (args.variant < 0 || args.variant >= Lib::kDisabledVariants) {
      fprintf(stderr, "%s: no disabled variant %d\n", Lib::kName, args.variant);
      return 2;
    }
    Lib::Init(args.dir, argv[0]);
    Lib::DisableFor(args.variant);
    double s = 0;
    long n = 0;
    if (args.variant == 0) {
      s = Calibrated(DisabledLoop<Lib, 0>, args.iterations, args.min_seconds, &n);
    } else {
      if constexpr (Lib::kDisabledVariants > 1)
        s = Calibrated(DisabledLoop<Lib, 1>, args.iterations, args.min_seconds, &n);
    }
    Lib::Flush();
    r.Set("variant", Lib::DisabledLabel(args.variant));
    r.Set("iterations", n);
    r.Set("ns_per_op", s * 1e9 / static_cast<double>(n));
    AddFileCheck(&r, args.dir);
    Lib::Shutdown();
    r.Print();
    return 0;
  }
  if (w == "request" || w == "threads" || w == "length" || w == "allocs") {
    Lib::Init(args.dir, argv[0]);
    // One message before any clock starts: the file exists and the library
    // has done its one-time work, for every library alike.
    Lib::Request(-1, 0.0, "warm-up");
    double s = 0;
    long total = 0;
    Expected want;
    want.names = {"worker-0"};
    want.per_name = args.messages;
    if (w == "request") {
      const std::string name = "worker-0";
      const Clock::time_point start = Clock::now();
      for (long i = 0; i < args.messages; ++i)
        Lib::Request(i, RequestMs(), name);
      Lib::Flush();
      s = SecondsSince(start);
      total = args.messages;
    } else if (w == "threads") {
      const long per_thread = args.messages;
      s = TimeThreads(
          args.threads,
          [per_thread](int t) {
            const std::string name = "worker-" + std::to_string(t);
            for (long i = 0; i < per_thread; ++i)
              Lib::Request(i, RequestMs(), name);
          },
          [] { Lib::Flush(); });
      total = per_thread * args.threads;
      want.names.clear();
      for (int t = 0; t < args.threads; ++t)
        want.names.push_back("worker-" + std::to_string(t));
      r.Set("threads", args.threads);
    } else if (w == "length") {
      want.names.clear();
      want.length = args.length;
      const std::string text(static_cast<size_t>(args.length), 'x');
      const Clock::time_point start = Clock::now();
      for (long i = 0; i < args.messages; ++i)
        Lib::Text(text);
      Lib::Flush();
      s = SecondsSince(start);
      total = args.messages;
      r.Set("length", args.length);
    } else { // allocs: the steady state of the request workload
      const std::string name = "worker-0";
      long i = 0;
      for (; i < args.warmup; ++i)
        Lib::Request(i, RequestMs(), name);
      g_allocations.store(0);
      g_count_allocations.store(true);
      const Clock::time_point start = Clock::now();
      for (long k = 0; k < args.messages; ++k, ++i)
        Lib::Request(i, RequestMs(), name);
      s = SecondsSince(start);
      g_count_allocations.store(false);
      const long allocations = g_allocations.load();
      Lib::Flush();
      total = args.messages;
      want.per_name = args.warmup + args.messages;
      r.Set("allocations", allocations);
      r.Set("allocs_per_op", static_cast<double>(allocations) / static_cast<double>(total));
    }
    r.Set("messages", total);
    r.Set("seconds", s);
    r.Set("ns_per_op", s * 1e9 / static_cast<double>(total));
    AddLineCheck(&r, args.dir, Lib::kLineForm, want);
    Lib::Shutdown();
    r.Print();
    return 0;
  }
  const int status = Lib::Extra(args);
  if (status >= 0)
    return status;
  fprintf(stderr, "%s: unknown workload %s\n", Lib::kName, w.c_str());
  return 2;
}

} // namespace compare

#endif // TALVIK_BENCH_PEERS_DRIVER_H_
