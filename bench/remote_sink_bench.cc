// What a remote syslog sink adds to a statement: the same statement to a
// null logger without a sink (the baseline) and with a RemoteSyslogSink
// whose collector is a thread of this process, reading as fast as it can;
// and the worst single statement while the collector is down (nothing
// listening) or accepts and never reads.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sinks/syslog_format.h"
#include "talvik/logging.h"
#include "talvik/remote_syslog_sink.h"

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

// A loopback TCP listener; reads whatever arrives unless told not to.
class Collector {
public:
  explicit Collector(bool reading) : reading_(reading) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    bind(listener_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
    listen(listener_, 4);
    getsockname(listener_, reinterpret_cast<sockaddr *>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      const int fd = accept(listener_, nullptr, nullptr);
      static char buf[1 << 16];
      while (reading_ && !stop_.load() && recv(fd, buf, sizeof(buf), 0) > 0) {
      }
      while (!stop_.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      close(fd);
    });
  }
  ~Collector() {
    stop_.store(true);
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }
  std::string url() const { return "tcp://127.0.0.1:" + std::to_string(port_); }

private:
  const bool reading_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A port nothing listens on.
std::string DownUrl() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
  getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
  close(fd);
  return "tcp://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

void UseNullLogger() {
  for (int s = 0; s < talvik::NUM_SEVERITIES; ++s)
    talvik::base::SetLogger(s, &null_logger);
}

// W1's statement, as in message_bench.
void Statement(int64_t i, const std::string &name) {
  LOG(INFO) << "request " << i << " served in " << 0.25 * static_cast<double>(i) << " ms by "
            << name;
}

void BM_StatementWithoutSink(benchmark::State &state) {
  UseNullLogger();
  const std::string name = "worker-0";
  int64_t i = 0;
  for (auto _ : state)
    Statement(i++, name);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StatementWithoutSink);

// A sink that does nothing: what the library's sink dispatch costs alone.
class NoopSink : public talvik::LogSink {
public:
  void Send(talvik::LogSeverity, const char *, const char *, int, const struct ::tm *, const char *,
            size_t) override {}
};

void BM_StatementWithNoopSink(benchmark::State &state) {
  UseNullLogger();
  NoopSink sink;
  talvik::AddLogSink(&sink);
  const std::string name = "worker-0";
  int64_t i = 0;
  for (auto _ : state)
    Statement(i++, name);
  talvik::RemoveLogSink(&sink);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StatementWithNoopSink);

// The sink's own work, without the statement around it: the header alone
// (the sending thread's work per message), and Send called directly with
// the queue full (copy the fields, refuse, count).
void BM_FormatHeader(benchmark::State &state) {
  talvik::sinks::SyslogIdentity id;
  talvik::sinks::MakeIdentity(1, "bench-host", "bench", 4711, &id);
  talvik::sinks::SyslogTimeCache cache;
  const time_t now = time(nullptr);
  struct ::tm local;
  localtime_r(&now, &local);
  char out[talvik::sinks::kMaxHeaderLen];
  int usecs = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(talvik::sinks::FormatHeader(
        out, id, talvik::INFO, local, usecs, "remote_sink_bench.cc", 123, 4712, &cache));
    usecs = (usecs + 1) % 1000000;
  }
}
BENCHMARK(BM_FormatHeader);

void BM_SendWithQueueFull(benchmark::State &state) {
  talvik::RemoteSyslogSink sink(DownUrl());
  const time_t now = time(nullptr);
  struct ::tm local;
  localtime_r(&now, &local);
  const std::string text = "request 123 served in 30.75 ms by worker-0";
  for (int i = 0; i < 100000; ++i) // fill the queue
    sink.Send(talvik::INFO, "bench.cc", "bench.cc", 1, &local, text.data(), text.size());
  for (auto _ : state)
    sink.Send(talvik::INFO, "bench.cc", "bench.cc", 1, &local, text.data(), text.size());
  state.counters["dropped"] = static_cast<double>(sink.dropped());
}
BENCHMARK(BM_SendWithQueueFull);

