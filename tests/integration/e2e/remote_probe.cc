// The program the remote-sink checks run against real collectors:
//
//   remote_probe TOKEN THREADS PER_THREAD [PAUSE_DIR]
//
// attaches the sink named by TREL_syslog_remote (no code: the setting does
// it at the first message), then THREADS threads log PER_THREAD messages
// "TOKEN t<thread> n<index>" each. With PAUSE_DIR, every thread stops half
// way; the program creates PAUSE_DIR/half and waits (bounded) for
// PAUSE_DIR/go before the second half, whose worst statement latency it
// reports. At the end it waits (PROBE_DRAIN_MS, default 60 s) for the queue
// to drain and prints
// "sent S dropped D worst_us W".
#include <talvik/logging.h>
#include <talvik/remote_syslog_sink.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

bool Exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s TOKEN THREADS PER_THREAD [PAUSE_DIR]\n", argv[0]);
    return 2;
  }
  const std::string token = argv[1];
  const int threads = atoi(argv[2]);
  const int per_thread = atoi(argv[3]);
  const std::string pause_dir = argc > 4 ? argv[4] : "";
  talvik::InitTalvikLogging(argv[0]);
  LOG(INFO) << token << " start";
  talvik::RemoteSyslogSink *sink = talvik::RemoteSyslogSink::Configured();
  if (sink == nullptr) {
    fprintf(stderr, "no remote sink attached (TREL_syslog_remote unset or unusable)\n");
    return 1;
  }

  std::mutex mutex;
  std::condition_variable cv;
  int at_half = 0;
  bool go = pause_dir.empty();
  std::atomic<long> worst_ns{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) {
        if (i == per_thread / 2 && !pause_dir.empty()) {
          std::unique_lock<std::mutex> lock(mutex);
          ++at_half;
          cv.notify_all();
          cv.wait(lock, [&] { return go; });
        }
        const auto start = std::chrono::steady_clock::now();
        LOG(INFO) << token << " t" << t << " n" << i;
        if (i >= per_thread / 2) {
          const long ns = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                std::chrono::steady_clock::now() - start)
                                                .count());
          long seen = worst_ns.load();
          while (ns > seen && !worst_ns.compare_exchange_weak(seen, ns)) {
          }
        }
      }
    });
  }
  if (!pause_dir.empty()) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      cv.wait(lock, [&] { return at_half == threads; });
    }
    sink->WaitUntilDrained(60000);
    close(open((pause_dir + "/half").c_str(), O_CREAT | O_WRONLY, 0644));
    for (int i = 0; i < 1200 && !Exists(pause_dir + "/go"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard<std::mutex> lock(mutex);
    go = true;
    cv.notify_all();
  }
  for (std::thread &w : workers)
    w.join();
  const char *drain_ms = getenv("PROBE_DRAIN_MS");
  const bool drained = sink->WaitUntilDrained(drain_ms != nullptr ? atoi(drain_ms) : 60000);
  printf("sent %llu dropped %llu worst_us %ld drained %d\n",
         static_cast<unsigned long long>(sink->sent()),
         static_cast<unsigned long long>(sink->dropped()), worst_ns.load() / 1000, drained);
  fflush(stdout);
  return drained ? 0 : 3;
}
