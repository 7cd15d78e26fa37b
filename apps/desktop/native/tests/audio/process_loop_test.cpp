// The processing loop on its own thread, fed and drained through real rings.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <stdexcept>
#include <thread>

#include "audio/audio_thread.hpp"
#include "audio/dsp/voice_fx.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/small_disk.hpp"
#include "support/temp_home.hpp"
#include "support/wav_file.hpp"

namespace plimo::audio {
namespace {

using testing::eventually;

using namespace std::chrono_literals;
constexpr std::size_t kRing = 65536;

class ProcessLoop : public ::testing::Test {
 protected:
  ProcessLoop() {
    auto [mp, mc] = make_sample_ring(kRing);
    auto [rp, rc] = make_sample_ring(kRing);
    auto [op, oc] = make_sample_ring(kRing);
    mic_in = std::move(mp), mic_out = std::move(mc);
    remote_in = std::move(rp), remote_out = std::move(rc);
    output_in = std::move(op), output_out = std::move(oc);
    controls.running.store(true);
  }
  ~ProcessLoop() override { stop(); }

  void run(bool suppression = false) {
    loop = std::thread([this, suppression] { process_loop(mic_out, remote_out, output_in, controls, suppression); });
  }
  void stop() {
    controls.running.store(false);
    if (loop.joinable()) loop.join();
  }

  // What start_recording stores: the created file, for the loop to take.
  static PendingRecording requested(const std::filesystem::path& path) {
    auto writer = WavWriter::create(path);
    EXPECT_TRUE(writer) << path;
    return PendingRecording{.path = path, .writer = std::move(*writer)};
  }

  // Requests a recording into `path` and waits until the loop has opened it.
  std::shared_ptr<RecordingDone> record_into(const std::filesystem::path& path) {
    auto pending = requested(path);
    auto done = pending.done;
    *controls.recording_path.lock() = std::move(pending);
    controls.recording.store(true);
    EXPECT_TRUE(eventually([&] {
      auto slot = controls.recording_path.lock();
      return slot->has_value() && (*slot)->opened;
    }));
    return done;
  }

  void feed(const std::vector<float>& samples) {
    for (float s : samples) ASSERT_TRUE(mic_in.push(s));
  }
  std::vector<float> take_output(std::size_t count) {
    std::vector<float> out;
    EXPECT_TRUE(eventually([&] {
      while (auto s = output_out.pop()) out.push_back(*s);
      return out.size() >= count;
    }));
    return out;
  }

  testing::TempHome home;
  RingProducer mic_in, remote_in, output_in;
  RingConsumer mic_out, remote_out, output_out;
  SharedState status{AudioStatus::initial()};
  RunControl controls{status};
  std::thread loop;
};

TEST(Mix, ClampsAndTurnsNanIntoMinusOne) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float voice, remote, mix;
  } cases[] = {
      {0.25f, 0.5f, 0.75f}, {0.8f, 0.5f, 1.0f}, {-0.8f, -0.5f, -1.0f}, {nan, 0.0f, -1.0f},
      {0.0f, nan, -1.0f},   {inf, -inf, -1.0f}, {inf, 0.0f, 1.0f},
  };
  for (const auto& c : cases) EXPECT_EQ(mix_for_recording(c.voice, c.remote), c.mix) << c.voice << " + " << c.remote;
}

// Output gets the processed voice only; the recording gets the clamped mix, and
// samples past the end of the remote feed are mixed with silence.
TEST_F(ProcessLoop, OutputGetsVoiceAndRecordingGetsTheMix) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  run();
  auto done = record_into(home.path() / "mix.wav");
  for (float r : {0.5f, 0.5f, -0.5f, -0.25f}) remote_in.push(r);
  feed({0.25f, 0.8f, -0.8f, 0.25f, 0.5f, nan});
  auto out = take_output(6);
  controls.recording.store(false);
  ASSERT_TRUE(done->wait_for(20s));

  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(out[1], 0.8f);
  EXPECT_EQ(out[4], 0.5f);
  EXPECT_TRUE(std::isnan(out[5]));  // the device sees the NaN itself
  auto wav = testing::read_wav(home.path() / "mix.wav");
  ASSERT_TRUE(wav && wav->has_final_header());
  EXPECT_EQ(wav->samples, (std::vector<std::int16_t>{24575, 32767, -32767, 0, 16383, -32767}));
}

