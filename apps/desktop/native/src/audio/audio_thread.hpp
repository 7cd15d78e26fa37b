#pragma once
// The audio thread of one engine run: it opens the devices, reports to `start`
// whether that worked, then moves every microphone sample through noise
// suppression and the voice effect to the output ring and into the recording.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio/pipeline.hpp"
#include "common/error.hpp"
#include "common/poisonable_mutex.hpp"
#include "common/sample_ring.hpp"

namespace plimo::audio {

// One-report channel from the audio thread to `start`. The receiver learns when
// the sender went away without reporting (the thread ended abnormally).
class StartChannel {
 public:
  class Sender {
   public:
    explicit Sender(std::shared_ptr<StartChannel> channel) : channel_(std::move(channel)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) noexcept = default;
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender();
    void send(Status report);

   private:
    std::shared_ptr<StartChannel> channel_;
  };

  // Both ends of a fresh channel; the receiving end is the channel itself.
  static std::pair<Sender, std::shared_ptr<StartChannel>> create();

  // Waits without a time-out for the report, or fails with
  // "receiving on a closed channel" once the sender is gone without one.
  Result<Status> receive();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Status> report_;
  bool sender_gone_ = false;
};

using RecordingSlot = PoisonableMutex<std::optional<PendingRecording>>;
using EffectSlot = PoisonableMutex<std::string>;

// The shared handles a run's audio thread keeps alive on its own.
struct LoopControls {
  std::shared_ptr<std::atomic<bool>> running;
  std::shared_ptr<std::atomic<bool>> recording;
  std::shared_ptr<RecordingSlot> recording_path;
  std::shared_ptr<EffectSlot> voice_effect;
};

// Everything `start` hands to the audio thread.
struct AudioThreadInputs {
  StartChannel::Sender report;
  std::string input;
  std::string output;
  std::optional<std::string> system;
  platform::RingProducer microphone_producer;
  platform::RingConsumer microphone_consumer;
  platform::RingProducer remote_producer;
  platform::RingConsumer remote_consumer;
  platform::RingProducer output_producer;
  platform::RingConsumer output_consumer;
  LoopControls controls;
  bool noise_suppression = false;
  // Set when the thread has released everything and is about to end.
  std::shared_ptr<RecordingDone> ended;
};

// The thread body: open, report, loop, release.
void run_audio_thread(AudioThreadInputs inputs);

// Runs batches until it sees `running` clear; finalises an open recording on the way out.
void process_loop(platform::RingConsumer& microphone, platform::RingConsumer& remote,
                  platform::RingProducer& output, const LoopControls& controls, bool noise_suppression);

// The recording mix: a NaN sum becomes -1.0, everything else is clamped to [-1, 1].
float mix_for_recording(float voice, float remote);

// Denormals flush to zero on this thread, so near-silence cannot slow the DSP down.
void enable_flush_to_zero();

}  // namespace plimo::audio