void BM_StatementWithRemoteSink(benchmark::State &state) {
  UseNullLogger();
  Collector collector(true);
  talvik::RemoteSyslogSink sink(collector.url());
  talvik::AddLogSink(&sink);
  const std::string name = "worker-0";
  int64_t i = 0;
  for (auto _ : state)
    Statement(i++, name);
  sink.WaitUntilDrained(10000);
  state.counters["dropped"] = static_cast<double>(sink.dropped());
  state.counters["sent"] = static_cast<double>(sink.sent());
  talvik::RemoveLogSink(&sink);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StatementWithRemoteSink);

// Each statement timed alone, for its median and 90th percentile: figures
// that a busy machine's preemptions (which go into a few statements, and
// into a mean) leave alone. state.range(0): 0 no sink, 1 the sink that does
// nothing, 2 the remote sink to a collector that reads.
void BM_StatementPercentiles(benchmark::State &state) {
  UseNullLogger();
  Collector collector(true);
  talvik::RemoteSyslogSink remote(collector.url());
  NoopSink noop;
  talvik::LogSink *sink = nullptr;
  if (state.range(0) == 1)
    sink = &noop;
  if (state.range(0) == 2)
    sink = &remote;
  if (sink != nullptr)
    talvik::AddLogSink(sink);
  const std::string name = "worker-0";
  std::vector<float> ns;
  ns.reserve(static_cast<size_t>(state.max_iterations));
  int64_t i = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    Statement(i++, name);
    ns.push_back(
        std::chrono::duration<float, std::nano>(std::chrono::steady_clock::now() - start).count());
  }
  if (sink != nullptr)
    talvik::RemoveLogSink(sink);
  remote.WaitUntilDrained(10000);
  std::sort(ns.begin(), ns.end());
  state.counters["p50_ns"] = ns[ns.size() / 2];
  state.counters["p90_ns"] = ns[ns.size() * 9 / 10];
  state.counters["dropped"] = static_cast<double>(remote.dropped());
}
BENCHMARK(BM_StatementPercentiles)->Arg(0)->Arg(1)->Arg(2)->Iterations(1000000);

// The worst single statement with a collector that cannot take anything:
// state.range(0) is 0 for nothing listening, 1 for a collector that accepts
// and never reads, 2 for no sink at all (the baseline of the same run).
void BM_WorstStatementCollectorDown(benchmark::State &state) {
  UseNullLogger();
  std::unique_ptr<Collector> stalled;
  std::string url = DownUrl();
  if (state.range(0) == 1) {
    stalled.reset(new Collector(false));
    url = stalled->url();
  }
  FLAGS_syslog_remote_drain_ms = 0;
  talvik::RemoteSyslogSink sink(url);
  FLAGS_syslog_remote_drain_ms = 2000;
  if (state.range(0) != 2)
    talvik::AddLogSink(&sink);
  const std::string name = "worker-0";
  int64_t i = 0;
  double worst_ns = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    Statement(i++, name);
    const double ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    worst_ns = std::max(worst_ns, ns);
  }
  state.counters["worst_ns"] = worst_ns;
  state.counters["dropped"] = static_cast<double>(sink.dropped());
  if (state.range(0) != 2)
    talvik::RemoveLogSink(&sink);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WorstStatementCollectorDown)->Arg(2)->Arg(0)->Arg(1)->Iterations(2000000);

} // namespace

int main(int argc, char **argv) {
  // Log files are never opened: every severity writes to the null logger.
  char dir[] = "/tmp/talvik_bench.XXXXXX";
  if (mkdtemp(dir) == nullptr)
    return 1;
  FLAGS_log_dir = dir;
  talvik::InitTalvikLogging(argv[0]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  talvik::ShutdownTalvikLogging();
  return rmdir(dir) == 0 ? 0 : 1;
}
