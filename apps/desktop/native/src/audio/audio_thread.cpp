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
  void open(WavWriter writer, std::shared_ptr<RecordingDone> done) {
    writer_.emplace(std::move(writer));
    done_ = std::move(done);
  }
  void write(float sample) {
    if (writer_) (void)writer_->write_sample(sample);  // a failed write loses this sample only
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
};

// Switches the modulator when the stored name changed; never waits for the lock.
void check_effect(EffectSlot& slot, std::string& current, VoiceModulator& modulator) {
  auto guard = slot.try_lock();
  if (!guard || guard->poisoned()) return;
  if (**guard == current) return;
  current = **guard;
  modulator.set_effect(voice_effect_from(current));
}

// Creates the requested file under the path mutex, so that stop_recording can
// tell whether this thread ever opened it.
void open_requested_recording(RecordingSlot& slot, OpenRecording& recording) {
  auto guard = slot.lock();
  if (guard.poisoned() || !guard->has_value()) return;
  PendingRecording& pending = **guard;
  auto writer = WavWriter::create(pending.path);
  if (!writer) return;  // tried again next batch
  pending.opened = true;
  recording.open(std::move(*writer), pending.done);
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

void process_loop(platform::RingConsumer& microphone, platform::RingConsumer& remote,
                  platform::RingProducer& output, const LoopControls& controls, bool noise_suppression) {
  NeuralDenoise denoise;
  VoiceModulator modulator(kSampleRate);
  std::string current_effect = "none";
  OpenRecording recording;

  while (controls.running->load()) {
    check_effect(*controls.voice_effect, current_effect, modulator);

    if (controls.recording->load() && !recording.is_open()) {
      open_requested_recording(*controls.recording_path, recording);
    }
    // A recording stopped and a new one started within one batch: the flag never
    // reads clear, so the stop mark closes the old file and the next batch opens
    // the new one, rather than appending the new recording to the old file.
    if (recording.is_open() && (!controls.recording->load() || recording.stop_requested())) recording.finish();

    std::optional<float> sample = microphone.pop();
    if (!sample) {
      std::this_thread::sleep_for(kIdleSleep);
      continue;
    }
    do {
      const std::optional<float> r = remote.pop();
      float x = *sample;
      if (noise_suppression) x = denoise.process_sample(x);
      x = modulator.process_sample(x);
      (void)output.push(x);  // a full ring drops it for the device only
      const float m = mix_for_recording(x, r.value_or(0.0f));
      if (recording.is_open()) recording.write(m);
      sample = microphone.pop();
    } while (sample);
  }
  // Leaving the scope finalises an open recording.
}

namespace {

// Opens the devices, reports, loops, then releases the devices in order.
void audio_thread_body(AudioThreadInputs& in) {
  auto opened_microphone = open_input_stream(in.input, std::move(in.microphone_producer));
  if (!opened_microphone) {
    in.report.send(fail("input stream error: " + opened_microphone.error().display()));
    in.controls.running->store(false);
    return;
  }
  std::optional<DeviceStream> microphone = std::move(*opened_microphone);
  auto opened_output = open_output_stream(in.output, std::move(in.output_consumer));
  if (!opened_output) {
    in.report.send(fail("output stream error: " + opened_output.error().display()));
    in.controls.running->store(false);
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

  process_loop(in.microphone_consumer, in.remote_consumer, in.output_producer, in.controls, in.noise_suppression);

  microphone.reset();
  output.reset();
  remote_source.reset();
}

}  // namespace

void run_audio_thread(AudioThreadInputs inputs) {
  enable_flush_to_zero();
  std::shared_ptr<RecordingDone> ended = inputs.ended;
  try {
    AudioThreadInputs held = std::move(inputs);
    audio_thread_body(held);
  } catch (const std::exception& e) {
    // Ends the run's thread instead of the process; before the report, the
    // closed channel tells `start`.
    log::error(kTarget, "audio thread failed: {}", e.what());
  } catch (...) {
    log::error(kTarget, "audio thread failed");
  }
  if (ended) ended->set();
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
