#pragma once
// Known signals in and out of a sound server, through the libpulse simple API.
// Devices are addressed by their server names ("test_mic_feed", "plimo_sink.monitor").
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/error.hpp"

namespace plimo::testing {

// `frames` frames of a sine at 48000 Hz.
std::vector<float> sine(float frequency, float amplitude, std::size_t frames);

// Plays interleaved float32 48000 Hz samples into a sink and waits until played.
Status play_into(const std::string& sink, const std::vector<float>& samples, uint8_t channels = 1);

// Records float32 48000 Hz from a source in the background until stopped.
class SourceRecorder {
 public:
  static Result<std::unique_ptr<SourceRecorder>> start(const std::string& source, uint8_t channels = 1);
  ~SourceRecorder();
  // Everything recorded so far (interleaved).
  std::vector<float> samples() const;
  // Stops recording and returns everything recorded.
  std::vector<float> stop();

 private:
  SourceRecorder() = default;
  void run(void* simple);

  mutable std::mutex mutex_;
  std::vector<float> samples_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Index of the first sample whose magnitude exceeds `threshold`, or samples.size().
std::size_t first_above(const std::vector<float>& samples, float threshold);
// Root mean square of samples[begin, end).
double rms(const std::vector<float>& samples, std::size_t begin, std::size_t end);

}  // namespace plimo::testing
