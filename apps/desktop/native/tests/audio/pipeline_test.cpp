// The pipeline against the in-memory audio host: start and its failures, the
// recording calls, and the guards against overlapping runs and lost recordings.
#include "audio/pipeline.hpp"

#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <fstream>
#include <limits>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "audio/audio_thread.hpp"
#include "support/eventually.hpp"
#include "support/fake_audio_host.hpp"
#include "support/log_capture.hpp"
#include "support/small_disk.hpp"
#include "support/temp_home.hpp"
#include "support/wav_file.hpp"

namespace plimo::audio {
namespace {

using testing::eventually;

using namespace std::chrono_literals;
using devices::FakeAudioHost;
using devices::FakeDevice;
using devices::SampleFormat;
using devices::StreamConfig;

constexpr StreamConfig kMono{1, 48000, SampleFormat::F32};

int thread_count() {
  int n = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* e = readdir(dir)) n += e->d_name[0] != '.';
    closedir(dir);
  }
  return n;
}

// A host whose enumeration throws, so the audio thread dies before it reports.
class ThrowingHost final : public devices::AudioHost {
 public:
  Result<std::vector<std::shared_ptr<devices::Device>>> devices() override {
    throw std::runtime_error("enumeration blew up");
  }
};

class Pipeline : public ::testing::Test {
 protected:
  Pipeline() {
    host->add(mic).add(remote).add(speaker);
    devices::set_default_host(host);
  }
  ~Pipeline() override {
    stop_pipeline();
    // Wait for the run's thread to let go of the devices before the host goes.
    EXPECT_TRUE(eventually([&] { return !mic->has_stream() && !speaker->has_stream(); }));
    devices::set_default_host(nullptr);
  }

  void stop_pipeline() { pipeline.stop(); }
  Status start_default(std::optional<std::string> system = std::nullopt) {
    return pipeline.start("Fake Mic", "Plimo Microphone", system, false, std::nullopt);
  }

  // Plays the idle engine's audio thread on the fake devices, with `loop` as its
  // processing loop; the channel carries its start report.
  using Loop = decltype(AudioThreadInputs::loop);
  std::pair<std::thread, std::shared_ptr<StartChannel>> run_idle_thread(Loop loop) {
    auto [sender, channel] = StartChannel::create();
    auto [mp, mc] = make_sample_ring(1024);
    auto [rp, rc] = make_sample_ring(1024);
    auto [op, oc] = make_sample_ring(1024);
    AudioThreadInputs inputs{
        .report = std::move(sender),
        .input = "Fake Mic",
        .output = "Plimo Microphone",
        .system = std::nullopt,
        .microphone_producer = std::move(mp),
        .microphone_consumer = std::move(mc),
        .remote_producer = std::move(rp),
        .remote_consumer = std::move(rc),
        .output_producer = std::move(op),
        .output_consumer = std::move(oc),
        .run = idle_run,
        .noise_suppression = false,
        .loop = loop,
    };
    return {std::thread(run_audio_thread, std::move(inputs)), channel};
  }

  testing::TempHome home;
  std::shared_ptr<FakeAudioHost> host = std::make_shared<FakeAudioHost>();
  std::shared_ptr<FakeDevice> mic = FakeDevice::input("Fake Mic", kMono);
  std::shared_ptr<FakeDevice> remote = FakeDevice::input("Fake Remote", kMono);
  std::shared_ptr<FakeDevice> speaker = FakeDevice::output("Plimo Microphone", kMono);
  AudioPipeline pipeline{SharedState(AudioStatus::initial())};
  // A running engine whose audio thread the test plays: nothing takes its files.
  SharedState idle_status{AudioStatus::initial()};
  std::shared_ptr<RunControl> idle_run = [this] {
    auto run = std::make_shared<RunControl>(idle_status);
    run->running.store(true);
    return run;
  }();
  AudioPipeline idle{idle_status, idle_run};
};

