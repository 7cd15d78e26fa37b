/*
 * Tests `open_system_audio_stream` and `SCKCaptureSession`. `open_system_audio_stream` either
 * starts a ScreenCaptureKit system-audio capture or opens a named input device.
 * `SCKCaptureSession` owns a started capture stream and a shared active flag. The fixture installs
 * a fake screen-capture backend and a fake device host with one stereo input. Opened streams push
 * into a 64-sample ring, which the tests read through a consumer. `ring.use_count()` shows whether
 * the producer handed to the opener has been dropped. Stereo input is expected in the ring as the
 * mean of each frame, so 0.5 and 0.25 become 0.375.
 */
#include "audio/system_capture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

#include "fake_screen_capture.hpp"
#include "support/fake_audio_host.hpp"
#include "support/log_capture.hpp"

namespace plimo::audio {
namespace {

using devices::AudioBuffer;
using devices::SampleBuffer;
using devices::StreamOutputType;
using testing::FakeScreenCapture;
using testing::ScopedFakeScreenCapture;

// Pops until the ring reports empty, so the result is everything pushed since the last drain, in
// push order.
std::vector<float> drain(RingConsumer& ring) {
  std::vector<float> out;
  while (auto v = ring.pop()) out.push_back(*v);
  return out;
}

// The byte size is the sample count times 4 bytes per float. The buffer holds `samples.data()`, so
// the vector must outlive the returned AudioBuffer.
AudioBuffer buffer_of(const std::vector<float>& samples, std::uint32_t channels) {
  return {channels, static_cast<std::uint32_t>(samples.size() * sizeof(float)), samples.data()};
}

// A device layer with one stereo input device "Remote Mic" and nothing else.
class FakeDevices {
 public:
  // Puts the device on a new host and makes that host the default, so name lookups during a test
  // find only "Remote Mic". The destructor clears the default host again.
  FakeDevices() : remote(devices::FakeDevice::input("Remote Mic", {2, 48000, devices::SampleFormat::F32})) {
    auto host = std::make_shared<devices::FakeAudioHost>();
    host->add(remote);
    devices::set_default_host(host);
  }
  ~FakeDevices() { devices::set_default_host(nullptr); }
  std::shared_ptr<devices::FakeDevice> remote;
};

class OpenSystemAudioStream : public ::testing::Test {
 protected:
  // `fake` below binds to `capture.fake`, so `capture` must be declared first; members are built
  // in declaration order.
  ScopedFakeScreenCapture capture;
  FakeDevices devices;
  FakeScreenCapture& fake = *capture.fake;
  std::shared_ptr<SampleRingStorage> ring = std::make_shared<SampleRingStorage>(64);
  RingConsumer consumer{ring};

