// talvik's side of the comparison, plus the two workloads that have no
// logging peer: demangling (against the C++ runtime's abi::__cxa_demangle)
// and stack capture with symbolisation (against glibc's backtrace and
// backtrace_symbols).

#include <cxxabi.h>
#include <execinfo.h>

#include <fstream>

#include "driver.h"
#include "talvik/demangle.h"
#include "talvik/logging.h"
#include "talvik/stacktrace.h"
#include "talvik/symbolize.h"

// ---------------------------------------------------------------------------
// Stack capture and symbolisation of 20 frames. These functions have external
// linkage: the dynamic symbol table, which both sides read, then names them.

namespace stack_workload {

const int kFrames = 20;

struct StackJob {
  long captures;
  bool use_talvik;
  double seconds;
  long allocations;
  int frames;
  long named;
  std::string sample;
};

// Both sides capture kFrames return addresses and turn each into text:
// talvik writes names into a caller's buffer; glibc returns one heap block
// of "object(symbol+offset) [address]" lines that the caller frees.
__attribute__((noinline)) long CaptureOnce(bool use_talvik, int *frames, std::string *sample) {
  void *pcs[kFrames];
  long named = 0;
  if (use_talvik) {
    const int n = talvik::GetStackTrace(pcs, kFrames, 0);
    *frames = n;
    char name[1024];
    for (int k = 0; k < n; ++k) {
      if (talvik::Symbolize(reinterpret_cast<char *>(pcs[k]) - 1, name, sizeof(name))) {
        ++named;
        if (sample != nullptr && k == n / 2)
          *sample = name;
      }
    }
  } else {
    const int n = backtrace(pcs, kFrames);
    *frames = n;
    char **lines = backtrace_symbols(pcs, n);
    if (lines != nullptr) {
      for (int k = 0; k < n; ++k) {
        if (strchr(lines[k], '(') != nullptr && strchr(lines[k], '(')[1] != '+')
          ++named;
      }
      if (sample != nullptr && n > 0)
        *sample = lines[n / 2];
      free(lines);
    }
  }
  return named;
}

__attribute__((noinline)) void RunCaptures(StackJob *job) {
  int frames = 0;
  // Untimed: the first unwind loads the unwinder and faults in its tables.
  job->named = CaptureOnce(job->use_talvik, &frames, &job->sample);
  compare::g_allocations.store(0);
  compare::g_count_allocations.store(true);
  CaptureOnce(job->use_talvik, &frames, nullptr);
  compare::g_count_allocations.store(false);
  job->allocations = compare::g_allocations.load();
  const compare::Clock::time_point start = compare::Clock::now();
  for (long c = 0; c < job->captures; ++c)
    CaptureOnce(job->use_talvik, &frames, nullptr);
  job->seconds = compare::SecondsSince(start);
  job->frames = frames;
}

// A chain of real frames, deeper than the capture, so every captured frame
// is one of these and both sides see the same stack.
__attribute__((noinline)) long Descend(int depth, StackJob *job) {
  if (depth == 0) {
    RunCaptures(job);
    return job->named;
  }
  const long r = Descend(depth - 1, job);
  compare::KeepAlive(depth);
  return r + depth;
}

} // namespace stack_workload

namespace {

struct TalvikLib {
  static constexpr const char *kName = "talvik";
  // Each log file starts with three header lines.
  static constexpr compare::LineForm kLineForm = {3, false, false};
  static constexpr int kDisabledVariants = 2;

  static void Init(const std::string &dir, const char *argv0) {
    FLAGS_log_dir = dir;
    talvik::InitTalvikLogging(argv0);
  }

  static void Request(int64_t i, double ms, const std::string &name);
  static void Text(const std::string &text);

  static const char *DisabledLabel(int v) {
    return v == 0 ? "VLOG(2), v=0" : "LOG(INFO), minloglevel=1";
  }

  // Form 0 is a verbose statement above the verbosity; form 1 an INFO
  // statement below the minimum level.
  static void DisableFor(int v) {
    FLAGS_v = 0;
    FLAGS_minloglevel = v == 0 ? 0 : 1;
  }

  template <int V> static void Disabled(int64_t i, double ms, const std::string &name) {
    if constexpr (V == 0) {
      VLOG(2) << "request " << i << " served in " << ms << " ms by " << name;
    } else {
      LOG(INFO) << "request " << i << " served in " << ms << " ms by " << name;
    }
  }