TEST_F(Pipeline, StartFailuresReportTheDeviceErrorAndLeaveTheEngineStopped) {
  struct Case {
    std::string input, output, error;
  } cases[] = {
      {"No Such Mic", "Plimo Microphone", "input stream error: input device 'No Such Mic' not found"},
      {"Fake Mic", "No Such Out", "output stream error: output device 'No Such Out' not found"},
      {"Fake Mic", "Fake Mic", "output stream error: output device 'Fake Mic' not found"},
  };
  for (const auto& c : cases) {
    auto started = pipeline.start(c.input, c.output, std::nullopt, true, "Robot");
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().display(), c.error);
    EXPECT_FALSE(pipeline.is_running());
    const AudioStatus status = pipeline.state().get();
    EXPECT_FALSE(status.running);
    EXPECT_EQ(status.selected_input, c.input);
    EXPECT_EQ(status.selected_virtual_output, c.output);
    EXPECT_TRUE(status.noise_suppression_enabled);
    EXPECT_EQ(status.voice_effect, "Robot");
    EXPECT_TRUE(eventually([&] { return !mic->has_stream(); })) << "microphone released after " << c.error;
  }
  // A failed start leaves the way open for the next.
  ASSERT_TRUE(start_default());
  EXPECT_TRUE(pipeline.state().get().running);
}

TEST_F(Pipeline, DeviceBuildErrorKeepsOnlyItsText) {
  mic->fail_build(Error(devices::kStreamConfigNotSupported));
  auto started = start_default();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().display(), std::string("input stream error: ") + devices::kStreamConfigNotSupported);
}

TEST_F(Pipeline, ThreadDyingBeforeItsReportIsAClosedChannel) {
  devices::set_default_host(std::make_shared<ThrowingHost>());
  auto started = start_default();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().display(), "audio thread init failed: receiving on a closed channel");
  EXPECT_FALSE(pipeline.is_running());
  EXPECT_FALSE(pipeline.state().get().running);
  devices::set_default_host(host);
  EXPECT_TRUE(start_default());
}

TEST_F(Pipeline, SecondStartWhileRunningChangesNothing) {
  ASSERT_TRUE(pipeline.start("Fake Mic", "Plimo Microphone", std::nullopt, false, "deep"));
  const AudioStatus before = pipeline.state().get();
  auto again = pipeline.start("Fake Remote", "Other", std::nullopt, true, "robot");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), "pipeline already running");
  EXPECT_EQ(pipeline.state().get().to_json(), before.to_json());
  EXPECT_EQ(before.voice_effect, "deep");
  EXPECT_EQ(mic->builds(), 1);
}

TEST_F(Pipeline, StartWithoutEffectSelectsNone) {
  pipeline.set_voice_effect("Helium");
  ASSERT_TRUE(start_default());
  EXPECT_EQ(pipeline.state().get().voice_effect, "none");
}

TEST_F(Pipeline, UnopenableRemoteSourceIsAWarningAndTheRunGoesOn) {
  testing::LogCapture log;
  ASSERT_TRUE(start_default("Missing Remote"));
  EXPECT_TRUE(
      log.contains("[plimo_desktop_lib::audio::pipeline][WARN] failed to open system audio stream: input device "
                   "'Missing Remote' not found"));
  EXPECT_TRUE(pipeline.is_running());
}

TEST_F(Pipeline, RemoteSourceEqualToTheMicrophoneIsNotOpenedTwice) {
  ASSERT_TRUE(start_default("Fake Mic"));
  EXPECT_EQ(mic->builds(), 1);
}

// Stopping and starting again within one batch must not leave the earlier audio
// thread running beside the new one, and the earlier run must not clear the flag.
// A thread that has said it ended (what `start` waits for, held by
// StartGivesUpOnAPreviousThreadThatDoesNotEnd) may still be listed for a moment on
// its way out, so the count is awaited rather than read once.
TEST_F(Pipeline, StopAndStartBackToBackKeepOneAudioThread) {
  const int base = thread_count();
  const auto one_audio_thread = [&] { return eventually([&] { return thread_count() == base + 1; }); };
  ASSERT_TRUE(start_default());
  EXPECT_TRUE(one_audio_thread());
  for (int i = 0; i < 5; ++i) {
    stop_pipeline();
    ASSERT_TRUE(start_default());
    EXPECT_TRUE(one_audio_thread()) << "round " << i << ": " << thread_count() - base << " threads";
  }
  // A failed start right before a good one: the failing thread's own store of
  // `running = false` must not land on the new run.
  stop_pipeline();
  ASSERT_FALSE(pipeline.start("No Such Mic", "Plimo Microphone", std::nullopt, false, std::nullopt));
  ASSERT_TRUE(start_default());
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(pipeline.is_running());
  EXPECT_TRUE(one_audio_thread());
}

