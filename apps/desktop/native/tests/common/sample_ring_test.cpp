#include "common/sample_ring.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace plimo::platform {
namespace {

TEST(SampleRing, PushFailsWhenFullAndPopFailsWhenEmpty) {
  auto [producer, consumer] = make_sample_ring(3);
  EXPECT_FALSE(consumer.pop().has_value());
  EXPECT_TRUE(producer.push(1.0f));
  EXPECT_TRUE(producer.push(2.0f));
  EXPECT_TRUE(producer.push(3.0f));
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
  EXPECT_EQ(RingConsumer().available(), 0u);
}

TEST(SampleRing, KeepsOrderAcrossThreads) {
  auto [producer, consumer] = make_sample_ring(64);
  constexpr int kCount = 200000;
  std::thread writer([p = std::move(producer)]() mutable {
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

TEST(SampleRing, ReleasedEndsAreInert) {
  RingProducer producer;
  RingConsumer consumer;
  EXPECT_FALSE(producer.push(1.0f));
  EXPECT_FALSE(consumer.pop().has_value());
}

}  // namespace
}  // namespace plimo::platform