TEST_F(ProcessLoop, IdleLoopTakesNothingFromRemoteAndStillRecordsAnEmptyFile) {
  remote_in.push(0.125f);
  run();
  auto done = record_into(home.path() / "empty.wav");
  controls.recording.store(false);
  ASSERT_TRUE(done->wait_for(20s));
  stop();

  auto wav = testing::read_wav(home.path() / "empty.wav");
  ASSERT_TRUE(wav && wav->has_final_header());
  EXPECT_TRUE(wav->samples.empty());
  EXPECT_EQ(remote_out.pop(), 0.125f);
}

TEST_F(ProcessLoop, ClearingRunningFinalisesTheOpenRecording) {
  run();
  auto done = record_into(home.path() / "stopped.wav");
  feed(std::vector<float>(480, 0.5f));
  take_output(480);
  stop();  // `recording` is still set: the loop's exit finalises the file
  EXPECT_TRUE(done->is_set());
  auto wav = testing::read_wav(home.path() / "stopped.wav");
  ASSERT_TRUE(wav && wav->has_final_header());
  EXPECT_EQ(wav->samples.size(), 480u);
}

// A stop and a new start that both fall between two batches leave the flag set;
// the first file must still be closed (its upload waits for that) and the second
// recording must get its own file rather than being appended to the first.
TEST_F(ProcessLoop, RecordingStoppedAndRestartedWithinOneBatchGetsTwoFiles) {
  run();
  auto first = record_into(home.path() / "first.wav");
  feed(std::vector<float>(100, 0.5f));
  take_output(100);
  {
    // What stop_recording then start_recording do, with `recording` never cleared.
    auto slot = controls.recording_path.lock();
    ASSERT_TRUE(slot->has_value() && (*slot)->opened);
    (*slot)->done->request_stop();
    *slot = requested(home.path() / "second.wav");
  }
  ASSERT_TRUE(first->wait_for(20s));
  ASSERT_TRUE(eventually([&] {
    auto slot = controls.recording_path.lock();
    return slot->has_value() && (*slot)->opened;
  }));
  feed(std::vector<float>(50, -0.5f));
  take_output(50);
  stop();

  auto a = testing::read_wav(home.path() / "first.wav");
  auto b = testing::read_wav(home.path() / "second.wav");
  ASSERT_TRUE(a && a->has_final_header());
  ASSERT_TRUE(b && b->has_final_header());
  EXPECT_EQ(a->samples, std::vector<std::int16_t>(100, 16383));
  EXPECT_EQ(b->samples, std::vector<std::int16_t>(50, -16383));
}

TEST_F(ProcessLoop, FullOutputRingLosesSamplesForTheDeviceOnly) {
  const auto path = home.path() / "stall.wav";
  run();
  auto done = record_into(path);
  auto recorded = [&](std::uintmax_t n) { return [&, n] { return std::filesystem::file_size(path) == 44 + 2 * n; }; };
  feed(std::vector<float>(kRing, 0.1f));
  ASSERT_TRUE(eventually(recorded(kRing)));
  feed(std::vector<float>(1000, 0.2f));
  ASSERT_TRUE(eventually(recorded(kRing + 1000)));
  controls.recording.store(false);
  ASSERT_TRUE(done->wait_for(20s));

  std::size_t delivered = 0;
  while (output_out.pop()) ++delivered;
  EXPECT_EQ(delivered, kRing);
  EXPECT_EQ(testing::read_wav(path)->samples.back(), 6553);  // 0.2 * 32767
}

// A full disk mid-recording: the recording ends with what it holds (final header,
// file closed, waiter released), one error is logged, the flag and the status no
// longer say recording, and the loop stops writing instead of failing 48000 times
// a second.
TEST_F(ProcessLoop, FailedWriteEndsTheRecordingOnce) {
  testing::SmallDisk disk(home.path() / "disk");
  if (!disk) GTEST_SKIP() << "cannot mount a small tmpfs here: " << disk.why();
  testing::LogCapture log;
  const auto path = home.path() / "disk" / "full.wav";
  status.set_recording(true);
  run();
  auto done = record_into(path);
  feed(std::vector<float>(48000, 0.5f));  // 96 KB of samples for 64 KiB of disk
  ASSERT_TRUE(done->wait_for(20s));
  EXPECT_TRUE(eventually([&] { return !controls.recording.load(); }));
  EXPECT_FALSE(status.get().recording_enabled);
  EXPECT_EQ(status.get().last_error,
            std::optional<std::string>("recording stopped: No space left on device (os error 28)"));
  EXPECT_FALSE(controls.recording_path.lock()->has_value()) << "a failed recording is not handed to an upload";

  auto wav = testing::read_wav(path);
  ASSERT_TRUE(wav && wav->has_final_header());
  EXPECT_GT(wav->samples.size(), 10000u);
  EXPECT_LT(wav->samples.size(), 48000u);
  EXPECT_EQ(wav->samples.back(), 16383);

  take_output(48000);  // the voice goes on to the device
  const auto size = std::filesystem::file_size(path);
  feed(std::vector<float>(4800, 0.5f));
  take_output(4800);
  EXPECT_EQ(std::filesystem::file_size(path), size);
  const auto lines = log.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.find("recording stopped") != std::string::npos; }),
            1);
  EXPECT_TRUE(log.contains(
      "[plimo_desktop_lib::audio::pipeline][ERROR] recording stopped: No space left on device (os error 28) (writing " +
      path.string() + ")"));
}

