// The message path allocates nothing per message once warmed up.

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <string>
#include <thread>

#include "support/test_util.h"
#include "talvik/logging.h"
#include "talvik/remote_syslog_sink.h"

namespace {
std::atomic<long> allocations{0};
} // namespace

// GCC cannot see that the replaced operator new below allocates with malloc,
// so it takes the matching free() for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Counts every allocation of this test program. The sanitizers bring their
// own malloc, so the C-level hook exists only in plain builds; operator new
// is counted in every build.
void *operator new(size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  void *p = malloc(n == 0 ? 1 : n);
  if (p == nullptr)
    throw std::bad_alloc();
  return p;
}
void *operator new[](size_t n) { return operator new(n); }
void operator delete(void *p) noexcept { free(p); }
void operator delete[](void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }
void operator delete[](void *p, size_t) noexcept { free(p); }

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);
extern "C" void *malloc(size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
extern "C" void *calloc(size_t n, size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(n, size);
}
extern "C" void *realloc(void *p, size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, n);
}
#endif

namespace {

class NullLogger : public talvik::base::Logger {
public:
  void Write(bool, time_t, const char *, int message_len) override { bytes_ += message_len; }
  void Flush() override {}
  uint32_t LogSize() override { return static_cast<uint32_t>(bytes_); }

private:
  long bytes_ = 0;
};

void LogMany(int n) {
  const std::string name = "worker-7";
  for (int i = 0; i < n; ++i) {
    LOG(INFO) << "request " << i << " served in " << 0.25 * i << " ms by " << name;
  }
}

TALVIK_CHILD_MAIN(count_allocations) {
  talvik_test::ScopedTempDir dir;
  FLAGS_log_dir = dir.path();
  talvik::InitTalvikLogging("alloc_test");
  NullLogger null_logger;
  const bool to_file = getenv("TO_FILE") != nullptr;
  if (!to_file) {
    for (int s = 0; s < talvik::NUM_SEVERITIES; ++s)
      talvik::base::SetLogger(s, &null_logger);
  }
  LogMany(100); // warm-up: thread record, time cache, open file, its buffer
  const long before = allocations.load();
  LogMany(5000);
  const long during = allocations.load() - before;
  printf("allocations=%ld\n", during);
  talvik::ShutdownTalvikLogging();
  return during == 0 ? 0 : 1;
}

// The same statements with a remote syslog sink attached, its collector a
// thread of this process that reads into a fixed buffer: neither the
// statement nor the sink's sending thread allocates once both are going.
TALVIK_CHILD_MAIN(count_allocations_remote) {
  // The test owns the directory: this child ends by _exit, past any destructor.
  FLAGS_log_dir = getenv("ALLOC_LOG_DIR");
  talvik::InitTalvikLogging("alloc_test");
  NullLogger null_logger;
  for (int s = 0; s < talvik::NUM_SEVERITIES; ++s)
    talvik::base::SetLogger(s, &null_logger);
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
      listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len))
    return 2;
  std::thread collector([listener] {
    const int fd = accept(listener, nullptr, nullptr);
    static char buf[65536];
    while (recv(fd, buf, sizeof(buf), 0) > 0) {
    }
    close(fd);
  });
  talvik::RemoteSyslogSink *sink =
      new talvik::RemoteSyslogSink("tcp://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));
  talvik::AddLogSink(sink);
  LogMany(100); // warm-up: the sending thread, its connection
  if (!sink->WaitUntilDrained(10000))
    return 3;
  const long before = allocations.load();
  LogMany(5000);
  const bool drained = sink->WaitUntilDrained(10000);
  const long during = allocations.load() - before;
  printf("allocations=%ld sent=%llu dropped=%llu drained=%d\n", during,
         static_cast<unsigned long long>(sink->sent()),
         static_cast<unsigned long long>(sink->dropped()), drained);
  fflush(stdout);
  _exit(during == 0 ? 0 : 1); // the collector thread and the sink stay as they are
}

TEST(AllocationTest, NoHeapAllocationPerMessageWithARemoteSink) {
  talvik_test::ScopedTempDir dir;
  const talvik_test::ChildResult child =
      talvik_test::RunChild("count_allocations_remote", {"ALLOC_LOG_DIR=" + dir.path()});
  EXPECT_EQ(child.ExitCode(), 0) << child.out << child.err;
  EXPECT_EQ(child.out, "allocations=0 sent=5100 dropped=0 drained=1\n");
}

TEST(AllocationTest, NoHeapAllocationPerMessageToNullLogger) {
  const talvik_test::ChildResult child = talvik_test::RunChild("count_allocations");
  EXPECT_EQ(child.ExitCode(), 0) << child.out << child.err;
  EXPECT_EQ(child.out, "allocations=0\n");
}

TEST(AllocationTest, NoHeapAllocationPerMessageToLogFile) {
  const talvik_test::ChildResult child = talvik_test::RunChild("count_allocations", {"TO_FILE=1"});
  EXPECT_EQ(child.ExitCode(), 0) << child.out << child.err;
  EXPECT_EQ(child.out, "allocations=0\n");
}

TEST(AllocationTest, CounterSeesAllocations) {
  // The hook itself must work, or the two tests above prove nothing.
  const long before = allocations.load();
  std::string *s = new std::string(100, 'x');
  delete s;
  EXPECT_GT(allocations.load(), before);
}

} // namespace