  // Each call hands the opener a new producer that shares the ring. When opening fails or the
  // stream is released, that producer must be destroyed, bringing the use count back to 2.
  Result<SystemAudioStream> open(const std::string& name) { return open_system_audio_stream(name, RingProducer(ring)); }
  // Only the consumer (and this fixture) still hold the ring: no producer is left.
  bool producer_released() const { return ring.use_count() == 2; }
};

TEST_F(OpenSystemAudioStream, TheseNamesSelectTheSystemAudioCapture) {
  // These names show that "system audio" is found regardless of case and anywhere in the name, and
  // "screencapturekit" in lower case. Each one makes exactly one more content query on the fake.
  for (const std::string name :
       {"System Audio (macOS ScreenCaptureKit)", "SYSTEM AUDIO", "my system audio tap", "screencapturekit"}) {
    SCOPED_TRACE(name);
    const int calls_before = fake.content_calls;
    auto stream = open(name);
    ASSERT_TRUE(stream.has_value()) << stream.error().message;
    EXPECT_TRUE(stream->is_screen_capture());
    EXPECT_EQ(fake.content_calls, calls_before + 1);
  }
}

TEST_F(OpenSystemAudioStream, OtherNamesAreInputDeviceNames) {
  // Near misses: the mixed-case framework name, the words run together, a doubled space and an
  // underscore all fall through to device lookup. That lookup fails because only Remote Mic
  // exists.
  for (const std::string name : {"ScreenCaptureKit", "systemaudio", "System  Audio", "system_audio"}) {
    SCOPED_TRACE(name);
    auto stream = open(name);
    ASSERT_FALSE(stream.has_value());
    EXPECT_EQ(stream.error().message, "input device '" + name + "' not found");
    EXPECT_TRUE(producer_released());
  }
  // None of the refused names ever queried screen content.
  EXPECT_EQ(fake.content_calls, 0);
}

TEST_F(OpenSystemAudioStream, ADeviceSourceFeedsTheRingFromThatDevice) {
  auto stream = open("Remote Mic");
  ASSERT_TRUE(stream.has_value()) << stream.error().message;
  EXPECT_TRUE(stream->is_device());
  // One stereo frame of 0.5 and 0.25 comes out as the single mono sample (0.5 + 0.25) / 2 = 0.375.
  ASSERT_TRUE(devices.remote->push_input(std::vector<float>{0.5f, 0.25f}));
  EXPECT_THAT(drain(consumer), ::testing::ElementsAre(0.375f));

  // Overwriting the Result with an error destroys the held stream. The checks below expect the
  // device stream closed and the producer gone.
  stream = fail("released");  // releasing the source stops the device
  EXPECT_FALSE(devices.remote->has_stream());
  EXPECT_TRUE(producer_released());
}

TEST_F(OpenSystemAudioStream, CapturesTheFirstDisplaysAudioAt48kHzStereo) {
  // With three displays the capture must still pick the first one, id 1.
  fake.display_count = 3;
  plimo::testing::LogCapture logs;
  auto stream = open("System Audio (macOS ScreenCaptureKit)");
  ASSERT_TRUE(stream.has_value()) << stream.error().message;

  ASSERT_EQ(fake.streams.size(), 1u);
  const auto& record = *fake.streams.front();
  EXPECT_EQ(record.filter.display.display_id, 1u);
  EXPECT_TRUE(record.filter.excluded_windows.empty());
  // A 100×100 video size is expected even though only an audio output is registered.
  EXPECT_EQ(record.configuration.width, 100u);
  EXPECT_EQ(record.configuration.height, 100u);
  EXPECT_TRUE(record.configuration.captures_audio);
  EXPECT_EQ(record.configuration.sample_rate, 48000u);
  EXPECT_EQ(record.configuration.channel_count, 2u);
  ASSERT_EQ(record.outputs.size(), 1u);
  EXPECT_EQ(record.outputs.front().second, StreamOutputType::Audio);
  EXPECT_EQ(record.start_calls, 1);

  // Log lines carry this module prefix and level before the message.
  const std::string prefix = "[plimo_desktop_lib::audio::system_capture][INFO] ";
  EXPECT_TRUE(logs.contains(prefix + "Initializing ScreenCaptureKit system audio capture..."));
  EXPECT_TRUE(logs.contains(prefix + "ScreenCaptureKit system audio capture active at 48kHz stereo"));

  // What the stream delivers reaches the ring as mono.
  const std::vector<float> stereo{0.5f, 0.25f, -1.0f, 1.0f};
  const AudioBuffer buffer = buffer_of(stereo, 2);
  fake.audio_output()->did_output_sample_buffer(SampleBuffer({&buffer, 1}), StreamOutputType::Audio);
  // The frames (0.5, 0.25) and (−1, 1) average to 0.375 and 0.0.
  EXPECT_THAT(drain(consumer), ::testing::ElementsAre(0.375f, 0.0f));
}

TEST_F(OpenSystemAudioStream, ReleasingTheCaptureStopsItAndDropsTheProducer) {
  // The failing stop shows that release still finishes and the stream is marked not alive.
  fake.stop_error = Error("stop refused");  // ignored
  auto stream = open("SYSTEM AUDIO");
  ASSERT_TRUE(stream.has_value());
  // The handler is kept so that a late callback can be delivered after the release.
  const auto handler = fake.audio_output();
  const auto& record = *fake.streams.front();

  stream = fail("released");
  EXPECT_EQ(record.stop_calls, 1);
  EXPECT_FALSE(record.alive);

  // A buffer the backend still had in flight is ignored.
  const std::vector<float> mono{0.5f};
  const AudioBuffer buffer = buffer_of(mono, 1);
  handler->did_output_sample_buffer(SampleBuffer({&buffer, 1}), StreamOutputType::Audio);
  // Nothing reaches the ring because the producer was dropped when the capture was released.
  EXPECT_TRUE(drain(consumer).empty());
}

TEST(SCKCaptureSession, APoisonedStreamMutexSkipsTheStopButStillReleasesTheStream) {
  auto record = std::make_shared<testing::FakeStreamRecord>();
  auto stream = std::make_shared<PoisonableMutex<std::unique_ptr<devices::Stream>>>(
      std::make_unique<testing::FakeStream>(record, std::nullopt, std::nullopt));
  auto active = std::make_shared<std::atomic<bool>>(true);
  // The exception thrown while the guard is alive poisons the mutex during unwinding.
  try {
    auto guard = stream->lock();
    throw std::runtime_error("a holder failed");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(stream->is_poisoned());

  { SCKCaptureSession session(std::move(stream), active); }
  // Destroying the session clears the shared active flag and destroys the stream even though the
  // poisoned lock skipped the stop call.
  EXPECT_FALSE(active->load());
  EXPECT_EQ(record->stop_calls, 0);
  EXPECT_FALSE(record->alive);
}

TEST(SCKCaptureSession, AMovedFromSessionReleasesNothing) {
  auto record = std::make_shared<testing::FakeStreamRecord>();
  auto active = std::make_shared<std::atomic<bool>>(true);
  SCKCaptureSession first(std::make_shared<PoisonableMutex<std::unique_ptr<devices::Stream>>>(
                              std::make_unique<testing::FakeStream>(record, std::nullopt, std::nullopt)),
                          active);
  {
    // The move transfers ownership. Destroying `second` at the closing brace stops the stream
    // once, and the moved-from `first` must not stop it again.
    SCKCaptureSession second(std::move(first));
    EXPECT_TRUE(active->load());
    EXPECT_EQ(record->stop_calls, 0);
  }
  EXPECT_EQ(record->stop_calls, 1);
  EXPECT_FALSE(record->alive);
}

// Each case arranges one failure. A stream is created only when the failure comes at start, and
// even then it was started once and released.
TEST_F(OpenSystemAudioStream, FailuresReleaseTheProducer) {
  struct Case {
    const char* what;
    std::function<void(FakeScreenCapture&)> arrange;
    std::string error;
    std::size_t streams_created;
  };
  const std::vector<Case> cases = {
      {"no display", [](FakeScreenCapture& f) { f.display_count = 0; }, "No display found for ScreenCaptureKit", 0},
      {"content refused", [](FakeScreenCapture& f) { f.content_error = Error("screen recording not permitted"); },
       "screen recording not permitted", 0},
      {"start refused", [](FakeScreenCapture& f) { f.start_error = Error("capture failed to start"); },
       "capture failed to start", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own fake, so its settings and stream records do not carry into the next
    // case.
    ScopedFakeScreenCapture scoped;
    c.arrange(*scoped.fake);
    auto stream = open("System Audio (macOS ScreenCaptureKit)");
    ASSERT_FALSE(stream.has_value());
    EXPECT_EQ(stream.error().message, c.error);
    EXPECT_TRUE(producer_released());
    ASSERT_EQ(scoped.fake->streams.size(), c.streams_created);
    for (const auto& record : scoped.fake->streams) {
      EXPECT_EQ(record->start_calls, 1);
      EXPECT_FALSE(record->alive) << "the stream is released";
    }
    // No audio handler stays registered after a failed open.
    EXPECT_EQ(scoped.fake->audio_output(), nullptr);
  }
}

}  // namespace
}  // namespace plimo::audio
