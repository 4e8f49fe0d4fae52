// Counts every operator new and, outside sanitizer builds (whose runtimes
// own malloc), every malloc, calloc, realloc and aligned allocation of the
// program it is linked into, by replacing them.
#include "heap_counter.h"

#include <errno.h>
#include <stdlib.h>

#include <atomic>
#include <new>

namespace {
// Constant-initialized, so allocations made by other files' static constructors are already
// counted correctly.
std::atomic<long> g_heap_calls{0};
// Relaxed order is enough: the total stays exact across threads, and no other data is published
// through it.
void CountHeapCall() { g_heap_calls.fetch_add(1, std::memory_order_relaxed); }
} // namespace

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The C library's own allocator under its internal names, so the counting
// versions below can forward to it.
extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *p, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *p);

void *malloc(size_t size) noexcept {
  CountHeapCall();
  return __libc_malloc(size);
}
void *calloc(size_t count, size_t size) noexcept {
  CountHeapCall();
  return __libc_calloc(count, size);
}
// Each call adds one, whether the block moves, shrinks or stays in place; the count goes up before
// the outcome is known, so failed calls count too.
void *realloc(void *p, size_t size) noexcept {
  CountHeapCall();
  return __libc_realloc(p, size);
}
void *memalign(size_t alignment, size_t size) noexcept {
  CountHeapCall();
  return __libc_memalign(alignment, size);
}
void *aligned_alloc(size_t alignment, size_t size) noexcept {
  CountHeapCall();
  return __libc_memalign(alignment, size);
}
// Reports failure through the return value and leaves *out unwritten in that case.
int posix_memalign(void **out, size_t alignment, size_t size) noexcept {
  CountHeapCall();
  void *p = __libc_memalign(alignment, size);
  if (p == nullptr)
    return ENOMEM;
  *out = p;
  return 0;
}
// Not counted: the total only grows and says nothing about live memory.
void free(void *p) noexcept { __libc_free(p); }
}
#endif

namespace {
// Outside sanitizer builds one new adds two to the total, one here and one in the malloc above; in
// sanitizer builds it adds one. Zero still means no allocation.
void *CountedNew(size_t size) {
  CountHeapCall();
  // malloc(0) may return null, which would be mistaken for exhaustion here, so an empty request
  // asks for one byte.
  if (void *p = malloc(size == 0 ? 1 : size))
    return p;
  throw std::bad_alloc();
}
void *CountedAlignedNew(size_t size, std::align_val_t alignment) {
  CountHeapCall();
  void *p = nullptr;
  if (posix_memalign(&p, static_cast<size_t>(alignment), size == 0 ? 1 : size) == 0)
    return p;
  throw std::bad_alloc();
}
} // namespace

void *operator new(size_t size) { return CountedNew(size); }
void *operator new[](size_t size) { return CountedNew(size); }
// The nothrow forms hand a null from malloc to the caller instead of throwing.
void *operator new(size_t size, const std::nothrow_t &) noexcept {
  CountHeapCall();
  return malloc(size == 0 ? 1 : size);
}
void *operator new[](size_t size, const std::nothrow_t &) noexcept {
  CountHeapCall();
  return malloc(size == 0 ? 1 : size);
}
void *operator new(size_t size, std::align_val_t alignment) {
  return CountedAlignedNew(size, alignment);
}
void *operator new[](size_t size, std::align_val_t alignment) {
  return CountedAlignedNew(size, alignment);
}
// Every operator new here takes its memory from malloc or posix_memalign, so free suits all delete
// forms, and size and alignment can be ignored.
void operator delete(void *p) noexcept { free(p); }
void operator delete[](void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }
void operator delete[](void *p, size_t) noexcept { free(p); }
void operator delete(void *p, std::align_val_t) noexcept { free(p); }
void operator delete[](void *p, std::align_val_t) noexcept { free(p); }
void operator delete(void *p, size_t, std::align_val_t) noexcept { free(p); }
void operator delete[](void *p, size_t, std::align_val_t) noexcept { free(p); }

// Runs from program start, so the cost of one section is the difference between two readings.
long talvik_test::HeapCalls() { return g_heap_calls.load(); }
