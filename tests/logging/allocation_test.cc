// The message path allocates nothing per message once warmed up.

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <new>
#include <string>

#include "support/test_util.h"
#include "talvik/logging.h"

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