TEST_F(Pipeline, RecordingHoldsTheVoiceMixedWithTheRemoteDevice) {
  ASSERT_TRUE(start_default("Fake Remote"));
  ASSERT_TRUE(pipeline.start_recording());
  EXPECT_TRUE(pipeline.state().get().recording_enabled);
  // The loop takes the file at its next batch; feed only once it has.
  ASSERT_TRUE(eventually([&] { return pipeline.recording_taken(); }));
  const auto path = std::filesystem::directory_iterator(home.recordings())->path();
  ASSERT_TRUE(remote->push_input(std::vector<float>(480, 0.25f)));
  ASSERT_TRUE(mic->push_input(std::vector<float>(960, 0.5f)));
  ASSERT_TRUE(eventually([&] { return std::filesystem::file_size(path) == 44 + 2 * 960; }));
  auto out = speaker->pull_output<float>(960);  // the device gets the voice alone
  ASSERT_TRUE(out);
  EXPECT_EQ(out->front(), 0.5f);
  auto stopped = pipeline.stop_recording();
  ASSERT_TRUE(stopped && *stopped);
  EXPECT_FALSE(pipeline.state().get().recording_enabled);
  ASSERT_TRUE((*stopped)->done->wait_for(20s));
  EXPECT_EQ((*stopped)->path, path);

  auto wav = testing::read_wav(path);
  ASSERT_TRUE(wav && wav->has_final_header());
  ASSERT_EQ(wav->samples.size(), 960u);
  EXPECT_EQ(wav->samples.front(), 24575);  // 0.5 + 0.25
  EXPECT_EQ(wav->samples.back(), 16383);   // remote ran out: voice alone
}

TEST_F(Pipeline, StoppingTheEngineMidRecordingFinalisesTheFile) {
  ASSERT_TRUE(start_default());
  ASSERT_TRUE(pipeline.start_recording());
  ASSERT_TRUE(eventually([&] { return pipeline.recording_taken(); }));
  const auto path = std::filesystem::directory_iterator(home.recordings())->path();
  ASSERT_TRUE(mic->push_input(std::vector<float>(480, 0.5f)));
  ASSERT_TRUE(eventually([&] { return std::filesystem::file_size(path) == 44 + 960; }));
  stop_pipeline();
  ASSERT_TRUE(eventually([&] { return !mic->has_stream(); }));
  auto wav = testing::read_wav(path);
  ASSERT_TRUE(wav && wav->has_final_header());
  EXPECT_EQ(wav->samples.size(), 480u);
}

TEST_F(Pipeline, StartRecordingNeedsARunningEngineAndStoresNothingOtherwise) {
  auto started = pipeline.start_recording();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().display(), "start the pipeline before recording");
  EXPECT_FALSE(pipeline.is_recording());
  auto stopped = pipeline.stop_recording();
  ASSERT_TRUE(stopped);
  EXPECT_FALSE(stopped->has_value());
  EXPECT_FALSE(std::filesystem::exists(home.recordings()));
}

TEST_F(Pipeline, StopRecordingWithNothingStoredStillClearsTheFlags) {
  idle_run->recording.store(true);
  idle_status.set_recording(true);
  auto stopped = idle.stop_recording();
  ASSERT_TRUE(stopped);
  EXPECT_FALSE(stopped->has_value());
  EXPECT_FALSE(idle.is_recording());
  EXPECT_FALSE(idle.state().get().recording_enabled);
}

