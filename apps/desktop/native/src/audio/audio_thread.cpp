#include "audio/audio_thread.hpp"

#include <pmmintrin.h>
#include <xmmintrin.h>

#include <chrono>
#include <cmath>
#include <exception>
#include <thread>

#include "audio/device_streams.hpp"
#include "audio/dsp/denoise.hpp"
#include "audio/dsp/recorder.hpp"
#include "audio/dsp/voice_fx.hpp"
#include "audio/system_capture.hpp"
#include "common/log.hpp"

namespace plimo::audio {

namespace {

constexpr const char* kTarget = "plimo_desktop_lib::audio::pipeline";
constexpr float kSampleRate = 48000.0f;
constexpr auto kIdleSleep = std::chrono::milliseconds(2);

// The recording the loop has open, if any, with the signal its uploader waits
// on. The signal is set only after the final header is written and the file is
// closed, also when the loop is left by an exception.
class OpenRecording {
 public:
  OpenRecording() = default;
  OpenRecording(const OpenRecording&) = delete;
  OpenRecording& operator=(const OpenRecording&) = delete;
  ~OpenRecording() { finish(); }

  bool is_open() const { return writer_.has_value(); }
  bool stop_requested() const { return done_ && done_->stop_requested(); }
  const std::optional<Error>& failure() const { return failure_; }
  const std::shared_ptr<RecordingDone>& done() const { return done_; }
  const std::filesystem::path& path() const { return path_; }

  void open(WavWriter writer, std::shared_ptr<RecordingDone> done, std::filesystem::path path) {
    writer_.emplace(std::move(writer));
    done_ = std::move(done);
    path_ = std::move(path);
    header_samples_ = 0;
    header_written_ = false;
    failure_.reset();
  }
  void write(float sample) {
    if (!writer_ || failure_) return;
    auto written = writer_->write_sample(sample);
    // Past the WAV size limit samples are dropped (the writer logs that once); any
    // other failure ends the recording, so a full disk is not hammered 48000 times a second.
    if (!written && !writer_->at_limit()) failure_ = std::move(written).error();
  }
  // Writes a header as soon as the file is taken and keeps its sizes about a second
  // behind the data, so that a crash or kill leaves a file that audio tools read.
  void refresh_header() {
    if (!writer_ || failure_) return;
    if (header_written_ && writer_->samples_written() - header_samples_ < kHeaderRefreshSamples) return;
    (void)writer_->update_header();  // a later sample write meets the same fault
    header_samples_ = writer_->samples_written();
    header_written_ = true;
  }
  void finish() {
    if (!writer_) return;
    WavWriter writer = std::move(*writer_);
    writer_.reset();
    (void)std::move(writer).finalize();  // the file is closed even when this fails
    if (auto done = std::exchange(done_, nullptr)) done->set();
  }

