// What the data callbacks of an open stream do with the samples of each format,
// and what the error callbacks log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "fake_host_fixture.hpp"
#include "support/log_capture.hpp"

namespace plimo::audio {
namespace {

using devices::FakeDevice;
using devices::SampleFormat;
using devices::StreamConfig;

class StreamCallbacksTest : public testing::FakeHostTest {
 protected:
  // Opens an input stream on a device of `config`, pushes `samples` through its
  // callback and returns everything that reached the ring.
  template <class T>
  std::vector<float> capture(StreamConfig config, const std::vector<T>& samples, std::size_t ring = 64) {
    auto mic = add(FakeDevice::input("Mic", config));
    auto [producer, consumer] = make_sample_ring(ring);
    auto stream = open_input_stream("Mic", std::move(producer));
    EXPECT_TRUE(stream);
    EXPECT_TRUE(mic->push_input(samples));
    std::vector<float> out;
    while (auto x = consumer.pop()) out.push_back(*x);
    return out;
  }

  // Opens an output stream on a device of `config` with `ring` queued and pulls
  // buffers of the given sizes from its callback.
  template <class T>
  std::vector<std::vector<T>> play(StreamConfig config, const std::vector<float>& ring,
                                   const std::vector<std::size_t>& buffers) {
    auto speakers = add(FakeDevice::output("Speakers", config));
    auto [producer, consumer] = make_sample_ring(64);
    for (float x : ring) producer.push(x);
    auto stream = open_output_stream("Speakers", std::move(consumer));
    EXPECT_TRUE(stream);
    std::vector<std::vector<T>> out;
    for (std::size_t n : buffers) out.push_back(speakers->pull_output<T>(n).value_or(std::vector<T>{}));
    return out;
  }
};

constexpr StreamConfig config(uint16_t channels, SampleFormat format) { return {channels, 48000, format}; }

TEST_F(StreamCallbacksTest, F32InputAveragesFramesAndDividesAShortLastFrameByTheFullCount) {
  struct Case {
    uint16_t channels;
    std::vector<float> in;
    std::vector<float> pushed;
  };
  const float a = 0.3f, b = 0.7f, c = -0.9f;
  const Case cases[] = {
      {2, {0.5f, 0.25f, -1.0f, 1.0f}, {0.375f, 0.0f}},
      {2, {a, b, c}, {(a + b) / 2.0f, c / 2.0f}},
      {3, {a, b, c, a}, {(a + b + c) / 3.0f, a / 3.0f}},
      {1, {1.5f, -2.0f, 0.1f}, {1.5f, -2.0f, 0.1f}},  // unclamped
      {0, {0.1f, 0.2f}, {0.1f, 0.2f}},                // no channel count: every sample
      {2, {}, {}},
  };
  for (const auto& c : cases) {
    host_ = std::make_shared<devices::FakeAudioHost>();
    devices::set_default_host(host_);
    EXPECT_EQ(capture(config(c.channels, SampleFormat::F32), c.in), c.pushed) << c.channels << " channels";
  }
}

TEST_F(StreamCallbacksTest, IntegerInputScalesBy32768) {
  EXPECT_EQ(capture(config(1, SampleFormat::I16), std::vector<int16_t>{-32768, 32767, 0, 16384}),
            (std::vector<float>{-1.0f, 0.999969482421875f, 0.0f, 0.5f}));
  host_ = std::make_shared<devices::FakeAudioHost>();
  devices::set_default_host(host_);
  EXPECT_EQ(capture(config(1, SampleFormat::U16), std::vector<uint16_t>{0, 32768, 65535}),
            (std::vector<float>{-1.0f, 0.0f, 0.999969482421875f}));
  host_ = std::make_shared<devices::FakeAudioHost>();
  devices::set_default_host(host_);
  EXPECT_EQ(capture(config(2, SampleFormat::I16), std::vector<int16_t>{-32768, 0, 16384}),
            (std::vector<float>{-0.5f, 0.25f}));
}

TEST_F(StreamCallbacksTest, FullRingDropsTheRest) {
  EXPECT_EQ(capture(config(1, SampleFormat::F32), std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}, 2),
            (std::vector<float>{0.1f, 0.2f}));
}

TEST_F(StreamCallbacksTest, I16AndU16OutputWriteOneSamplePerFrameAndSilenceWhenEmpty) {
  // The second pull shows the ring was drained by the first.
  EXPECT_EQ(play<int16_t>(config(2, SampleFormat::I16), {1.0f, -1.0f}, {6, 2}),
            (std::vector<std::vector<int16_t>>{{32767, 32767, -32768, -32768, 0, 0}, {0, 0}}));
  host_ = std::make_shared<devices::FakeAudioHost>();
  devices::set_default_host(host_);
  EXPECT_EQ(play<uint16_t>(config(2, SampleFormat::U16), {1.0f, -1.0f}, {6, 2}),
            (std::vector<std::vector<uint16_t>>{{65535, 65535, 0, 0, 32768, 32768}, {32768, 32768}}));
}

TEST_F(StreamCallbacksTest, I16OutputTruncatesClampsAndSilencesNaN) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(play<int16_t>(config(1, SampleFormat::I16), {0.5f, nan, -0.99999f, 0.99999f, 2.0f, -2.0f, 0.0f}, {7}),
            (std::vector<std::vector<int16_t>>{{16384, 0, -32767, 32767, 32767, -32768, 0}}));
}

