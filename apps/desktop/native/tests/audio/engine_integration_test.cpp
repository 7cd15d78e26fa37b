// The whole engine against a private PulseAudio server: known signals played into
// "Test Mic Feed" must come out of "Plimo Microphone", processed, and recordings
// must hold the voice mixed with "Test Remote Feed".
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <random>
#include <thread>

#include "audio/pipeline.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/signal_io.hpp"
#include "support/sound_server.hpp"
#include "support/temp_home.hpp"
#include "support/wav_file.hpp"
#include "tone.hpp"

PLIMO_PRIVATE_SOUND_SERVER();

namespace plimo::audio {
namespace {

using testing::eventually;

using namespace std::chrono_literals;
constexpr const char* kMicFeed = "Monitor of Test Mic Feed";
constexpr const char* kRemoteFeed = "Monitor of Test Remote Feed";
constexpr const char* kPlimo = "Plimo Microphone";
constexpr std::size_t kRate = 48000;

class Engine : public ::testing::Test {
 protected:
  ~Engine() override { EXPECT_TRUE(pipeline.stop_and_wait(20s)); }

  // Plays `signal` into the mic feed and returns what came out of Plimo Microphone.
  std::vector<float> through_engine(const std::vector<float>& signal) {
    auto recorder = testing::SourceRecorder::start("plimo_sink.monitor");
    EXPECT_TRUE(recorder) << recorder.error().display();
    if (!recorder) return {};
    EXPECT_TRUE(testing::play_into("test_mic_feed", signal));
    std::this_thread::sleep_for(300ms);  // the tail still in flight
    return (*recorder)->stop();
  }

  std::filesystem::path only_recording() {
    EXPECT_TRUE(eventually([&] { return pipeline.recording_taken(); }));
    return std::filesystem::directory_iterator(home.recordings())->path();
  }

  testing::TempHome home;
  AudioPipeline pipeline{SharedState(AudioStatus::initial())};
};

struct ToneCase {
  const char* name;
  const char* effect;
  double expected_hz;
};
class EngineTone : public Engine, public ::testing::WithParamInterface<ToneCase> {};

TEST_P(EngineTone, SineComesOutOfThePlimoMicrophoneAtTheEffectsPitch) {
  ASSERT_TRUE(pipeline.start(kMicFeed, kPlimo, std::nullopt, false, std::string(GetParam().effect)));
  auto out = through_engine(testing::sine(440.0f, 0.3f, kRate));
  const std::size_t onset = testing::first_above(out, 0.02f);
  ASSERT_LT(onset + kRate, out.size()) << "no signal arrived";
  const std::size_t begin = onset + kRate / 5, end = begin + kRate / 2;
  // Pitch and level of what the device played, not of the gaps a busy machine leaves.
  const auto heard = testing::without_gaps(out, begin, end);
  EXPECT_NEAR(testing::cycle_frequency(heard), GetParam().expected_hz, 6.0);
  EXPECT_GT(testing::rms(heard, 0, heard.size()), 0.1);
}

INSTANTIATE_TEST_SUITE_P(Effects, EngineTone,
                         ::testing::Values(ToneCase{"none", "none", 440.0},
                                           // -3.8 semitones: 440 * 2^(-3.8/12); the
                                           // cross-fades of its two taps hold it at 350-351 Hz
                                           ToneCase{"deep", "deep", 353.2}),
                         [](const auto& info) { return std::string(info.param.name); });

// A voiced glide: harmonics of a pitch rising from 110 to 250 Hz, faded in and out.
std::vector<float> voiced_glide(std::size_t frames) {
  std::vector<float> out(frames);
  double phase = 0.0;
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / static_cast<double>(frames);
    phase += 2.0 * std::numbers::pi * (110.0 + 140.0 * t) / kRate;
    double v = 0.0;
    for (int k = 1; k <= 12; ++k) v += std::sin(k * phase) / k;
    out[i] = static_cast<float>(0.2 * v * (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * t)));
  }
  return out;
}

