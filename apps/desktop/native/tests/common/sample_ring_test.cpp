/*
 * Tests the single-producer, single-consumer float ring made by make_sample_ring. A ring of
 * capacity n holds exactly n values. A push into a full ring fails, and a pop from an empty ring
 * returns nothing. The block forms of push and pop move as many values as fit or are waiting,
 * wrapping at the end of the slots. skip drops the oldest values without reading them. Ends that
 * are default-constructed do nothing and report zero.
 */
#include "common/sample_ring.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <thread>
#include <vector>

namespace plimo {
namespace {

TEST(SampleRing, PushFailsWhenFullAndPopFailsWhenEmpty) {
  auto [producer, consumer] = make_sample_ring(3);
  EXPECT_FALSE(consumer.pop().has_value());
  EXPECT_TRUE(producer.push(1.0f));
  EXPECT_TRUE(producer.push(2.0f));
  EXPECT_TRUE(producer.push(3.0f));
  // Capacity 3 means three values fit with no slot left spare, so the fourth push is refused.
  EXPECT_FALSE(producer.push(4.0f));
  EXPECT_EQ(consumer.pop(), 1.0f);
  EXPECT_TRUE(producer.push(5.0f));
  EXPECT_EQ(consumer.pop(), 2.0f);
  EXPECT_EQ(consumer.pop(), 3.0f);
  EXPECT_EQ(consumer.pop(), 5.0f);
  EXPECT_FALSE(consumer.pop().has_value());
}

TEST(SampleRing, AvailableCountsAcrossTheWrap) {
  auto [producer, consumer] = make_sample_ring(3);
  for (float v : {1.0f, 2.0f, 3.0f}) producer.push(v);
  EXPECT_EQ(consumer.available(), 3u);
  consumer.pop();
  consumer.pop();
  producer.push(4.0f);  // tail wraps past the end of the slots
  EXPECT_EQ(consumer.available(), 2u);
  // A default-constructed consumer has no ring behind it and counts zero.
  EXPECT_EQ(RingConsumer().available(), 0u);
}

TEST(SampleRing, KeepsOrderAcrossThreads) {
  auto [producer, consumer] = make_sample_ring(64);
  constexpr int kCount = 200000;
  // The producer is moved into the writer thread, so each end is used from exactly one thread.
  std::thread writer([p = std::move(producer)]() mutable {
    // i only advances when a push succeeds, so every value is retried until the reader frees room.
    for (int i = 0; i < kCount;) {
      if (p.push(static_cast<float>(i))) ++i;
    }
  });
  int expected = 0;
  while (expected < kCount) {
    if (auto v = consumer.pop()) {
      ASSERT_EQ(*v, static_cast<float>(expected));
      ++expected;
    }
  }
  writer.join();
}

TEST(SampleRing, BlocksTakeWhatFitsAndWrap) {
  auto [producer, consumer] = make_sample_ring(5);
  const std::vector<float> values{1, 2, 3, 4, 5, 6, 7};
  // The ring starts empty with 5 slots, so all 4 values fit.
  EXPECT_EQ(producer.push(std::span(values).first(4)), 4u);
  std::vector<float> out(3, -1.0f);
  EXPECT_EQ(consumer.pop(std::span(out)), 3u);
  EXPECT_EQ(out, (std::vector<float>{1, 2, 3}));
  // Room for 4 more: the block wraps past the end of the slots and its last value is dropped.
  EXPECT_EQ(producer.push(std::span(values).subspan(2)), 4u);
  EXPECT_EQ(consumer.available(), 5u);
  out.assign(7, -1.0f);
  EXPECT_EQ(consumer.pop(std::span(out)), 5u);
  // The pop asks for 7 values but only 5 are waiting, so the last two slots of out keep their -1.
  EXPECT_EQ(out, (std::vector<float>{4, 3, 4, 5, 6, -1, -1}));
  EXPECT_EQ(consumer.pop(std::span(out)), 0u);
}

TEST(SampleRing, SkipDropsTheOldestAtOnce) {
  auto [producer, consumer] = make_sample_ring(4);
  for (float v : {1.0f, 2.0f, 3.0f}) producer.push(v);
  consumer.pop();
  for (float v : {4.0f, 5.0f}) producer.push(v);  // wrapped
  // The ring holds 2, 3, 4 and 5 here, so skipping 3 leaves only 5.
  EXPECT_EQ(consumer.skip(3), 3u);
  EXPECT_EQ(consumer.pop(), 5.0f);
  producer.push(6.0f);
  EXPECT_EQ(consumer.skip(10), 1u);  // no more than is waiting
  EXPECT_FALSE(consumer.pop().has_value());
  EXPECT_TRUE(producer.push(7.0f));
  EXPECT_EQ(consumer.pop(), 7.0f);
}

TEST(SampleRing, BlocksKeepOrderAcrossThreads) {
  auto [producer, consumer] = make_sample_ring(100);
  constexpr int kCount = 200000;
  std::thread writer([p = std::move(producer)]() mutable {
    std::vector<float> block(37);
    for (int i = 0; i < kCount;) {
      const int n = std::min<int>(static_cast<int>(block.size()), kCount - i);
      for (int k = 0; k < n; ++k) block[k] = static_cast<float>(i + k);
      // push returns how many values fit, and i advances by that number. Any values refused are
      // rebuilt from the new i on the next pass.
      i += static_cast<int>(p.push(std::span(block).first(n)));
    }
  });
  std::vector<float> out(53);
  int expected = 0;
  while (expected < kCount) {
    const std::size_t n = consumer.pop(std::span(out));
    // The pop size of 53 differs from the block size of 37, so reads and writes cut the stream at
    // different points.
    for (std::size_t k = 0; k < n; ++k, ++expected) ASSERT_EQ(out[k], static_cast<float>(expected));
  }
  writer.join();
}

TEST(SampleRing, ReleasedEndsAreInert) {
  RingProducer producer;
  RingConsumer consumer;
  EXPECT_FALSE(producer.push(1.0f));
  EXPECT_FALSE(consumer.pop().has_value());
  std::vector<float> block(4);
  EXPECT_EQ(producer.push(std::span<const float>(block)), 0u);
  EXPECT_EQ(consumer.pop(std::span(block)), 0u);
  EXPECT_EQ(consumer.skip(4), 0u);
}

}  // namespace
}  // namespace plimo