 private:
  std::optional<WavWriter> writer_;
  std::shared_ptr<RecordingDone> done_;
  std::filesystem::path path_;
  std::uint32_t header_samples_ = 0;
  bool header_written_ = false;  // a header for a file with no samples yet, from the first batch on
  std::optional<Error> failure_;
};

// Switches the modulator when the stored name changed; never waits for the lock.
void check_effect(EffectSlot& slot, std::string& current, VoiceModulator& modulator) {
  auto guard = slot.try_lock();
  if (!guard || guard->poisoned()) return;
  if (**guard == current) return;
  current = **guard;
  modulator.set_effect(voice_effect_from(current));
}

// Takes the file start_recording created, under the path mutex, so that
// stop_recording can tell whether this thread has it.
void open_requested_recording(RecordingSlot& slot, OpenRecording& recording) {
  auto guard = slot.lock();
  if (guard.poisoned() || !guard->has_value()) return;
  PendingRecording& pending = **guard;
  if (pending.opened || !pending.writer) return;
  WavWriter writer = std::move(*pending.writer);
  pending.writer.reset();
  pending.opened = true;
  recording.open(std::move(writer), pending.done, pending.path);
}

// A write failed (a full disk, a removed drive): the recording ends with what it
// holds. While it is still the requested one it ends as if stopped, but is not
// handed to an upload, and the status says why.
void end_failed_recording(RunControl& run, OpenRecording& recording) {
  const std::string reason = "recording stopped: " + recording.failure()->display();
  log::error(kTarget, "{} (writing {})", reason, recording.path().string());
  {
    auto guard = run.recording_path.lock();
    const bool requested = guard.poisoned() || (guard->has_value() && (*guard)->done == recording.done());
    if (requested) {
      if (!guard.poisoned()) guard->reset();
      run.recording.store(false);
      run.state.set_recording(false);
    }
  }
  run.state.set_last_error(reason);
  recording.finish();
}

// A recording requested but never taken by the loop (it was stopped with the engine
// within one batch) still gets its final header.
void finish_untaken_recording(RecordingSlot& slot) {
  auto guard = slot.lock();
  if (guard.poisoned() || !guard->has_value()) return;
  if (!(*guard)->opened) (*guard)->finish_untaken();
}

}  // namespace

float mix_for_recording(float voice, float remote) {
  float m = voice + remote;
  // fmax/fmin return the number when the other operand is NaN.
  m = std::fmax(m, -1.0f);
  m = std::fmin(m, 1.0f);
  return m;
}

void enable_flush_to_zero() {
  _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
  _MM_SET_DENORMALS_ZERO_MODE(_MM_DENORMALS_ZERO_ON);
}

void process_loop(RingConsumer& microphone, RingConsumer& remote, RingProducer& output, RunControl& run,
                  bool noise_suppression) {
  NeuralDenoise denoise;
  VoiceModulator modulator(kSampleRate);
  std::string current_effect = "none";
  OpenRecording recording;

  while (run.running.load()) {
    check_effect(run.voice_effect, current_effect, modulator);

    if (run.recording.load() && !recording.is_open()) open_requested_recording(run.recording_path, recording);
    if (recording.is_open() && recording.failure()) end_failed_recording(run, recording);
    // A recording stopped and a new one started within one batch: the flag never
    // reads clear, so the stop mark closes the old file and the next batch opens
    // the new one, rather than appending the new recording to the old file.
    if (recording.is_open() && (!run.recording.load() || recording.stop_requested())) recording.finish();
    recording.refresh_header();

    std::optional<float> sample = microphone.pop();
    if (!sample) {
      std::this_thread::sleep_for(kIdleSleep);
      continue;
    }
    for (std::size_t taken = 1;; ++taken) {
      const std::optional<float> r = remote.pop();
      float x = *sample;
      if (noise_suppression) x = denoise.process_sample(x);
      x = modulator.process_sample(x);
      (void)output.push(x);  // a full ring drops it for the device only
      const float m = mix_for_recording(x, r.value_or(0.0f));
      recording.write(m);
      if (taken == kMaxBatch) break;  // back to the flags; the rest waits in the ring
      sample = microphone.pop();
      if (!sample) break;
    }
  }
  // Leaving the scope finalises an open recording.
}

namespace {

// Opens the devices, reports, loops, then releases the devices in order.
void audio_thread_body(AudioThreadInputs& in, bool& reported) {
  auto opened_microphone = open_input_stream(in.input, std::move(in.microphone_producer));
  if (!opened_microphone) {
    in.report.send(fail("input stream error: " + opened_microphone.error().display()));
    in.run->running.store(false);
    return;
  }
  std::optional<DeviceStream> microphone = std::move(*opened_microphone);
  auto opened_output = open_output_stream(in.output, std::move(in.output_consumer));
  if (!opened_output) {
    in.report.send(fail("output stream error: " + opened_output.error().display()));
    in.run->running.store(false);
    return;
  }
  std::optional<DeviceStream> output = std::move(*opened_output);
  std::unique_ptr<SystemAudioStream> remote_source;  // (an optional here trips a g++ 12 false warning)
  if (in.system) {
    auto opened = open_system_audio_stream(*in.system, std::move(in.remote_producer));
    if (opened) {
      remote_source = std::make_unique<SystemAudioStream>(std::move(*opened));
    } else {
      log::warn(kTarget, "failed to open system audio stream: {}", opened.error().display());
    }
  }
  in.report.send({});
  reported = true;

  auto loop = in.loop ? in.loop : process_loop;
  loop(in.microphone_consumer, in.remote_consumer, in.output_producer, *in.run, in.noise_suppression);

  microphone.reset();
  output.reset();
  remote_source.reset();
}

// Before the report the closed channel tells `start`; after it, nobody waits for
// this thread, so the run itself must stop saying it runs.
void fail_run(RunControl& run, bool reported, const std::string& what) {
  log::error(kTarget, "audio thread failed: {}", what);
  if (!reported) return;
  run.running.store(false);
  run.state.set_running(false);
  run.state.set_last_error("audio thread failed: " + what);
}

}  // namespace

void run_audio_thread(AudioThreadInputs inputs) {
  enable_flush_to_zero();
  std::shared_ptr<RunControl> run = inputs.run;
  bool reported = false;
  try {
    AudioThreadInputs held = std::move(inputs);
    audio_thread_body(held, reported);
  } catch (const std::exception& e) {
    fail_run(*run, reported, e.what());
  } catch (...) {
    fail_run(*run, reported, "unknown failure");
  }
  finish_untaken_recording(run->recording_path);
  run->thread_ended.set();
}

StartChannel::Sender::~Sender() {
  if (!channel_) return;
  {
    std::lock_guard lock(channel_->mutex_);
    channel_->sender_gone_ = true;
  }
  channel_->changed_.notify_all();
}

void StartChannel::Sender::send(Status report) {
  if (!channel_) return;
  {
    std::lock_guard lock(channel_->mutex_);
    if (!channel_->report_) channel_->report_ = std::move(report);
  }
  channel_->changed_.notify_all();
}

std::pair<StartChannel::Sender, std::shared_ptr<StartChannel>> StartChannel::create() {
  auto channel = std::make_shared<StartChannel>();
  return {Sender(channel), channel};
}

Result<Status> StartChannel::receive() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return report_.has_value() || sender_gone_; });
  if (report_) return std::move(*report_);
  return fail("receiving on a closed channel");
}

}  // namespace plimo::audio