// The header follows the recording about once a second, so a crash leaves a file
// that reads as what it holds; the final header is the same as ever.
TEST_F(ProcessLoop, HeaderFollowsTheRecordingBeforeItIsFinished) {
  const auto path = home.path() / "growing.wav";
  run();
  auto done = record_into(path);
  ASSERT_TRUE(eventually([&] {  // readable from the start, as a file of no samples
    auto wav = testing::read_wav(path);
    return wav && wav->has_final_header();
  }));
  for (int i = 0; i < 20; ++i) {  // two seconds, in pieces that fit the rings
    feed(std::vector<float>(4800, 0.25f));
    take_output(4800);
  }
  feed(std::vector<float>(100, 0.25f));
  take_output(100);
  ASSERT_TRUE(eventually([&] {
    auto wav = testing::read_wav(path);
    return wav && wav->samples.size() == 2 * 48000 + 100 && wav->u32(40) >= 2 * 2 * 48000;
  }));
  auto growing = testing::read_wav(path);
  // Sizes of whole seconds behind the data at most; everything else final already.
  const std::uint32_t data = growing->u32(40);
  EXPECT_EQ(growing->u32(4), 36 + data);
  EXPECT_EQ(std::string(growing->bytes.begin() + 8, growing->bytes.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(growing->u32(24), 48000u);

  controls.recording.store(false);
  ASSERT_TRUE(done->wait_for(20s));
  auto wav = testing::read_wav(path);
  ASSERT_TRUE(wav && wav->has_final_header());
  EXPECT_EQ(wav->samples.size(), 2 * 48000u + 100);
}

// Processing slower than the microphone delivers (suppression on, a feed that never
// lets the ring run empty): the batch still ends, so a stop is honoured.
TEST_F(ProcessLoop, StopIsSeenWhileTheMicrophoneOutrunsTheLoop) {
  std::atomic<bool> feeding{true};
  std::thread producer([&] {
    while (feeding.load()) (void)mic_in.push(0.1f);
  });
  std::thread drain([&] {
    while (feeding.load()) (void)output_out.pop();
  });
  run(true);
  std::this_thread::sleep_for(100ms);
  auto ended = std::async(std::launch::async, [&] {
    controls.running.store(false);
    loop.join();
  });
  const bool stopped = ended.wait_for(20s) == std::future_status::ready;
  feeding.store(false);  // lets a loop that missed the stop end, so the suite goes on
  producer.join();
  drain.join();
  ended.wait();
  EXPECT_TRUE(stopped) << "the loop never looked at `running` again";
}

// A batch takes at most kMaxBatch samples, however many wait in the ring, so the
// loop comes back to its flags in between. The header refresh, done only between
// batches, shows where the batches ended: with every sample queued before the loop
// starts, at the first batch end past kHeaderRefreshSamples.
TEST_F(ProcessLoop, BatchTakesAtMostTheLimitFromAFullRing) {
  constexpr std::size_t kFirstRefresh = (kHeaderRefreshSamples + kMaxBatch - 1) / kMaxBatch * kMaxBatch;
  constexpr std::size_t kQueued = kFirstRefresh + kMaxBatch / 2;
  static_assert(kQueued < kRing);
  const auto path = home.path() / "batches.wav";
  auto pending = requested(path);
  auto done = pending.done;
  *controls.recording_path.lock() = std::move(pending);
  controls.recording.store(true);
  feed(std::vector<float>(kQueued, 0.25f));
  run();
  take_output(kQueued);
  ASSERT_TRUE(eventually([&] {
    auto wav = testing::read_wav(path);
    return wav && wav->samples.size() == kQueued && wav->u32(40) >= 2 * kHeaderRefreshSamples;
  }));
  EXPECT_EQ(testing::read_wav(path)->u32(40), 2 * kFirstRefresh) << "the header was refreshed after this many bytes";

  controls.recording.store(false);
  ASSERT_TRUE(done->wait_for(20s));
  EXPECT_EQ(testing::read_wav(path)->u32(40), 2 * kQueued);
}

// Past the WAV size limit samples are dropped and the recording goes on: it is
// still requested, nothing is reported, and it ends like any other.
TEST_F(ProcessLoop, SamplesPastTheSizeLimitAreDroppedAndTheRecordingGoesOn) {
  testing::LogCapture log;
  const auto path = home.path() / "limit.wav";
  auto writer = WavWriter::create(path, 100);
  ASSERT_TRUE(writer);
  PendingRecording pending{.path = path, .writer = std::move(*writer)};
  auto done = pending.done;
  *controls.recording_path.lock() = std::move(pending);
  controls.recording.store(true);
  status.set_recording(true);
  run();
  feed(std::vector<float>(1000, 0.5f));
  take_output(1000);  // every write past the limit has been tried
  controls.recording.store(false);
  ASSERT_TRUE(done->wait_for(20s));

  EXPECT_EQ(status.get().last_error, std::nullopt);
  EXPECT_TRUE(status.get().recording_enabled);  // only a stop clears it
  EXPECT_TRUE(controls.recording_path.lock()->has_value()) << "still there for the stop to hand to the upload";
  EXPECT_FALSE(log.contains("recording stopped"));
  auto wav = testing::read_wav(path);
  ASSERT_TRUE(wav && wav->has_final_header());
  EXPECT_EQ(wav->samples, std::vector<std::int16_t>(100, 16383));
}

// The stored effect name is applied at a batch boundary. Samples are fed in two
// halves with the name changed between them, and the second half only once a batch
// has begun after the change (seen by the loop taking a recording, which it does
// right after it looks at the name), so the output must switch exactly there.
struct EffectCase {
  const char* name;
  const char* first;
  const char* second;
  bool poison;
  VoiceEffect expected_second;
};

class EffectSwitch : public ProcessLoop, public ::testing::WithParamInterface<EffectCase> {};

TEST_P(EffectSwitch, AppliesNameChangesBetweenBatches) {
  const auto& c = GetParam();
  constexpr std::size_t kHalf = 4800;
  std::vector<float> signal(2 * kHalf);
  for (std::size_t i = 0; i < signal.size(); ++i) signal[i] = 0.5f * std::sin(0.0288f * static_cast<float>(i));

  *controls.voice_effect.lock() = c.first;
  run();
  feed({signal.begin(), signal.begin() + kHalf});
  auto out = take_output(kHalf);
  if (c.poison) {
    try {
      auto guard = controls.voice_effect.lock();
      *guard = c.second;
      throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
  } else {
    *controls.voice_effect.lock() = c.second;
  }
  record_into(home.path() / "switch.wav");
  feed({signal.begin() + kHalf, signal.end()});
  auto rest = take_output(kHalf);
  out.insert(out.end(), rest.begin(), rest.end());
  ASSERT_EQ(out.size(), signal.size());

  auto reference = [&](std::size_t switch_at) {
    VoiceModulator m(48000.0f);
    m.set_effect(voice_effect_from(c.first));
    std::vector<float> y;
    for (std::size_t i = 0; i < signal.size(); ++i) {
      if (i == switch_at) m.set_effect(c.expected_second);
      y.push_back(m.process_sample(signal[i]));
    }
    return y;
  };
  const auto expected = reference(kHalf);
  const auto differs = std::mismatch(out.begin(), out.end(), expected.begin()).first - out.begin();
  EXPECT_EQ(differs, static_cast<std::ptrdiff_t>(out.size()))
      << c.name << ": the output differs from sample " << differs;
}

INSTANTIATE_TEST_SUITE_P(
    Names, EffectSwitch,
    ::testing::Values(EffectCase{"case_only_no_reset", "robot", "Robot", false, VoiceEffect::Robot},
                      EffectCase{"robot_to_radio", "robot", "radio", false, VoiceEffect::Radio},
                      EffectCase{"unknown_is_none", "deep", "whisper", false, VoiceEffect::None},
                      EffectCase{"poisoned_keeps_effect", "helium", "robot", true, VoiceEffect::Helium}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace plimo::audio
