// Stack capture and symbolisation of a 20-frame stack, against glibc's
// backtrace and backtrace_symbols.

#include <benchmark/benchmark.h>
#include <execinfo.h>
#include <stdlib.h>

#include "talvik/stacktrace.h"
#include "talvik/symbolize.h"

namespace {

// Each benchmark recurses through AtDepth and captures up to kFrames return addresses at the
// bottom, so all walk similar stacks. Two also turn the addresses into text; the capture-only one
// gives the share of the first that is not symbolisation.
const int kFrames = 20;

// Recurses to `depth` frames, then runs `leaf` there.
template <typename Leaf> __attribute__((noinline)) void AtDepth(int depth, Leaf &leaf) {
  if (depth > 0) {
    AtDepth(depth - 1, leaf);
    benchmark::ClobberMemory(); // keeps the call from becoming a tail call
  } else {
    leaf();
  }
}

void BM_TalvikCaptureAndSymbolize(benchmark::State &state) {
  for (auto _ : state) {
    int named = 0;
    auto leaf = [&named] {
      void *stack[kFrames];
      const int depth = talvik::GetStackTrace(stack, kFrames, 0);
      char name[1024];
      for (int i = 0; i < depth; ++i) {
        // A return address points past its call, possibly into the next function when the call
        // comes last; one byte back stays inside the caller.
        if (talvik::Symbolize(static_cast<char *>(stack[i]) - 1, name, sizeof(name)))
          ++named;
      }
    };
    // Depths 20 down to 0 make 21 nested calls, enough to fill all 20 slots.
    AtDepth(kFrames, leaf);
    benchmark::DoNotOptimize(named);
  }
}
BENCHMARK(BM_TalvikCaptureAndSymbolize);

void BM_GlibcBacktraceAndSymbols(benchmark::State &state) {
  for (auto _ : state) {
    int named = 0;
    auto leaf = [&named] {
      void *stack[kFrames];
      const int depth = backtrace(stack, kFrames);
      char **names = backtrace_symbols(stack, depth);
      named = names != nullptr ? depth : 0;
      // The strings share one malloc block with the array, so a single free releases everything.
      free(names);
    };
    AtDepth(kFrames, leaf);
    benchmark::DoNotOptimize(named);
  }
}
BENCHMARK(BM_GlibcBacktraceAndSymbols);

void BM_TalvikCaptureOnly(benchmark::State &state) {
  for (auto _ : state) {
    int depth = 0;
    auto leaf = [&depth] {
      void *stack[kFrames];
      depth = talvik::GetStackTrace(stack, kFrames, 0);
    };
    AtDepth(kFrames, leaf);
    benchmark::DoNotOptimize(depth);
  }
}
BENCHMARK(BM_TalvikCaptureOnly);

} // namespace

BENCHMARK_MAIN();