TEST_F(StreamCallbacksTest, F32OutputIsUnclampedAndAShortLastFrameTakesOneSample) {
  EXPECT_EQ(play<float>(config(2, SampleFormat::F32), {1.5f, -0.25f, 0.75f}, {3, 0, 2}),
            (std::vector<std::vector<float>>{{1.5f, 1.5f, -0.25f}, {}, {0.75f, 0.75f}}));
}

// After a hiccup the voice queued for the device would stay that much late for
// the rest of the run; the output skips the oldest samples beyond 20 ms instead.
TEST_F(StreamCallbacksTest, OutputThatFellBehindSkipsTheOldestVoice) {
  auto speakers = add(FakeDevice::output("Speakers", config(1, SampleFormat::F32)));
  auto [producer, consumer] = make_sample_ring(8192);
  for (int i = 0; i < 5000; ++i) producer.push(static_cast<float>(i));
  auto stream = open_output_stream("Speakers", std::move(consumer));
  ASSERT_TRUE(stream);
  // 5000 queued, 480 asked for: 960 may stay behind the buffer, so it starts at 3560.
  auto first = speakers->pull_output<float>(480).value_or(std::vector<float>{});
  ASSERT_EQ(first.size(), 480u);
  EXPECT_EQ(first.front(), 3560.0f);
  EXPECT_EQ(first.back(), 4039.0f);
  // Within the limit nothing more is skipped.
  auto second = speakers->pull_output<float>(480).value_or(std::vector<float>{});
  ASSERT_EQ(second.size(), 480u);
  EXPECT_EQ(second.front(), 4040.0f);
}

// Voice that waited in the ring through a whole half second without being needed
// only adds latency: it is skipped at once, bar 12 ms of slack. A ring that ran dry
// in the window keeps everything.
TEST_F(StreamCallbacksTest, OutputDropsVoiceThatWaitedAWholeWindow) {
  auto speakers = add(FakeDevice::output("Speakers", config(1, SampleFormat::F32)));
  auto [producer, consumer] = make_sample_ring(8192);
  float next = 0.0f;
  auto feed = [&](int count) {
    for (int i = 0; i < count; ++i) producer.push(next++);
  };
  feed(900);  // within the 20 ms limit: nothing is skipped at once
  auto stream = open_output_stream("Speakers", std::move(consumer));
  ASSERT_TRUE(stream);
  std::vector<float> heard;
  auto pull = [&] {
    auto out = speakers->pull_output<float>(480).value_or(std::vector<float>{});
    heard.insert(heard.end(), out.begin(), out.end());
  };
  // 50 buffers (24000 frames, one window), 900 samples left behind each.
  for (int i = 0; i < 50; ++i) feed(480), pull();
  for (std::size_t i = 0; i < heard.size(); ++i) ASSERT_EQ(heard[i], static_cast<float>(i));
  feed(480), pull();
  EXPECT_EQ(heard[24000], 24000.0f + 900 - 576);

  // Next window: the ring runs dry once (the producer was late), so nothing is skipped.
  heard.clear();
  for (int i = 0; i < 52; ++i) {  // past the window's end
    if (i == 10) {
      pull(), pull();  // drain the 576 left and play silence
      feed(480 + 480);
    } else {
      feed(480), pull();
    }
  }
  const float first = heard.front();
  std::vector<float> voice;
  for (float x : heard) {
    if (x != 0.0f) voice.push_back(x);
  }
  for (std::size_t i = 0; i < voice.size(); ++i) ASSERT_EQ(voice[i], first + static_cast<float>(i)) << i;
}

