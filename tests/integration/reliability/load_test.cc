// Load: 16 threads log 100 000 messages each through two sinks and files
// that rotate at every megabyte and flush at every write. Every message must
// arrive exactly once in the files and in each sink, every line whole, and
// the message count exact.

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "integration/reliability/reliability_util.h"
#include "support/test_util.h"
#include "talvik/logging.h"

namespace {

using reliability::Env;
using reliability::ParseLogLine;

const int kThreads = 16;
const int kMessagesPerThread = 100000;

// A message's text is fully determined by its thread and number, so any
// torn, merged or foreign text is detected by re-deriving it.
std::string Payload(int thread, int number) {
  const int length = (number * 7 + thread) % 61;
  return std::string(static_cast<size_t>(length), static_cast<char>('a' + thread % 26)) + "|";
}

// Parses "t<T> n<N> <payload>|" and checks the payload; false when the text
// is not exactly what thread T logged as message N.
bool ParseMessageText(const char *text, size_t len, int *thread, int *number) {
  int t = -1, n = -1, consumed = 0;
  const std::string copy(text, len);
  if (sscanf(copy.c_str(), "t%d n%d %n", &t, &n, &consumed) != 2 || consumed == 0)
    return false;
  if (t < 0 || t >= kThreads || n < 0 || n >= kMessagesPerThread)
    return false;
  if (copy.compare(static_cast<size_t>(consumed), std::string::npos, Payload(t, n)) != 0)
    return false;
  *thread = t;
  *number = n;
  return true;
}

// Counts, per message, how often it arrived; Send runs under the library's
// log lock, the counters are atomic anyway so that the sink needs no trust.
class TallySink : public talvik::LogSink {
public:
  TallySink() : seen_(new std::atomic<unsigned char>[kThreads * kMessagesPerThread]) {
    for (int i = 0; i < kThreads * kMessagesPerThread; ++i)
      seen_[i].store(0, std::memory_order_relaxed);
  }
  void Send(talvik::LogSeverity severity, const char *, const char *, int, const struct ::tm *,
            const char *message, size_t message_len) override {
    int t, n;
    if (severity != talvik::INFO || !ParseMessageText(message, message_len, &t, &n)) {
      bad_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    seen_[t * kMessagesPerThread + n].fetch_add(1, std::memory_order_relaxed);
  }
  // "missing duplicated malformed"
  std::string Summary() const {
    long missing = 0, duplicated = 0;
    for (int i = 0; i < kThreads * kMessagesPerThread; ++i) {
      const int c = seen_[i].load(std::memory_order_relaxed);
      missing += c == 0;
      duplicated += c > 1;
    }
    return std::to_string(missing) + " " + std::to_string(duplicated) + " " +
           std::to_string(bad_.load());
  }

private:
  std::unique_ptr<std::atomic<unsigned char>[]> seen_;
  std::atomic<long> bad_{0};
};

TALVIK_CHILD_MAIN(load_rotation) {
  FLAGS_log_dir = Env("REL_DIR");
  FLAGS_max_log_size = 1;
  FLAGS_logbufsecs = 0;
  talvik::InitTalvikLogging("load");
  TallySink first, second;
  talvik::AddLogSink(&first);
  talvik::AddLogSink(&second);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &ready] {
      // All threads start together, so the lock is contended from the start.
      ready.fetch_add(1);
      while (ready.load() < kThreads) {
      }
      for (int n = 0; n < kMessagesPerThread; ++n)
        LOG(INFO) << "t" << t << " n" << n << " " << Payload(t, n);
    });
  }
  for (std::thread &thread : threads)
    thread.join();
  talvik::RemoveLogSink(&second);
  talvik::RemoveLogSink(&first);
  talvik::FlushLogFiles(talvik::INFO);
  printf("count %lld\n", static_cast<long long>(talvik::LogMessage::num_messages(talvik::INFO)));
  printf("sink1 %s\n", first.Summary().c_str());
  printf("sink2 %s\n", second.Summary().c_str());
  return 0;
}

TEST(LoadTest, SixteenThreadsRotatingEveryMegabyteLoseAndDoubleNothing) {
  talvik_test::ScopedTempDir dir;
  const talvik_test::ChildResult child =
      talvik_test::RunChild("load_rotation", {"REL_DIR=" + dir.path()}, 900);
  ASSERT_EQ(child.ExitCode(), 0) << child.err.substr(0, 4000);
  const long total = static_cast<long>(kThreads) * kMessagesPerThread;
  EXPECT_EQ(child.out, "count " + std::to_string(total) + "\nsink1 0 0 0\nsink2 0 0 0\n");

  const std::vector<std::string> files = reliability::RegularFiles(dir.path(), ".log.INFO.");
  // About 120 MB of lines at one megabyte per file.
  ASSERT_GE(files.size(), 50u);
  std::vector<unsigned char> seen(static_cast<size_t>(total), 0);
  long lines = 0, torn = 0, duplicated = 0;
  std::string first_torn;
  for (const std::string &name : files) {
    const std::string path = dir.path() + "/" + name;
    const std::string content = talvik_test::ReadFile(path);
    size_t body = 0;
    ASSERT_TRUE(reliability::HasHeader(content, &body)) << name;
    // A file is closed by the first write after it reached the limit, so
    // it exceeds a megabyte by at most that one line.
    EXPECT_LT(content.size(), 1048576u + 200u) << name;
    bool unterminated = false;
    for (const std::string &line : reliability::SplitLines(content, body, &unterminated)) {
      ++lines;
      std::string text;
      int t, n;
      if (!ParseLogLine(line, 'I', "load_test.cc", &text) ||
          !ParseMessageText(text.data(), text.size(), &t, &n)) {
        if (torn++ == 0)
          first_torn = name + ": " + line;
        continue;
      }
      if (seen[static_cast<size_t>(t) * kMessagesPerThread + n]++ != 0)
        ++duplicated;
    }
    EXPECT_FALSE(unterminated) << name;
  }
  long missing = 0;
  for (unsigned char c : seen)
    missing += c == 0;
  EXPECT_EQ(torn, 0) << first_torn;
  EXPECT_EQ(duplicated, 0);
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(lines, total);
}

} // namespace
