// System-audio capture through a private sound server: what plays on the default
// sink ("Test Speakers") reaches the remote ring mixed to mono.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "audio/system_capture.hpp"
#include "support/signal_io.hpp"
#include "support/sound_server.hpp"

PLIMO_PRIVATE_SOUND_SERVER();

namespace plimo::audio {
namespace {

// Empties the ring on a thread of its own, as the audio thread would, so that a
// slow server never fills it.
class RingReader {
 public:
  explicit RingReader(RingConsumer consumer) : consumer_(std::move(consumer)), thread_([this] { run(); }) {}
  ~RingReader() { stop(); }
  std::vector<float> stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    return samples_;
  }

 private:
  void run() {
    while (!stopping_) {
      while (auto v = consumer_.pop()) samples_.push_back(*v);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    while (auto v = consumer_.pop()) samples_.push_back(*v);
  }
  RingConsumer consumer_;
  std::vector<float> samples_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// The longest run of consecutive samples equal to `value` within `tolerance`.
std::size_t longest_run_near(const std::vector<float>& samples, float value, float tolerance) {
  std::size_t best = 0, run = 0;
  for (float s : samples) {
    run = std::fabs(s - value) <= tolerance ? run + 1 : 0;
    best = std::max(best, run);
  }
  return best;
}

// Recording streams on the server (the virtual microphone's remap has one of its own).
std::size_t recording_streams() {
  auto listed = testing::sound_server().pactl("list short source-outputs");
  EXPECT_TRUE(listed.has_value()) << listed.error().message;
  return listed ? static_cast<std::size_t>(std::count(listed->begin(), listed->end(), '\n')) : 0;
}

TEST(SystemCaptureIntegration, WhatPlaysOnTheDefaultSinkReachesTheRingAsMono) {
  const std::size_t before = recording_streams();
  auto [producer, consumer] = make_sample_ring(65536);
  RingReader reader(std::move(consumer));

  auto stream = open_system_audio_stream("System Audio (macOS ScreenCaptureKit)", std::move(producer));
  ASSERT_TRUE(stream.has_value()) << stream.error().message;
  EXPECT_TRUE(stream->is_screen_capture());
  EXPECT_EQ(recording_streams(), before + 1);

  // Left 0.6, right 0.2 for half a second: mono is their mean, 0.4 (not the sum,
  // and not one channel alone).
  constexpr std::size_t kFrames = 24000;
  std::vector<float> stereo;
  for (std::size_t i = 0; i < kFrames; ++i) {
    stereo.push_back(0.6f);
    stereo.push_back(0.2f);
  }
  ASSERT_TRUE(testing::play_into("test_speakers", stereo, 2).has_value());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  // Releasing the capture ends its recording stream on the server.
  const std::size_t while_open = recording_streams();
  stream = fail("released");
  EXPECT_EQ(recording_streams(), while_open - 1);

  const auto captured = reader.stop();
  EXPECT_GE(longest_run_near(captured, 0.4f, 1e-4f), kFrames / 2) << captured.size() << " samples captured";
}

TEST(SystemCaptureIntegration, AServerWithoutSinksHasNoDisplay) {
  for (const char* sink : {"test_speakers", "test_remote_feed", "test_mic_feed", "plimo_sink"}) {
    ASSERT_TRUE(testing::sound_server().unload_sink_module(sink).has_value()) << sink;
  }
  auto [producer, consumer] = make_sample_ring(16);
  auto stream = open_system_audio_stream("SYSTEM AUDIO", std::move(producer));
  ASSERT_FALSE(stream.has_value());
  EXPECT_EQ(stream.error().message, "No display found for ScreenCaptureKit");
}

}  // namespace
}  // namespace plimo::audio
