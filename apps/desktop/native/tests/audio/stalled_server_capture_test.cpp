// System-audio capture against a sound server that stops answering (SIGSTOP): the
// capture ends with a clear error after a few seconds instead of holding the audio
// thread, leaves nothing on the server, and works again once the server answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "audio/system_capture.hpp"
#include "devices/pulse_screen_capture.hpp"
#include "support/eventually.hpp"
#include "support/paused_sound_server.hpp"
#include "support/sound_server.hpp"

PLIMO_PRIVATE_SOUND_SERVER();

namespace plimo::audio {
namespace {

using testing::PausedSoundServer;
using testing::returns_within;

constexpr const char* kStalled = "A backend-specific error has occurred: the sound server did not answer within 5 s";
constexpr const char* kSystemAudio = "System Audio (macOS ScreenCaptureKit)";

std::size_t recording_streams() {
  auto listed = testing::sound_server().pactl("list short source-outputs");
  EXPECT_TRUE(listed.has_value()) << listed.error().message;
  return listed ? static_cast<std::size_t>(std::count(listed->begin(), listed->end(), '\n')) : 0;
}

TEST(StalledServerCapture, OpeningEndsWithAnErrorAndWorksAgainOnceTheServerAnswers) {
  {
    PausedSoundServer paused;
    ASSERT_TRUE(paused.paused());
    auto opened = returns_within([] {
      auto [producer, consumer] = make_sample_ring(16);
      return open_system_audio_stream(kSystemAudio, std::move(producer));
    });
    ASSERT_TRUE(opened.has_value()) << "the capture did not return";
    ASSERT_FALSE(opened->has_value());
    EXPECT_EQ(opened->error().message, kStalled);
  }
  auto [producer, consumer] = make_sample_ring(16);
  auto stream = open_system_audio_stream(kSystemAudio, std::move(producer));
  ASSERT_TRUE(stream.has_value()) << stream.error().message;
  EXPECT_TRUE(stream->is_screen_capture());
}

// The server stalls between finding the display and starting its capture.
TEST(StalledServerCapture, ACaptureThatCannotStartLeavesNothingBehind) {
  const std::size_t idle = recording_streams();
  auto backend = devices::make_pulse_screen_capture();
  auto content = backend->get_shareable_content();
  ASSERT_TRUE(content.has_value()) << content.error().message;
  ASSERT_FALSE(content->displays.empty());
  devices::StreamConfiguration configuration;
  configuration.captures_audio = true;
  auto capture = backend->create_stream(devices::ContentFilter{content->displays.front(), {}}, configuration);
  {
    PausedSoundServer paused;
    ASSERT_TRUE(paused.paused());
    auto started = returns_within([&] { return capture->start_capture(); });
    ASSERT_TRUE(started.has_value()) << "start_capture did not return";
    ASSERT_FALSE(started->has_value());
    EXPECT_EQ(started->error().message, kStalled);
  }
  capture.reset();

  // The next capture connects afresh; the stalled connection goes, and with it the
  // recording stream the server created late.
  auto [producer, consumer] = make_sample_ring(16);
  auto stream = open_system_audio_stream(kSystemAudio, std::move(producer));
  ASSERT_TRUE(stream.has_value()) << stream.error().message;
  EXPECT_TRUE(testing::eventually([&] { return recording_streams() == idle + 1; }, std::chrono::seconds(10),
                                  std::chrono::milliseconds(20)));
}

}  // namespace
}  // namespace plimo::audio
