// Demangle against the system's full demangler, abi::__cxa_demangle, on the
// C++ symbols of the libstdc++ this program runs with. Each iteration
// demangles one name, cycling through all of them, so the time per iteration
// is the mean time per name. Heap allocations are counted by hooking malloc
// and reported per call.
#include <benchmark/benchmark.h>
#include <cxxabi.h>
#include <link.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "talvik/demangle.h"

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *ptr, size_t size);
void __libc_free(void *ptr);
}

namespace {
std::atomic<long> g_allocations{0};
} // namespace

// Every allocation of the process goes through these, operator new included,
// since libstdc++'s operator new calls malloc.
extern "C" void *malloc(size_t size) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
extern "C" void *calloc(size_t count, size_t size) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
extern "C" void *realloc(void *ptr, size_t size) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(ptr, size);
}
extern "C" void free(void *ptr) noexcept { __libc_free(ptr); }

namespace {

// Used only when nm cannot list the real symbols.
const char *const kFallbackNames[] = {
    "_ZNSt6vectorIiSaIiEE9push_backERKi",
    "_ZNKSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEE7compareEPKc",
    "_ZNSt8ios_base4InitC1Ev",
    "_ZNSo9_M_insertIdEERSoT_",
    "_ZNSt13basic_filebufIcSt11char_traitsIcEE4openEPKcSt13_Ios_Openmode",
    "_ZTISt9exception",
    "_ZN9__gnu_cxx18stdio_sync_filebufIwSt11char_traitsIwEE6xsputnEPKwl",
    "_ZNKSt7codecvtIwc11__mbstate_tE9do_lengthERS0_PKcS4_m",
};

int FindLibstdcxx(struct dl_phdr_info *info, size_t, void *data) {
  if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, "libstdc++") != nullptr) {
    *static_cast<std::string *>(data) = info->dlpi_name;
    return 1;
  }
  return 0;
}

std::vector<std::string> LoadNames() {
  std::string library;
  dl_iterate_phdr(FindLibstdcxx, &library);
  if (library.empty()) {
    library = "/usr/lib/x86_64-linux-gnu/libstdc++.so.6";
  }
  std::set<std::string> unique;
  const std::string command = "nm -D --defined-only '" + library + "' 2>/dev/null";
  if (FILE *pipe = popen(command.c_str(), "r")) {
    char line[8192];
    while (std::fgets(line, sizeof(line), pipe) != nullptr) {
      line[std::strcspn(line, "\n")] = '\0';
      const char *name = std::strrchr(line, ' ');
      name = name != nullptr ? name + 1 : line;
      if (std::strncmp(name, "_Z", 2) == 0) {
        // Both demanglers get the bare mangled name; the full one knows no
        // symbol versions.
        unique.insert(std::string(name, std::strcspn(name, "@")));
      }
    }
    pclose(pipe);
  }
  std::vector<std::string> names(unique.begin(), unique.end());
  if (names.empty()) {
    std::fprintf(stderr, "nm could not list %s; using %zu built-in names instead\n",
                 library.c_str(), sizeof(kFallbackNames) / sizeof(kFallbackNames[0]));
    names.assign(std::begin(kFallbackNames), std::end(kFallbackNames));
  } else {
    std::fprintf(stderr, "%zu distinct C++ symbols of %s\n", names.size(), library.c_str());
  }
  return names;
}

const std::vector<std::string> &Names() {
  static const std::vector<std::string> names = LoadNames();
  return names;
}

void ReportCounters(benchmark::State &state, long allocations, long accepted) {
  state.counters["allocs_per_call"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
  state.counters["accepted"] =
      benchmark::Counter(static_cast<double>(accepted), benchmark::Counter::kAvgIterations);
  state.counters["names"] = static_cast<double>(Names().size());
}

void BM_TalvikDemangle(benchmark::State &state) {
  const std::vector<std::string> &names = Names();
  size_t next = 0;
  long accepted = 0;
  char out[256];
  const long allocations_before = g_allocations.load();
  for (auto _ : state) {
    const bool ok = talvik::Demangle(names[next].c_str(), out, sizeof(out));
    benchmark::DoNotOptimize(ok);
    benchmark::ClobberMemory();
    accepted += ok;
    next = next + 1 == names.size() ? 0 : next + 1;
  }
  ReportCounters(state, g_allocations.load() - allocations_before, accepted);
}
BENCHMARK(BM_TalvikDemangle);

// The usual call: a fresh result buffer per name, freed afterwards.
void BM_CxaDemangle(benchmark::State &state) {
  const std::vector<std::string> &names = Names();
  size_t next = 0;
  long accepted = 0;
  const long allocations_before = g_allocations.load();
  for (auto _ : state) {
    int status = 0;
    char *result = abi::__cxa_demangle(names[next].c_str(), nullptr, nullptr, &status);
    benchmark::DoNotOptimize(result);
    accepted += status == 0;
    std::free(result);
    next = next + 1 == names.size() ? 0 : next + 1;
  }
  ReportCounters(state, g_allocations.load() - allocations_before, accepted);
}
BENCHMARK(BM_CxaDemangle);

// Its cheapest use: one result buffer kept across calls and grown as needed.
void BM_CxaDemangleReusedBuffer(benchmark::State &state) {
  const std::vector<std::string> &names = Names();
  size_t next = 0;
  long accepted = 0;
  size_t length = 4096;
  char *buffer = static_cast<char *>(std::malloc(length));
  const long allocations_before = g_allocations.load();
  for (auto _ : state) {
    int status = 0;
    char *result = abi::__cxa_demangle(names[next].c_str(), buffer, &length, &status);
    benchmark::DoNotOptimize(result);
    if (result != nullptr) {
      buffer = result;
    }
    accepted += status == 0;
    next = next + 1 == names.size() ? 0 : next + 1;
  }
  ReportCounters(state, g_allocations.load() - allocations_before, accepted);
  std::free(buffer);
}
BENCHMARK(BM_CxaDemangleReusedBuffer);

// The two demanglers in alternating rounds over all the names, each round
// timed on its own: on a loaded machine both see the same contention, so the
// median of the per-round ratios is steadier than two separate benchmarks.
void BM_InterleavedRatio(benchmark::State &state) {
  const std::vector<std::string> &names = Names();
  std::vector<double> ratios;
  char out[256];
  long accepted = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (const std::string &name : names) {
      const bool ok = talvik::Demangle(name.c_str(), out, sizeof(out));
      benchmark::DoNotOptimize(ok);
      benchmark::ClobberMemory();
      accepted += ok;
    }
    const auto middle = std::chrono::steady_clock::now();
    for (const std::string &name : names) {
      int status = 0;
      char *result = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
      benchmark::DoNotOptimize(result);
      std::free(result);
    }
    const auto end = std::chrono::steady_clock::now();
    ratios.push_back(std::chrono::duration<double>(end - middle).count() /
                     std::chrono::duration<double>(middle - start).count());
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["cxa_over_talvik_median"] = ratios[ratios.size() / 2];
  state.counters["cxa_over_talvik_p10"] = ratios[ratios.size() / 10];
  state.counters["cxa_over_talvik_p90"] = ratios[ratios.size() * 9 / 10];
  state.counters["accepted"] = benchmark::Counter(static_cast<double>(accepted) / names.size(),
                                                  benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_InterleavedRatio)->Iterations(200)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
