// A sound server that stops answering (SIGSTOP) must not hold the engine: device
// listing, engine start and every step of opening a stream end with a clear error
// after a few seconds, nothing is left behind on the server, and once the server
// answers again a fresh connection serves everything as before.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "audio/device_streams.hpp"
#include "audio/pipeline.hpp"
#include "devices/audio_host.hpp"
#include "support/eventually.hpp"
#include "support/paused_sound_server.hpp"
#include "support/sound_server.hpp"

PLIMO_PRIVATE_SOUND_SERVER();

namespace plimo::audio {
namespace {

using ::testing::HasSubstr;
using testing::PausedSoundServer;
using testing::returns_within;

constexpr const char* kStalled = "A backend-specific error has occurred: the sound server did not answer within 5 s";
constexpr const char* kMicFeed = "Monitor of Test Mic Feed";
constexpr const char* kPlimo = "Plimo Microphone";

// Playback and recording streams on the server (the virtual microphone's remap has one).
std::size_t server_streams() {
  std::size_t lines = 0;
  for (const char* kind : {"sink-inputs", "source-outputs"}) {
    auto listed = testing::sound_server().pactl(std::string("list short ") + kind);
    EXPECT_TRUE(listed.has_value()) << listed.error().message;
    if (listed) lines += static_cast<std::size_t>(std::count(listed->begin(), listed->end(), '\n'));
  }
  return lines;
}

bool back_to(std::size_t streams) {
  return testing::eventually([&] { return server_streams() == streams; }, std::chrono::seconds(10),
                             std::chrono::milliseconds(20));
}

std::shared_ptr<devices::Device> device_named(const std::string& name, bool input) {
  auto devices = devices::default_host()->devices();
  EXPECT_TRUE(devices.has_value()) << devices.error().message;
  if (!devices) return nullptr;
  for (auto& device : *devices) {
    auto device_name = device->name();
    if ((input ? device->supports_input() : device->supports_output()) && device_name && *device_name == name) {
      return device;
    }
  }
  ADD_FAILURE() << "no device " << name;
  return nullptr;
}

TEST(StalledServer, ListingAndStartEndWithAnErrorAndWorkAgainOnceTheServerAnswers) {
  AudioPipeline pipeline{SharedState(AudioStatus::initial())};
  const std::size_t idle = server_streams();
  {
    PausedSoundServer paused;
    ASSERT_TRUE(paused.paused());

    auto listed = returns_within([] { return list_devices(); });
    ASSERT_TRUE(listed.has_value()) << "list_devices did not return";
    ASSERT_FALSE(listed->has_value());
    EXPECT_EQ(listed->error().message, kStalled);

    // The stalled connection is not reused: the start tries a new one, which the
    // server does not answer either.
    auto started = returns_within([&] { return pipeline.start(kMicFeed, kPlimo, std::nullopt, false, std::nullopt); });
    ASSERT_TRUE(started.has_value()) << "start did not return";
    ASSERT_FALSE(started->has_value());
    EXPECT_THAT(started->error().message, HasSubstr(kStalled));
    EXPECT_FALSE(pipeline.is_running());
  }

  auto listed = list_devices();
  ASSERT_TRUE(listed.has_value()) << listed.error().message;
  EXPECT_TRUE(std::ranges::any_of(*listed, [](const AudioDevice& d) { return d.name == kMicFeed; }));

  auto started = returns_within([&] { return pipeline.start(kMicFeed, kPlimo, std::nullopt, false, std::nullopt); });
  ASSERT_TRUE(started.has_value()) << "start did not return";
  ASSERT_TRUE(started->has_value()) << started->error().message;
  EXPECT_EQ(server_streams(), idle + 2);
  pipeline.stop();
  EXPECT_TRUE(back_to(idle));
}

// The server stalls between the device lookup and the stream: the half-made stream
// ends with the error and is gone from the server once it answers again.
TEST(StalledServer, AStreamThatTimesOutIsTornDownCleanly) {
  const std::size_t idle = server_streams();
  auto device = device_named(kMicFeed, true);
  ASSERT_TRUE(device);
  auto config = device->default_input_config();
  ASSERT_TRUE(config.has_value());
  {
    PausedSoundServer paused;
    ASSERT_TRUE(paused.paused());
    auto built = returns_within([&] {
      return device->build_input_stream(
          *config, [](const auto&) {}, [](const auto&) {});
    });
    ASSERT_TRUE(built.has_value()) << "the build did not return";
    ASSERT_FALSE(built->has_value());
    EXPECT_EQ(built->error().message, kStalled);
  }
  // The next use of the server connects afresh and lets go of the stalled
  // connection; with it the server forgets the stream it created late.
  device.reset();
  auto [producer, consumer] = make_sample_ring(16);
  auto stream = open_input_stream(kMicFeed, std::move(producer));
  ASSERT_TRUE(stream.has_value()) << stream.error().message;
  EXPECT_TRUE(back_to(idle + 1));
}

// The server stalls between building a stream and starting it.
TEST(StalledServer, AStreamThatCannotStartIsTornDownCleanly) {
  const std::size_t idle = server_streams();
  auto device = device_named(kPlimo, false);
  ASSERT_TRUE(device);
  auto config = device->default_output_config();
  ASSERT_TRUE(config.has_value());
  auto built = device->build_output_stream(
      *config, [](const auto&) {}, [](const auto&) {});
  ASSERT_TRUE(built.has_value()) << built.error().message;
  {
    PausedSoundServer paused;
    ASSERT_TRUE(paused.paused());
    auto played = returns_within([&] { return (*built)->play(); });
    ASSERT_TRUE(played.has_value()) << "play did not return";
    ASSERT_FALSE(played->has_value());
    EXPECT_EQ(played->error().message, kStalled);
  }
  built = fail("released");
  device.reset();
  auto [producer, consumer] = make_sample_ring(16);
  auto stream = open_output_stream(kPlimo, std::move(consumer));
  ASSERT_TRUE(stream.has_value()) << stream.error().message;
  EXPECT_TRUE(back_to(idle + 1));
}

}  // namespace
}  // namespace plimo::audio