// The microphone delivers 10 ms fragments, which the audio thread passes on up to
// 2 ms late (its idle sleep); the device asks for 3.5 ms at a time, or its whole
// 7 ms buffer. The low point one half-second window saw is no floor for the next:
// here, from the second second on, the fragments reach the ring later against the
// device's requests (by 2, 5 or 8.5 ms). The trim must leave room for that: no
// request may find the ring short. Time is counted in frames, not on a clock.
TEST_F(StreamCallbacksTest, TrimmedBacklogStillCoversTheMicrophonesFragmentTiming) {
  constexpr std::size_t kFragment = 480;
  struct Case {
    std::size_t request;
    std::size_t later;
  };
  for (const Case c : {Case{168, 96}, Case{168, 240}, Case{168, 408}, Case{336, 96}, Case{336, 240}}) {
    for (std::size_t phase = 0; phase < c.request; phase += c.request / 4) {
      host_ = std::make_shared<devices::FakeAudioHost>();
      devices::set_default_host(host_);
      auto speakers = add(FakeDevice::output("Speakers", config(1, SampleFormat::F32)));
      auto [producer, consumer] = make_sample_ring(8192);
      float next = 1.0f;  // voice is never 0: a 0 is silence played from an empty ring
      auto deliver = [&] {
        for (std::size_t i = 0; i < kFragment; ++i) producer.push(next++);
      };
      // When fragment k reaches the ring: once complete, after the thread's
      // wake-up (0..96 frames, scrambled) and, from the second second on, later.
      auto arrival = [&](std::size_t k) { return (k + 1) * kFragment + (k * 37) % 97 + (k >= 100 ? c.later : 0); };
      for (int i = 0; i < 3; ++i) deliver();  // a backlog from the start
      auto stream = open_output_stream("Speakers", std::move(consumer));
      ASSERT_TRUE(stream);
      std::size_t fragments = 0, short_requests = 0, first_short = 0;
      for (std::size_t now = phase; now < 3 * 48000; now += c.request) {
        while (arrival(fragments) <= now) deliver(), ++fragments;
        const auto out = speakers->pull_output<float>(c.request).value_or(std::vector<float>{});
        if (out.size() != c.request || std::count(out.begin(), out.end(), 0.0f) > 0) {
          if (short_requests++ == 0) first_short = now;
        }
      }
      EXPECT_EQ(short_requests, 0u) << "requests of " << c.request << " frames, fragments " << c.later
                                    << " frames later, phase " << phase << ": first short at frame " << first_short;
    }
  }
}

TEST_F(StreamCallbacksTest, ErrorCallbacksLogTheStreamError) {
  auto mic = add(FakeDevice::input("Mic", config(1, SampleFormat::F32)));
  auto speakers = add(FakeDevice::output("Speakers", config(2, SampleFormat::F32)));
  auto [producer, unused_consumer] = make_sample_ring(16);
  auto [unused_producer, consumer] = make_sample_ring(16);
  auto input = open_input_stream("Mic", std::move(producer));
  auto output = open_output_stream("Speakers", std::move(consumer));
  ASSERT_TRUE(input && output);

  testing::LogCapture capture;
  ASSERT_TRUE(mic->fire_error(Error(devices::kDeviceNotAvailable)));
  ASSERT_TRUE(speakers->fire_error(devices::backend_error("Connection terminated")));
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(
      lines[0].ends_with("[plimo_desktop_lib::audio][ERROR] input stream error: The requested device is "
                         "no longer available. For example, it has been unplugged."))
      << lines[0];
  EXPECT_TRUE(
      lines[1].ends_with("[plimo_desktop_lib::audio][ERROR] output stream error: A backend-specific "
                         "error has occurred: Connection terminated"))
      << lines[1];
  // The error changes nothing else: the stream keeps running until released.
  EXPECT_TRUE(mic->playing());
}

}  // namespace
}  // namespace plimo::audio
