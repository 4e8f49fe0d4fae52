// The ring of records: whole records out in the order they went in, across
// wrap-around, full and empty; several producers against one consumer.

#include "sinks/message_queue.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using talvik::sinks::MessageQueue;

// Takes the oldest record as a string, or the marker text when Read finds nothing, in which case
// nothing is released. A zero-length record comes back as an empty string, so the two cases stay
// apart.
std::string Pop(MessageQueue *queue) {
  uint64_t pos = queue->head();
  const char *data;
  size_t len;
  if (!queue->Read(&pos, &data, &len))
    return "<empty>";
  queue->Release(pos);
  return std::string(data, len);
}

TEST(MessageQueueTest, RefusesWhatDoesNotFitAndTakesItAgainOnceRoomIsMade) {
  MessageQueue queue(64);
  const std::string a(20, 'a');
  EXPECT_TRUE(queue.Push(a.data(), 10, a.data() + 10, 10)); // 24 bytes
  EXPECT_TRUE(queue.Push("b", 1, "", 0));                   // 8
  EXPECT_TRUE(queue.Push(a.data(), 20, "", 0));             // 24: 56 of 64
  EXPECT_FALSE(queue.Push(a.data(), 5, "", 0));             // 12 more does not fit
  // Larger than the whole ring, so no amount of reading could make room for it.
  EXPECT_FALSE(queue.Push(std::string(100, 'x').data(), 100, "", 0));
  // Leaves 32 bytes in use, with 24 free at the front and 8 at the end. The next record costs 24,
  // so it skips those 8 and then fills the ring exactly.
  EXPECT_EQ(Pop(&queue), a);
  // The next record no longer fits before the end: it starts at the front.
  EXPECT_TRUE(queue.Push("0123456789", 10, "abcdefghij", 10));
  EXPECT_EQ(Pop(&queue), "b");
  EXPECT_EQ(Pop(&queue), a);
  EXPECT_EQ(Pop(&queue), "0123456789abcdefghij");
  EXPECT_EQ(Pop(&queue), "<empty>");
}

TEST(MessageQueueTest, MatchesAModelOverRandomSizes) {
  MessageQueue queue(1000);
  std::deque<std::string> model;
  std::mt19937 rng(7);
  size_t model_bytes = 0;
  for (int step = 0; step < 200000; ++step) {
    if (rng() % 2 == 0) {
      const size_t len = rng() % 120;
      std::string record(len, static_cast<char>('a' + step % 26));
      if (len > 3)
        record[len / 2] = static_cast<char>(step);
      const size_t split = len == 0 ? 0 : rng() % len;
      // A record costs its length plus 4, rounded up to a multiple of 4: 119 bytes, the longest
      // here, cost 124. A skipped end is shorter than the record that did not fit there, so the
      // check on a refusal allows 124 bytes of slack.
      const size_t need = (4 + len + 3) / 4 * 4;
      const bool pushed = queue.Push(record.data(), split, record.data() + split, len - split);
      if (pushed) {
        model.push_back(record);
        model_bytes += need;
      } else {
        // Only refused when the ring (counting a skipped end) is short.
        ASSERT_GT(model_bytes + need, 1000u - 124u) << "step " << step;
      }
    } else if (!model.empty()) {
      ASSERT_EQ(Pop(&queue), model.front()) << "step " << step;
      // Must come before pop_front, since it reads the length of the front record.
      model_bytes -= (4 + model.front().size() + 3) / 4 * 4;
      model.pop_front();
    } else {
      ASSERT_EQ(Pop(&queue), "<empty>");
    }
  }
}

TEST(MessageQueueTest, ProducersAgainstOneConsumerLoseAndDoubleNothing) {
  const int kProducers = 4;
  const int kPerProducer = 50000;
  // The longest record, such as 3:49999, costs 12 bytes, so about 341 of that size fit and the
  // 200000 records wrap around many times.
  MessageQueue queue(4096);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&queue, p] {
      for (int i = 0; i < kPerProducer;) {
        const std::string text = std::to_string(p) + ":" + std::to_string(i);
        if (queue.Push(text.data(), text.size(), "", 0))
          ++i;
        else
          std::this_thread::yield();
      }
    });
  }
  std::vector<int> next(kProducers, 0);
  int received = 0;
  while (received < kProducers * kPerProducer) {
    uint64_t pos = queue.head();
    const char *data;
    size_t len;
    if (!queue.Read(&pos, &data, &len)) {
      std::this_thread::yield();
      continue;
    }
    // Copied out before Release gives the space back to producers that are still running.
    const std::string text(data, len);
    queue.Release(pos);
    const size_t colon = text.find(':');
    ASSERT_NE(colon, std::string::npos) << text;
    const int p = std::stoi(text.substr(0, colon));
    // Order holds per producer, not between them; a lost or repeated record breaks that producer's
    // count.
    ASSERT_EQ(std::stoi(text.substr(colon + 1)), next[p]) << text;
    ++next[p];
    ++received;
  }
  for (std::thread &t : producers)
    t.join();
  EXPECT_EQ(Pop(&queue), "<empty>");
}

} // namespace