TEST_F(Pipeline, RecordingFileThatCannotBeMadeGivesTheSystemText) {
  struct Case {
    std::string file;  // a plain file in the way, below the temporary home
    std::string home;  // HOME, below the temporary home
    std::string error;
  } cases[] = {
      {"not-a-folder", "not-a-folder", "Not a directory (os error 20)"},  // the home folder is a file
      {"h/PlimoRecordings", "h", "File exists (os error 17)"},            // the recordings folder is a file
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::filesystem::create_directories((home.path() / c.file).parent_path());
    std::ofstream(home.path() / c.file) << "x";
    setenv("HOME", (home.path() / c.home).c_str(), 1);
    auto started = idle.start_recording();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().display(), c.error);
    EXPECT_FALSE(idle.is_recording());
    EXPECT_FALSE(idle.state().get().recording_enabled);
  }
}

// The file is made by start_recording itself, so a full disk is answered at once
// instead of leaving an empty file behind for an upload.
TEST_F(Pipeline, RecordingOnAFullDiskIsAnsweredWithTheSystemText) {
  testing::SmallDisk disk(home.recordings());
  if (!disk) GTEST_SKIP() << "cannot mount a small tmpfs here: " << disk.why();
  disk.fill();
  auto started = idle.start_recording();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().display(), "No space left on device (os error 28)");
  EXPECT_FALSE(idle.is_recording());
  EXPECT_FALSE(idle.state().get().recording_enabled);
  EXPECT_TRUE(disk.recordings().empty()) << "no empty recording is left behind";
}

// A recording stopped before the audio thread took its file: stop_recording
// finishes the file itself (a valid WAV without samples), or an uploader would
// wait for ever.
TEST_F(Pipeline, RecordingTheThreadNeverTookIsFinishedAtStop) {
  testing::LogCapture log;
  ASSERT_TRUE(idle.start_recording());
  auto stopped = idle.stop_recording();
  ASSERT_TRUE(stopped && *stopped);
  EXPECT_TRUE((*stopped)->done->is_set());
  auto wav = testing::read_wav((*stopped)->path);
  ASSERT_TRUE(wav && wav->has_final_header());
  EXPECT_TRUE(wav->samples.empty());
  EXPECT_TRUE(log.contains("[plimo_desktop_lib::audio::pipeline][INFO] recording to " + (*stopped)->path.string()));
  const std::string name = (*stopped)->path.filename().string();
  EXPECT_TRUE(name.starts_with("plimo-recording-") && name.ends_with(".wav")) << name;
  EXPECT_EQ(name.size(), std::string("plimo-recording-20240101-120000.wav").size());
  EXPECT_EQ((*stopped)->path.parent_path(), home.recordings());
}

TEST_F(Pipeline, RecordingsInTheSameSecondNeverEmptyAnEarlierOne) {
  std::vector<std::filesystem::path> paths;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(idle.start_recording());
    auto stopped = idle.stop_recording();
    ASSERT_TRUE(stopped && *stopped);
    std::ofstream((*stopped)->path) << "recording " << i;  // as if the thread had written it
    paths.push_back((*stopped)->path);
  }
  for (int i = 0; i < 3; ++i) {
    std::ifstream in(paths[i]);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "recording " + std::to_string(i));
  }
  // Same second: the plain time-stamped name first, then "-2", "-3" before the extension.
  const std::string first = paths[0].stem().string();
  if (paths[1].stem().string().starts_with(first)) {
    EXPECT_EQ(paths[1].stem().string(), first + "-2");
  }
  if (paths[2].stem().string().starts_with(first)) {
    EXPECT_EQ(paths[2].stem().string(), first + "-3");
  }
}

// Names taken by files the process did not make (an older run's recording, a link
// left there) are skipped: the file keeps its bytes, the link is not followed.
TEST_F(Pipeline, RecordingNeverWritesIntoAFileOrLinkAlreadyThere) {
  std::filesystem::create_directories(home.recordings());
  const std::time_t now = std::time(nullptr);
  for (std::time_t t = now - 1; t <= now + 5; ++t) {  // whichever second the start falls in
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string stem = std::string("plimo-recording-") + stamp;
    std::ofstream(home.recordings() / (stem + ".wav")) << "older " << stem;
    std::filesystem::create_symlink(home.path() / (stem + "-elsewhere.wav"), home.recordings() / (stem + "-2.wav"));
  }
  ASSERT_TRUE(idle.start_recording());
  auto stopped = idle.stop_recording();
  ASSERT_TRUE(stopped && *stopped);
  EXPECT_TRUE((*stopped)->path.stem().string().ends_with("-3")) << (*stopped)->path;
  for (const auto& entry : std::filesystem::directory_iterator(home.recordings())) {
    const std::string name = entry.path().filename().string();
    if (entry.is_symlink()) {
      EXPECT_FALSE(std::filesystem::exists(entry.path())) << name << " was followed";
    } else if (entry.path() != (*stopped)->path) {
      std::ifstream in(entry.path());
      std::string text((std::istreambuf_iterator<char>(in)), {});
      EXPECT_EQ(text, "older " + entry.path().stem().string()) << name;
    }
  }
}

