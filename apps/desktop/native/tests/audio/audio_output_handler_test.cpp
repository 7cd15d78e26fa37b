/*
 * Tests how AudioOutputHandler turns delivered sample buffers into mono floats pushed onto a
 * sample ring. Interleaved frames are averaged over the channel count, and two planar buffers are
 * averaged pairwise. Null, empty, non-audio, inactive and poisoned cases push nothing. The Handler
 * fixture wires a handler to a fresh ring and drains the consumer end after each delivery.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "audio/system_capture.hpp"

namespace plimo::audio {
namespace {

using devices::AudioBuffer;
using devices::SampleBuffer;
using devices::StreamOutputType;
using ::testing::ElementsAreArray;

// Exact binary fractions, so the one- and two-channel expected values carry no rounding.
constexpr float a = 0.5f, b = 0.25f, c = -0.75f, d = 0.125f;

struct Handler {
  // The default capacity of 64 exceeds what any case pushes, so only the full-ring test sees
  // drops.
  explicit Handler(std::size_t capacity = 64) {
    auto [producer, ring_consumer] = make_sample_ring(capacity);
    consumer = std::move(ring_consumer);
    // active is shared with the handler, so a test can clear the flag after construction.
    handler = std::make_shared<AudioOutputHandler>(std::make_shared<PoisonableMutex<RingProducer>>(std::move(producer)),
                                                   active);
  }
  void deliver(const std::vector<AudioBuffer>& buffers, StreamOutputType type = StreamOutputType::Audio) {
    handler->did_output_sample_buffer(SampleBuffer(buffers), type);
  }
  std::vector<float> drain() {
    std::vector<float> out;
    while (auto v = consumer.pop()) out.push_back(*v);
    return out;
  }
  std::shared_ptr<std::atomic<bool>> active = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<AudioOutputHandler> handler;
  RingConsumer consumer;
};

AudioBuffer buffer_of(const std::vector<float>& samples, std::uint32_t channels) {
  // The byte size is samples × 4, from which the handler derives the float count; AudioBuffer only
  // points at the vector's data, so the vector must outlive the delivery.
  return {channels, static_cast<std::uint32_t>(samples.size() * sizeof(float)), samples.data()};
}

TEST(AudioOutputHandler, MixesEachBufferListToMono) {
  const std::vector<float> abcd{a, b, c, d}, abc{a, b, c}, lr3{c, d, a}, extra{1.0f, 1.0f, 1.0f, 1.0f};
  const std::vector<float> five{a, b, c, d, 1.0f};
  struct Case {
    const char* what;
    std::vector<AudioBuffer> buffers;
    std::vector<float> pushed;
  };
  // Worked examples: abc with 2 channels gives frames (a,b) and (c), so c/2 = -0.375. five with 3
  // channels gives (a+b+c)/3 = 0 and (d+1)/3 = 0.375. For planar input, abcd against lr3 stops at
  // 3 samples, e.g. (a+c)/2 = -0.125. A 10-byte buffer holds 2 whole floats.
  const std::vector<Case> cases = {
      {"stereo frames", {buffer_of(abcd, 2)}, {(a + b) / 2.0f, (c + d) / 2.0f}},
      {"short last frame still divided by the channel count", {buffer_of(abc, 2)}, {(a + b) / 2.0f, c / 2.0f}},
      {"three channels", {buffer_of(five, 3)}, {(a + b + c) / 3.0f, (d + 1.0f) / 3.0f}},
      {"mono passes unchanged", {buffer_of(abcd, 1)}, abcd},
      {"no channel count passes unchanged", {buffer_of(abcd, 0)}, abcd},
      {"planar up to the shorter buffer",
       {buffer_of(abcd, 1), buffer_of(lr3, 1)},
       {(a + c) * 0.5f, (b + d) * 0.5f, (c + a) * 0.5f}},
      {"a third planar buffer is ignored",
       {buffer_of(abcd, 1), buffer_of(lr3, 1), buffer_of(extra, 1)},
       {(a + c) * 0.5f, (b + d) * 0.5f, (c + a) * 0.5f}},
      {"no buffers", {}, {}},
      {"planar with an empty first buffer", {AudioBuffer{1, 0, abcd.data()}, buffer_of(lr3, 1)}, {}},
      {"planar with a null first buffer", {AudioBuffer{1, 16, nullptr}, buffer_of(lr3, 1)}, {}},
      {"null data", {AudioBuffer{2, 16, nullptr}}, {}},
      {"a partial trailing float is cut", {AudioBuffer{1, 10, abcd.data()}}, {a, b}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    Handler h;
    h.deliver(test.buffers);
    EXPECT_THAT(h.drain(), ElementsAreArray(test.pushed));
  }
}

// A sum started from +0.0 would give +0.0 + -0.0 = +0.0, so the sign bit shows the sum starts from
// -0.0.
TEST(AudioOutputHandler, SumsStartFromNegativeZero) {
  // Silence recorded as -0.0 stays -0.0, as a plain float sum from -0.0 gives.
  const std::vector<float> silence{-0.0f, -0.0f};
  Handler h;
  h.deliver({buffer_of(silence, 2)});
  const auto pushed = h.drain();
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_TRUE(std::signbit(pushed[0]));
}

TEST(AudioOutputHandler, IgnoresWhatIsNotLiveAudio) {
  const std::vector<float> mono{a, b};
  Handler h;
  h.deliver({buffer_of(mono, 1)}, StreamOutputType::Screen);
  h.handler->did_output_sample_buffer(SampleBuffer(), StreamOutputType::Audio);  // no buffer list
  EXPECT_TRUE(h.drain().empty());

  // Clearing the shared flag stops pushes even for valid audio.
  h.active->store(false);
  h.deliver({buffer_of(mono, 1)});
  EXPECT_TRUE(h.drain().empty());
}

TEST(AudioOutputHandler, DropsEveryBufferOnceTheProducerMutexIsPoisoned) {
  const std::vector<float> mono{a, b};
  Handler h;
  // The guard unwinds during the throw, poisoning the producer mutex; after that the handler
  // pushes nothing.
  try {
    auto guard = h.handler->producer->lock();
    throw std::runtime_error("a holder failed");
  } catch (const std::runtime_error&) {
  }
  h.deliver({buffer_of(mono, 1)});
  EXPECT_TRUE(h.drain().empty());
}

TEST(AudioOutputHandler, AFullRingDropsSamplesOneByOne) {
  // Samples are tried one by one, so a buffer that does not fit is cut to the free room instead of
  // being dropped whole.
  Handler h(3);
  const std::vector<float> fill{1.0f, 2.0f, 3.0f}, more{a, b, c};
  h.deliver({buffer_of(fill, 1)});
  h.deliver({buffer_of(more, 1)});  // all dropped: the ring stays full
  ASSERT_EQ(h.consumer.pop(), 1.0f);
  h.deliver({buffer_of(more, 1)});  // room for one: a goes in, b and c are dropped
  EXPECT_THAT(h.drain(), ElementsAreArray({2.0f, 3.0f, a}));
}

}  // namespace
}  // namespace plimo::audio
