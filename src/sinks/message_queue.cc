// The ring of records behind the asynchronous sinks.

#include "sinks/message_queue.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>

namespace talvik {
namespace sinks {

namespace {

size_t RoundUp4(size_t n) { return (n + 3) & ~static_cast<size_t>(3); }

// How far past its end a push asks for the ring's lines.
const size_t kPrefetchAhead = 512;

} // namespace

MessageQueue::MessageQueue(size_t capacity)
    : capacity_(RoundUp4(capacity < 64 ? 64 : capacity)),
      buffer_(static_cast<char *>(malloc(capacity_))) {
  if (buffer_ == nullptr)
    throw std::bad_alloc();
}

MessageQueue::~MessageQueue() { free(buffer_); }

bool MessageQueue::Push(const char *a, size_t a_len, const char *b, size_t b_len, const char *c,
                        size_t c_len) {
  const size_t len = a_len + b_len + c_len;
  const size_t need = RoundUp4(4 + len);
  if (len >= kWrapMarker || need > capacity_)
    return false;
  std::lock_guard<std::mutex> lock(push_mutex_);
  uint64_t tail = tail_.load(std::memory_order_relaxed);
  size_t phys = static_cast<size_t>(tail % capacity_);
  const size_t to_end = capacity_ - phys;
  // A record never wraps: it starts again at the front, the rest of the
  // ring marked unused (a marker when there is room for one).
  const size_t skip = to_end < need ? to_end : 0;
  if (tail + skip + need - head_seen_ > capacity_) {
    head_seen_ = head_.load(std::memory_order_acquire);
    if (tail + skip + need - head_seen_ > capacity_)
      return false;
  }
  if (skip != 0) {
    if (to_end >= 4)
      memcpy(buffer_ + phys, &kWrapMarker, 4);
    tail += skip;
    phys = 0;
  }
  const uint32_t header = static_cast<uint32_t>(len);
  memcpy(buffer_ + phys, &header, 4);
  memcpy(buffer_ + phys + 4, a, a_len);
  memcpy(buffer_ + phys + 4 + a_len, b, b_len);
  if (c_len != 0)
    memcpy(buffer_ + phys + 4 + a_len + b_len, c, c_len);
  // Sequentially consistent: a consumer about to sleep must see it (the
  // producer then reads the consumer's waiting flag).
  tail_.store(tail + need, std::memory_order_seq_cst);
  // The next records go here: the lines were last read by the consumer, so
  // asking for them now, for writing, keeps that miss off a later push.
  // Only the lines this record brought into the window are asked for: the
  // earlier pushes asked for the rest.
  const size_t end = std::min(phys + need + kPrefetchAhead, capacity_);
  for (size_t line = (phys + kPrefetchAhead) & ~static_cast<size_t>(63); line < end; line += 64)
    __builtin_prefetch(buffer_ + line, 1, 3);
  return true;
}

bool MessageQueue::Read(uint64_t *pos, uint64_t end, const char **data, size_t *len) const {
  uint64_t p = *pos;
  if (p >= end)
    return false;
  size_t phys = static_cast<size_t>(p % capacity_);
  size_t to_end = capacity_ - phys;
  uint32_t header = kWrapMarker;
  if (to_end >= 4)
    memcpy(&header, buffer_ + phys, 4);
  if (header == kWrapMarker) {
    p += to_end;
    phys = 0;
    memcpy(&header, buffer_, 4);
  }
  *data = buffer_ + phys + 4;
  *len = header;
  *pos = p + RoundUp4(4 + header);
  return true;
}

void MessageQueue::ResetInChild() {
  new (&push_mutex_) std::mutex;
  head_.store(0, std::memory_order_relaxed);
  tail_.store(0, std::memory_order_relaxed);
  head_seen_ = 0;
}

} // namespace sinks
} // namespace talvik
