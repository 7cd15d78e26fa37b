// The device layer against a real (private) PulseAudio server: names, signals in
// and out of real streams, and a device that vanishes while streaming.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include "audio/device_streams.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/signal_io.hpp"
#include "support/sound_server.hpp"

PLIMO_PRIVATE_SOUND_SERVER();

namespace plimo::audio {
namespace {

using testing::sound_server;

constexpr const char* kUnplugged = "The requested device is no longer available. For example, it has been unplugged.";

// The devices answer within seconds; polling every 10 ms is plenty.
bool eventually(const std::function<bool()>& done) {
  return testing::eventually(done, std::chrono::seconds(5), std::chrono::milliseconds(10));
}

std::vector<float> drain(RingConsumer& consumer) {
  std::vector<float> out;
  while (auto x = consumer.pop()) out.push_back(*x);
  return out;
}

// A tone that never crosses zero: silence the server inserts (a late client on a
// busy machine gives an underrun) is then told apart from the signal.
std::vector<float> test_signal(std::size_t frames) {
  auto tone = testing::sine(1000.0f, 0.25f, frames);
  for (float& x : tone) x += 0.5f;
  return tone;
}

// `received` carries `sent`, sample for sample and in order, around silence.
void expect_signal(const std::vector<float>& sent, const std::vector<float>& received, std::size_t stride = 1,
                   float tolerance = 1e-6f) {
  std::vector<float> heard;
  for (std::size_t i = 0; i < received.size(); i += stride) {
    if (received[i] != 0.0f) heard.push_back(received[i]);
  }
  ASSERT_EQ(heard.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) ASSERT_NEAR(heard[i], sent[i], tolerance) << "sample " << i;
}

// True once `received` holds as many non-silent samples as were sent.
bool all_arrived(const std::vector<float>& sent, const std::vector<float>& received, std::size_t stride = 1) {
  std::size_t heard = 0;
  for (std::size_t i = 0; i < received.size(); i += stride) heard += received[i] != 0.0f;
  return heard >= sent.size();
}

TEST(PulseDevices, ListShowsTheVirtualMicrophoneOnceInEachHalf) {
  auto list = list_devices();
  ASSERT_TRUE(list) << list.error().message;
  int as_input = 0, as_output = 0;
  bool outputs_started = false, mic_feed_monitor = false;
  for (const auto& d : *list) {
    if (d.is_output) outputs_started = true;
    EXPECT_EQ(d.is_input, !outputs_started) << "inputs come first: " << d.id;
    if (d.name == "Plimo Microphone") (d.is_input ? as_input : as_output)++;
    if (d.id == "input:Monitor of Test Mic Feed") mic_feed_monitor = true;
  }
  EXPECT_EQ(as_input, 1);
  EXPECT_EQ(as_output, 1);
  EXPECT_TRUE(mic_feed_monitor);
}

// As on a usual desktop: a real microphone the server lists after the monitors of
// its sinks. The list still gives it before every monitor.
TEST(PulseDevices, MonitorsAreListedAfterTheRealInputs) {
  auto loaded = sound_server().pactl(
      "load-module module-null-source source_name=test_headset_mic format=float32le rate=48000 channels=1 "
      "\"description='Test Headset Mic'\"");
  ASSERT_TRUE(loaded) << loaded.error().message;
  auto list = list_devices();
  ASSERT_TRUE(sound_server().pactl("unload-module " + loaded->substr(0, loaded->find('\n'))));
  ASSERT_TRUE(list) << list.error().message;

  std::vector<std::string> inputs;
  for (const auto& d : *list) {
    if (d.is_input) inputs.push_back(d.name);
  }
  const auto is_monitor = [](const std::string& name) { return name.rfind("Monitor of ", 0) == 0; };
  // Every monitor stays listed, each after every real input and in the server's order.
  EXPECT_TRUE(std::is_partitioned(inputs.begin(), inputs.end(), [&](const auto& n) { return !is_monitor(n); }));
  const auto first_monitor = std::find_if(inputs.begin(), inputs.end(), is_monitor);
  EXPECT_NE(std::find(inputs.begin(), first_monitor, "Test Headset Mic"), first_monitor);
  EXPECT_EQ(std::vector<std::string>(first_monitor, inputs.end()),
            (std::vector<std::string>{"Monitor of Plimo Microphone", "Monitor of Test Mic Feed",
                                      "Monitor of Test Remote Feed", "Monitor of Test Speakers"}));
}

TEST(PulseDevices, NamesMustMatchExactly) {
  auto [producer, consumer] = make_sample_ring(16);
  auto input = open_input_stream("plimo microphone", std::move(producer));
  ASSERT_FALSE(input);
  EXPECT_EQ(input.error().message, "input device 'plimo microphone' not found");
  auto output = open_output_stream("Plimo Microphone ", std::move(consumer));
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().message, "output device 'Plimo Microphone ' not found");
}

TEST(PulseDevices, SignalPlayedIntoTheFeedArrivesThroughTheInputStream) {
  testing::LogCapture capture;
  auto [producer, consumer] = make_sample_ring(65536);
  auto stream = open_input_stream("Monitor of Test Mic Feed", std::move(producer));
  ASSERT_TRUE(stream) << stream.error().message;
  EXPECT_TRUE(
      capture.contains("[plimo_desktop_lib::audio][INFO] Opening input stream on 'Monitor of Test Mic "
                       "Feed' with 1 channels, sample_rate=SampleRate(48000)"));

  const auto sent = test_signal(12000);
  ASSERT_TRUE(testing::play_into("test_mic_feed", sent));
  std::vector<float> received;
  eventually([&] {
    auto more = drain(consumer);
    received.insert(received.end(), more.begin(), more.end());
    return all_arrived(sent, received);
  });
  expect_signal(sent, received);
}

TEST(PulseDevices, OutputStreamIsHeardOnTheDeviceMonitor) {
  struct Case {
    const char* device;
    const char* monitor;
    uint8_t channels;
    const char* format;  // a sink loaded for the case, or nullptr for one of the test devices
  };
  // A 16-bit device is written as 16-bit samples: the monitor gives them back within one step.
  for (const Case c : {Case{"Plimo Microphone", "plimo_sink.monitor", 1, nullptr},
                       Case{"Test Speakers", "test_speakers.monitor", 2, nullptr},
                       Case{"Test S16 Speakers", "test_s16_speakers.monitor", 2, "s16le"}}) {
    SCOPED_TRACE(c.device);
    if (c.format) {
      ASSERT_TRUE(sound_server().load_null_sink("test_s16_speakers", c.device, c.channels, c.format));
    }
    auto recorder = testing::SourceRecorder::start(c.monitor, c.channels);
    ASSERT_TRUE(recorder) << recorder.error().message;
    // No more than the output keeps waiting (20 ms); beyond that it skips the oldest.
    const auto sent = test_signal(960);
    auto [producer, consumer] = make_sample_ring(65536);
    for (float x : sent) producer.push(x);
    auto stream = open_output_stream(c.device, std::move(consumer));
    ASSERT_TRUE(stream) << stream.error().message;
    eventually([&] { return all_arrived(sent, (*recorder)->samples(), c.channels); });
    const auto received = (*recorder)->stop();
    // Every channel of a frame carries the same sample.
    expect_signal(sent, received, c.channels, c.format ? 2.0f / 32768.0f : 1e-6f);
    if (c.channels == 2) {
      for (std::size_t i = 0; i + 1 < received.size(); i += 2) ASSERT_EQ(received[i], received[i + 1]) << i;
    }
    *stream = DeviceStream();
    if (c.format) {
      ASSERT_TRUE(sound_server().unload_sink_module("test_s16_speakers"));
    }
  }
}

TEST(PulseDevices, VanishingDevicesReachTheErrorCallbacks) {
  testing::LogCapture capture;
  auto [producer, unused_consumer] = make_sample_ring(65536);
  auto [unused_producer, consumer] = make_sample_ring(65536);
  auto input = open_input_stream("Monitor of Test Mic Feed", std::move(producer));
  auto output = open_output_stream("Test Remote Feed", std::move(consumer));
  ASSERT_TRUE(input && output);

  ASSERT_TRUE(sound_server().unload_sink_module("test_mic_feed"));
  ASSERT_TRUE(sound_server().unload_sink_module("test_remote_feed"));
  const std::string input_line = std::string("[ERROR] input stream error: ") + kUnplugged;
  const std::string output_line = std::string("[ERROR] output stream error: ") + kUnplugged;
  EXPECT_TRUE(eventually([&] { return capture.contains(input_line) && capture.contains(output_line); }));

  // Releasing failed streams is safe, and the connection still serves new ones.
  *input = DeviceStream();
  *output = DeviceStream();
  ASSERT_TRUE(sound_server().load_null_sink("test_mic_feed", "Test Mic Feed", 1));
  ASSERT_TRUE(sound_server().load_null_sink("test_remote_feed", "Test Remote Feed", 1));
  auto [p2, c2] = make_sample_ring(16);
  EXPECT_TRUE(open_input_stream("Monitor of Test Mic Feed", std::move(p2)));
}

TEST(PulseDevices, IntegerDevicesWiderThan16BitsAreRefused) {
  ASSERT_TRUE(sound_server().load_null_sink("wide_sink", "Wide Sink", 2, "s32le"));
  testing::LogCapture capture;
  auto [producer, consumer] = make_sample_ring(16);
  auto stream = open_input_stream("Monitor of Wide Sink", std::move(producer));
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().message, "unsupported sample format I32");
  EXPECT_TRUE(capture.contains("Opening input stream on 'Monitor of Wide Sink' with 2 channels"));
  auto output = open_output_stream("Wide Sink", std::move(consumer));
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().message, "unsupported sample format I32");
  ASSERT_TRUE(sound_server().unload_sink_module("wide_sink"));
}

}  // namespace
}  // namespace plimo::audio
