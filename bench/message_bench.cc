// The message path: a log line to a file, to a null logger, and the cost of
// statements that do not log (disabled verbose level, below minloglevel, a
// CHECK that holds).

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "talvik/logging.h"

namespace {

class NullLogger : public talvik::base::Logger {
public:
  void Write(bool, time_t, const char *, int len) override { bytes_ += len; }
  void Flush() override {}
  uint32_t LogSize() override { return static_cast<uint32_t>(bytes_); }

private:
  long bytes_ = 0;
};

NullLogger null_logger;
talvik::base::Logger *file_loggers[talvik::NUM_SEVERITIES];

void UseFiles(bool files) {
  for (int s = 0; s < talvik::NUM_SEVERITIES; ++s) {
    talvik::base::SetLogger(s, files ? file_loggers[s] : &null_logger);
  }
}

// W1's statement: `request <i> served in <double> ms by <name>`.
void LogRequests(benchmark::State &state, bool to_files) {
  if (state.thread_index() == 0)
    UseFiles(to_files);
  const std::string name = "worker-" + std::to_string(state.thread_index());
  int64_t i = 0;
  for (auto _ : state) {
    LOG(INFO) << "request " << i << " served in " << 0.25 * static_cast<double>(i) << " ms by "
              << name;
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_LogToFile(benchmark::State &state) { LogRequests(state, true); }
BENCHMARK(BM_LogToFile)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

void BM_LogToNullLogger(benchmark::State &state) { LogRequests(state, false); }
BENCHMARK(BM_LogToNullLogger)->Threads(1)->Threads(8)->UseRealTime();

// W1's statement with FLAGS_log_escape_control set, against BM_LogToNullLogger
// in the same run: the cost of the escaping step when it is on. Arg 1 adds a
// newline and a terminal escape to every text.
void BM_LogToNullLoggerEscaping(benchmark::State &state) {
  UseFiles(false);
  FLAGS_log_escape_control = true;
  const char *const tail = state.range(0) != 0 ? "\n\x1b[2J" : "";
  const std::string name = "worker-0";
  int64_t i = 0;
  for (auto _ : state) {
    LOG(INFO) << "request " << i << " served in " << 0.25 * static_cast<double>(i) << " ms by "
              << name << tail;
    ++i;
  }
  FLAGS_log_escape_control = false;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogToNullLoggerEscaping)->Arg(0)->Arg(1)->UseRealTime();

void BM_MessageLength(benchmark::State &state) {
  if (state.thread_index() == 0)
    UseFiles(true);
  const std::string text(static_cast<size_t>(state.range(0)), 'x');
  for (auto _ : state)
    LOG(INFO) << text;
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MessageLength)->Arg(16)->Arg(128)->Arg(1024)->Arg(8192);

void BM_DisabledVlog(benchmark::State &state) {
  int64_t i = 0;
  for (auto _ : state) {
    VLOG(2) << "never " << i;
    ++i;
    benchmark::DoNotOptimize(i);
  }
}
BENCHMARK(BM_DisabledVlog);

void BM_EmptyLoop(benchmark::State &state) {
  int64_t i = 0;
  for (auto _ : state) {
    ++i;
    benchmark::DoNotOptimize(i);
  }
}
BENCHMARK(BM_EmptyLoop);

void BM_BelowMinLogLevel(benchmark::State &state) {
  FLAGS_minloglevel = 1;
  int64_t i = 0;
  for (auto _ : state) {
    LOG(INFO) << "dropped " << i << " " << 0.5;
    ++i;
  }
  FLAGS_minloglevel = 0;
}
BENCHMARK(BM_BelowMinLogLevel);

void BM_CheckHolds(benchmark::State &state) {
  int64_t i = 0;
  for (auto _ : state) {
    CHECK_GE(i, 0) << "negative";
    CHECK(i >= 0);
    ++i;
    benchmark::DoNotOptimize(i);
  }
}
BENCHMARK(BM_CheckHolds);

} // namespace

int main(int argc, char **argv) {
  char dir[] = "/tmp/talvik_bench.XXXXXX";
  if (mkdtemp(dir) == nullptr)
    return 1;
  FLAGS_log_dir = dir;
  talvik::InitTalvikLogging(argv[0]);
  for (int s = 0; s < talvik::NUM_SEVERITIES; ++s)
    file_loggers[s] = talvik::base::GetLogger(s);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  talvik::ShutdownTalvikLogging();
  const std::string cleanup = std::string("rm -rf ") + dir;
  return system(cleanup.c_str()) == 0 ? 0 : 1;
}