// A name once given out is never given again, even when its file is gone (removed
// by the user, or not yet written): an upload still under way would otherwise read
// the next recording.
TEST_F(Pipeline, ANameIsGivenOutOnce) {
  std::set<std::filesystem::path> seen;
  for (int i = 0; i < 101; ++i) {
    ASSERT_TRUE(idle.start_recording());
    auto stopped = idle.stop_recording();
    ASSERT_TRUE(stopped && *stopped);
    EXPECT_TRUE(seen.insert((*stopped)->path).second) << "given twice: " << (*stopped)->path;
    std::filesystem::remove((*stopped)->path);
  }
}

// start_recording while a recording is requested (the command never does this):
// the earlier file is finished and its waiter released, not left with a zero header.
TEST_F(Pipeline, ReplacedRequestIsFinished) {
  ASSERT_TRUE(idle.start_recording());
  std::shared_ptr<RecordingDone> first_done;
  std::filesystem::path first_path;
  {
    auto slot = idle_run->recording_path.lock();
    first_done = (*slot)->done;
    first_path = (*slot)->path;
  }
  ASSERT_TRUE(idle.start_recording());
  EXPECT_TRUE(first_done->is_set());
  auto wav = testing::read_wav(first_path);
  EXPECT_TRUE(wav && wav->has_final_header());
}

// The system refusing a thread is answered, and the pipeline lock is not left
// poisoned: the engine can be started once threads are to be had again.
TEST_F(Pipeline, RefusedThreadIsAnAnswerAndTheNextStartWorks) {
  pipeline.set_thread_launcher([](AudioThreadInputs&&) { throw std::system_error(EAGAIN, std::generic_category()); });
  PoisonableMutex<int> lock;  // stands for the pipeline mutex the command holds
  Status started;
  {
    auto guard = lock.lock();
    started = start_default();
  }
  EXPECT_FALSE(lock.is_poisoned());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().display(),
            "failed to start the audio thread: Resource temporarily unavailable (os error 11)");
  EXPECT_FALSE(pipeline.is_running());
  EXPECT_FALSE(pipeline.state().get().running);

  pipeline.set_thread_launcher(nullptr);
  ASSERT_TRUE(start_default());
  EXPECT_TRUE(pipeline.state().get().running);
}

// A previous run whose thread never ends: start gives up with a clear error instead
// of freezing the window, and changes nothing.
TEST_F(Pipeline, StartGivesUpOnAPreviousThreadThatDoesNotEnd) {
  auto stuck = std::make_shared<RunControl>(idle_status);  // running clear, thread never ends
  AudioPipeline waiting{idle_status, stuck};
  waiting.set_thread_end_limit(1s);
  auto started = waiting.start("Fake Mic", "Plimo Microphone", std::nullopt, false, std::nullopt);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().display(), "the previous audio run did not end within 1 s");
  EXPECT_EQ(mic->builds(), 0);
  EXPECT_FALSE(waiting.state().get().running);
  stuck->thread_ended.set();
  EXPECT_TRUE(waiting.start("Fake Mic", "Plimo Microphone", std::nullopt, false, std::nullopt));
  waiting.stop();
}