  static void Flush() { talvik::FlushLogFiles(talvik::INFO); }
  static void Shutdown() { talvik::ShutdownTalvikLogging(); }

  static int Extra(const compare::Args &args);
};

// ---------------------------------------------------------------------------
// Demangling.

std::vector<std::string> ReadNames(const std::string &path) {
  std::vector<std::string> names;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 2, "_Z") == 0)
      names.push_back(line);
  }
  return names;
}

// Demangles every name once with `demangle`, which returns whether it
// succeeded and the first byte of its text (kept so the work is used).
template <class F> long DemanglePass(const std::vector<std::string> &names, F demangle) {
  long ok = 0;
  for (const std::string &name : names) {
    unsigned char first = 0;
    if (demangle(name.c_str(), &first))
      ++ok;
    compare::KeepAlive(first);
  }
  return ok;
}

template <class F>
void MeasureDemangle(const char *library, const std::vector<std::string> &names, long passes,
                     F demangle) {
  // One untimed pass warms caches and counts the allocations of one pass.
  compare::g_allocations.store(0);
  compare::g_count_allocations.store(true);
  const long ok = DemanglePass(names, demangle);
  compare::g_count_allocations.store(false);
  const long allocations = compare::g_allocations.load();

  const compare::Clock::time_point start = compare::Clock::now();
  for (long p = 0; p < passes; ++p)
    DemanglePass(names, demangle);
  const double s = compare::SecondsSince(start);
  const double total = static_cast<double>(names.size()) * static_cast<double>(passes);

  compare::Result r(library, "demangle");
  r.Set("names", static_cast<long>(names.size()));
  r.Set("passes", passes);
  r.Set("succeeded", ok);
  r.Set("ns_per_op", s * 1e9 / total);
  r.Set("allocs_per_op", static_cast<double>(allocations) / static_cast<double>(names.size()));
  r.Print();
}

bool RunDemangle(const compare::Args &args) {
  const std::vector<std::string> names = ReadNames(args.names);
  if (names.empty()) {
    fprintf(stderr, "no mangled names in %s\n", args.names.c_str());
    return false;
  }
  const long passes = args.iterations;
  // The buffer of a stack trace line: a name that does not fit fails.
  MeasureDemangle("talvik", names, passes, [](const char *mangled, unsigned char *first) {
    char out[1024];
    const bool ok = talvik::Demangle(mangled, out, sizeof(out));
    *first = static_cast<unsigned char>(out[0]);
    return ok;
  });
  MeasureDemangle("__cxa_demangle", names, passes, [](const char *mangled, unsigned char *first) {
    int status = 0;
    char *out = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    if (out == nullptr)
      return false;
    *first = static_cast<unsigned char>(out[0]);
    free(out);
    return status == 0;
  });
  return true;
}

bool RunStack(const compare::Args &args) {
  using namespace stack_workload;
  for (int side = 0; side < 2; ++side) {
    StackJob job{};
    job.captures = args.iterations;
    job.use_talvik = side == 0;
    Descend(kFrames + 5, &job);
    compare::Result r(job.use_talvik ? "talvik" : "glibc backtrace", "stack");
    r.Set("captures", job.captures);
    r.Set("frames", job.frames);
    r.Set("named_frames", job.named);
    r.Set("sample", job.sample);
    r.Set("ns_per_op", job.seconds * 1e9 / static_cast<double>(job.captures));
    r.Set("allocs_per_op", static_cast<double>(job.allocations));
    r.Print();
  }
  return true;
}

int TalvikLib::Extra(const compare::Args &args) {
  if (args.workload == "demangle")
    return RunDemangle(args) ? 0 : 1;
  if (args.workload == "stack")
    return RunStack(args) ? 0 : 1;
  return -1;
}

} // namespace

int main(int argc, char **argv) { return compare::Run<TalvikLib>(argc, argv); }

// The statements whose lines are checked, last in the file: #line renames
// everything after it.
// clang-format off
void TalvikLib::Request(int64_t i, double ms, const std::string &name) {
#line 9001 "workload.cc"
  LOG(INFO) << "request " << i << " served in " << ms << " ms by " << name;
}
void TalvikLib::Text(const std::string &text) {
#line 9002 "workload.cc"
  LOG(INFO) << text;
}
// clang-format on
