#pragma once
// The audio thread of one engine run: it opens the devices, reports to `start`
// whether that worked, then moves every microphone sample through noise
// suppression and the voice effect to the output ring and into the recording.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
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

// Everything `start` hands to the audio thread.
struct AudioThreadInputs {
  StartChannel::Sender report;
  std::string input;
  std::string output;
  std::optional<std::string> system;
  RingProducer microphone_producer;
  RingConsumer microphone_consumer;
  RingProducer remote_producer;
  RingConsumer remote_consumer;
  RingProducer output_producer;
  RingConsumer output_consumer;
  // The run's controls; the thread raises `thread_ended` once it has released everything.
  std::shared_ptr<RunControl> run;
  bool noise_suppression = false;
  // The processing loop; tests put in one that fails.
  void (*loop)(RingConsumer&, RingConsumer&, RingProducer&, RunControl&, bool) = nullptr;
};

// The thread body: open, report, loop, release. A failure after the report ends
// the run: `running` is cleared and the status tells why.
void run_audio_thread(AudioThreadInputs inputs);

// Runs batches until it sees `running` clear; finalises an open recording on the way out.
// A batch takes at most kMaxBatch samples, so a stop is seen even when the
// microphone delivers faster than the loop can process.
void process_loop(RingConsumer& microphone, RingConsumer& remote, RingProducer& output, RunControl& run,
                  bool noise_suppression);

inline constexpr std::size_t kMaxBatch = 4800;  // 100 ms of audio
// A recording's header is brought up to date after this many new samples (one second).
inline constexpr std::uint32_t kHeaderRefreshSamples = 48000;

// The recording mix: a NaN sum becomes -1.0, everything else is clamped to [-1, 1].
float mix_for_recording(float voice, float remote);

// Denormals flush to zero on this thread, so near-silence cannot slow the DSP down.
void enable_flush_to_zero();

}  // namespace plimo::audio