// Nobody waits for the audio thread once it has reported, so a failure after that
// must end the run itself: `running` cleared in the run and the status, the reason
// in `last_error`, the devices released, a requested recording finished.
TEST_F(Pipeline, ThreadFailingAfterItsReportEndsTheRun) {
  testing::LogCapture log;
  idle_status.set_running(true);
  auto pending = WavWriter::create(home.path() / "requested.wav");
  ASSERT_TRUE(pending);
  auto requested_done = std::make_shared<RecordingDone>();
  *idle_run->recording_path.lock() =
      PendingRecording{.path = home.path() / "requested.wav", .writer = std::move(*pending), .done = requested_done};

  auto [thread, channel] = run_idle_thread([](RingConsumer&, RingConsumer&, RingProducer&, RunControl&, bool) {
    throw std::runtime_error("the loop broke");
  });
  auto report = channel->receive();
  ASSERT_TRUE(report && *report);
  ASSERT_TRUE(idle_run->thread_ended.wait_for(20s));
  thread.join();

  EXPECT_FALSE(idle_run->running.load());
  EXPECT_FALSE(idle_status.get().running);
  EXPECT_EQ(idle_status.get().last_error, std::optional<std::string>("audio thread failed: the loop broke"));
  EXPECT_TRUE(log.contains("[plimo_desktop_lib::audio::pipeline][ERROR] audio thread failed: the loop broke"));
  EXPECT_FALSE(mic->has_stream());
  EXPECT_FALSE(speaker->has_stream());
  EXPECT_TRUE(requested_done->is_set());
  auto wav = testing::read_wav(home.path() / "requested.wav");
  EXPECT_TRUE(wav && wav->has_final_header());

  // The next start clears the reason.
  ASSERT_TRUE(idle.start("Fake Mic", "Plimo Microphone", std::nullopt, false, std::nullopt));
  EXPECT_EQ(idle_status.get().last_error, std::nullopt);
  idle.stop();
}

// What the processor makes of numbers below the normal range, on the thread that
// runs the loop: a product that falls below it, and a subnormal input scaled up.
struct SubnormalResults {
  std::atomic<float> underflow{-1.0f};
  std::atomic<float> scaled_input{-1.0f};
};
SubnormalResults& subnormals_seen() {
  static SubnormalResults results;
  return results;
}
void measure_subnormals(SubnormalResults& into) {
  volatile float smallest_normal = std::numeric_limits<float>::min();
  volatile float subnormal = 1e-40f;
  into.underflow.store(smallest_normal * 0.5f);
  into.scaled_input.store(subnormal * 1e30f);
}

// Near-silence must not slow the DSP down: the audio thread flushes subnormal
// results to zero and reads subnormal inputs as zero.
TEST_F(Pipeline, AudioThreadFlushesSubnormalsToZero) {
  SubnormalResults here;
  measure_subnormals(here);
  ASSERT_GT(here.underflow.load(), 0.0f) << "this thread computes subnormals as IEEE says";
  ASSERT_GT(here.scaled_input.load(), 0.0f);

  auto [thread, channel] = run_idle_thread(
      [](RingConsumer&, RingConsumer&, RingProducer&, RunControl&, bool) { measure_subnormals(subnormals_seen()); });
  auto report = channel->receive();
  ASSERT_TRUE(report && *report);
  ASSERT_TRUE(idle_run->thread_ended.wait_for(20s));
  thread.join();

  EXPECT_EQ(subnormals_seen().underflow.load(), 0.0f) << "flush-to-zero";
  EXPECT_EQ(subnormals_seen().scaled_input.load(), 0.0f) << "denormals-are-zero";
}

TEST_F(Pipeline, StopAndWaitReturnsOnceTheThreadHasFinishedTheRecording) {
  ASSERT_TRUE(start_default());
  ASSERT_TRUE(pipeline.start_recording());
  ASSERT_TRUE(eventually([&] { return pipeline.recording_taken(); }));
  ASSERT_TRUE(mic->push_input(std::vector<float>(480, 0.5f)));
  std::filesystem::path path = std::filesystem::directory_iterator(home.recordings())->path();
  ASSERT_TRUE(eventually([&] { return std::filesystem::file_size(path) == 44 + 960; }));
  ASSERT_TRUE(pipeline.stop_and_wait(20s));
  EXPECT_FALSE(mic->has_stream());
  auto wav = testing::read_wav(path);
  ASSERT_TRUE(wav && wav->has_final_header());
  EXPECT_EQ(wav->samples.size(), 480u);
}

}  // namespace
}  // namespace plimo::audio
