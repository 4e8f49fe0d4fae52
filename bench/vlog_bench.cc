// The cost of a disabled verbose statement once its site has been evaluated:
// two loads and a compare, no call and no lock. Measured against an empty
// loop of the same shape; the difference is printed at the end.

#include <benchmark/benchmark.h>
#include <stdio.h>

#include <map>
#include <string>
#include <vector>

#include "talvik/logging.h"

namespace {

int never_written = 0;

// One statement site, inlined into the loop: its static pointer is shared
// by every call, so the first call initialises it for the rest.
inline __attribute__((always_inline)) void DisabledVlogSite() {
  VLOG(2) << "never written " << never_written;
}

void BM_DisabledVlog(benchmark::State &state) {
  FLAGS_v = 0;
  // The process's first evaluation parses the module list and leaves the site
  // uncached; the second caches its pointer. Only the cached path is timed.
  DisabledVlogSite();
  DisabledVlogSite();
  for (auto _ : state) {
    DisabledVlogSite();
    // Makes the compiler reload the site's pointer and level every iteration.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DisabledVlog);

void BM_EmptyLoop(benchmark::State &state) {
  for (auto _ : state) {
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_EmptyLoop);

// Console output plus the difference of the two loops' mean times (from the
// "mean" aggregates when repetitions are asked for, else from the runs).
class DifferenceReporter : public benchmark::ConsoleReporter {
public:
  DifferenceReporter() : benchmark::ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs) {
      const std::string name = run.run_name.function_name;
      if (run.run_type == Run::RT_Iteration) {
        iteration_sums_[name] += run.GetAdjustedRealTime();
        ++iteration_counts_[name];
      } else if (run.aggregate_name == "mean") {
        means_[name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintDifference() const {
    double vlog_ns, empty_ns;
    if (!MeanOf("BM_DisabledVlog", &vlog_ns) || !MeanOf("BM_EmptyLoop", &empty_ns))
      return;
    printf("disabled VLOG(2): %.3f ns/iteration, empty loop: %.3f ns/iteration, "
           "difference: %.3f ns\n",
           vlog_ns, empty_ns, vlog_ns - empty_ns);
  }

private:
  bool MeanOf(const std::string &name, double *ns) const {
    const auto mean = means_.find(name);
    if (mean != means_.end()) {
      *ns = mean->second;
      return true;
    }
    const auto sum = iteration_sums_.find(name);
    if (sum == iteration_sums_.end())
      return false;
    *ns = sum->second / iteration_counts_.at(name);
    return true;
  }

  std::map<std::string, double> iteration_sums_;
  std::map<std::string, int> iteration_counts_;
  std::map<std::string, double> means_;
};

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  DifferenceReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintDifference();
  benchmark::Shutdown();
  return 0;
}