TEST_F(Engine, NoiseSuppressionRemovesSteadyNoise) {
  std::mt19937 random(7);
  std::normal_distribution<float> gaussian(0.0f, 0.03f);  // steady background hiss
  std::vector<float> noise(2 * kRate);
  for (float& s : noise) s = gaussian(random);
  const double noise_rms = testing::rms(noise, 0, noise.size());
  // A voice over the hiss's first 0.3 s, as in a call. On hiss that starts out of
  // nothing RNNoise settles within 2 s only for some placements of its onset
  // within the 480-sample frame, and where the server's first fragment puts that
  // onset is not ours to choose; after a voice it settles at every placement.
  const auto voice = voiced_glide(kRate * 3 / 10);
  for (std::size_t i = 0; i < voice.size(); ++i) noise[i] += voice[i];

  auto level_out = [&](bool suppression) {
    AudioPipeline run{SharedState(AudioStatus::initial())};
    EXPECT_TRUE(run.start(kMicFeed, kPlimo, std::nullopt, suppression, std::nullopt));
    auto out = through_engine(noise);
    EXPECT_TRUE(run.stop_and_wait(20s));
    // The second half of the noise, well after the suppressor has settled.
    const std::size_t onset = testing::first_above(out, 0.05f);
    const std::size_t begin = std::min(out.size(), onset + kRate), end = std::min(out.size(), begin + kRate / 2);
    return end > begin ? testing::rms(out, begin, end) : 0.0;
  };
  const double plain = level_out(false);
  const double suppressed = level_out(true);
  // Without suppression the hiss passes (less the device layer's gaps when the
  // output pulls before the microphone delivers); with it, it loses over 14 dB.
  EXPECT_GT(plain, 0.6 * noise_rms);
  EXPECT_LT(suppressed, 0.2 * plain);
}

TEST_F(Engine, RecordingHoldsTheVoiceMixedWithTheRemoteFeed) {
  ASSERT_TRUE(pipeline.start(kMicFeed, kPlimo, std::string(kRemoteFeed), false, std::nullopt));
  ASSERT_TRUE(pipeline.start_recording());
  const auto path = only_recording();

  std::thread remote([] { EXPECT_TRUE(testing::play_into("test_remote_feed", testing::sine(1000.0f, 0.3f, kRate))); });
  EXPECT_TRUE(testing::play_into("test_mic_feed", testing::sine(440.0f, 0.3f, kRate)));
  remote.join();
  std::this_thread::sleep_for(200ms);

  auto stopped = pipeline.stop_recording();
  ASSERT_TRUE(stopped && *stopped);
  EXPECT_EQ((*stopped)->path, path);
  ASSERT_TRUE((*stopped)->done->wait_for(20s));
  auto wav = testing::read_wav(path);
  ASSERT_TRUE(wav && wav->has_final_header());
  std::size_t onset = 0;
  while (onset < wav->samples.size() && std::abs(wav->samples[onset]) < 3000) ++onset;
  ASSERT_LT(onset + kRate / 2, wav->samples.size());
  const std::size_t begin = onset + kRate / 10, end = begin + kRate / 4;
  const double voice = testing::tone_power(wav->samples, begin, end, 440);
  const double other = testing::tone_power(wav->samples, begin, end, 1000);
  const double between = testing::tone_power(wav->samples, begin, end, 700);
  EXPECT_GT(voice, 100 * between);
  EXPECT_GT(other, 100 * between);
}

TEST_F(Engine, RecordingEndedByStoppingTheEngineIsFinalised) {
  ASSERT_TRUE(pipeline.start(kMicFeed, kPlimo, std::nullopt, true, std::string("robot")));
  ASSERT_TRUE(pipeline.start_recording());
  const auto path = only_recording();
  EXPECT_TRUE(testing::play_into("test_mic_feed", testing::sine(300.0f, 0.3f, kRate / 2)));
  pipeline.stop();  // as stop_pipeline does, mid-recording
  ASSERT_TRUE(eventually([&] {
    auto wav = testing::read_wav(path);
    return wav && wav->has_final_header();
  }));
  EXPECT_GT(testing::read_wav(path)->samples.size(), kRate / 4);
}

TEST_F(Engine, UnpluggedMicrophoneIsLoggedAndTheEngineRunsOn) {
  testing::LogCapture log;
  ASSERT_TRUE(pipeline.start(kMicFeed, kPlimo, std::nullopt, false, std::nullopt));
  ASSERT_TRUE(testing::sound_server().unload_sink_module("test_mic_feed"));
  EXPECT_TRUE(eventually([&] { return log.contains("[plimo_desktop_lib::audio][ERROR] input stream error: "); }));
  EXPECT_TRUE(pipeline.is_running());
  EXPECT_TRUE(pipeline.state().get().running);

  // The loop is alive: it still opens and finalises a recording (of nothing).
  ASSERT_TRUE(pipeline.start_recording());
  const auto path = only_recording();
  auto stopped = pipeline.stop_recording();
  ASSERT_TRUE(stopped && *stopped);
  ASSERT_TRUE((*stopped)->done->wait_for(20s));
  auto wav = testing::read_wav(path);
  ASSERT_TRUE(wav && wav->has_final_header());

  ASSERT_TRUE(testing::sound_server().load_null_sink("test_mic_feed", "Test Mic Feed", 1));
}

}  // namespace
}  // namespace plimo::audio
