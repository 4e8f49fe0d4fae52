// A bounded queue of byte records in one ring buffer: any number of
// producers, serialised by the queue's own lock, and one consumer that
// reads records in place and releases them when they are written out.
// Pushing never allocates and never waits for the consumer.
#ifndef TALVIK_SINKS_MESSAGE_QUEUE_H_
#define TALVIK_SINKS_MESSAGE_QUEUE_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <mutex>

#include "talvik/export.h"

namespace talvik {
namespace sinks {

class TALVIK_EXPORT MessageQueue {
public:
  // `capacity` bytes of records (each takes 4 bytes more, rounded up to 4).
  explicit MessageQueue(size_t capacity);
  ~MessageQueue();

  size_t capacity() const { return capacity_; }

  // Appends the record `a`, `b`, `c` (one after the other); false (nothing
  // stored) when it does not fit in the free space.
  bool Push(const char *a, size_t a_len, const char *b, size_t b_len, const char *c = nullptr,
            size_t c_len = 0);

  // Consumer side. Positions count bytes since the queue was made (or
  // reset); `head()` is the first unreleased record, `tail()` the end.
  uint64_t head() const { return head_.load(std::memory_order_acquire); }
  uint64_t tail() const { return tail_.load(std::memory_order_seq_cst); }
  // The record at `*pos`, and `*pos` moved past it; false at `end` (a
  // tail() read once per batch: the tail's line then stays with producers).
  bool Read(uint64_t *pos, uint64_t end, const char **data, size_t *len) const;
  bool Read(uint64_t *pos, const char **data, size_t *len) const {
    return Read(pos, tail(), data, len);
  }
  // Frees every record before `pos` (a position Read returned).
  void Release(uint64_t pos) { head_.store(pos, std::memory_order_release); }

  // Forgets every record: for a forked child, in which no other thread
  // exists (the lock is made anew, whatever state the fork left it in).
  void ResetInChild();

private:
  static const uint32_t kWrapMarker = 0xFFFFFFFFu;

  const size_t capacity_;
  char *const buffer_;
  // Producers' line: the lock, the tail and the head as last seen (read
  // again only when the ring looks full), so that a push does not take the
  // consumer's line each time.
  alignas(64) std::mutex push_mutex_;
  std::atomic<uint64_t> tail_{0};
  uint64_t head_seen_ = 0;
  // The consumer's line.
  alignas(64) std::atomic<uint64_t> head_{0};
  char pad_[64 - sizeof(std::atomic<uint64_t>)];

  MessageQueue(const MessageQueue &) = delete;
  MessageQueue &operator=(const MessageQueue &) = delete;
};

} // namespace sinks
} // namespace talvik

#endif // TALVIK_SINKS_MESSAGE_QUEUE_H_
