/*
 * Drives a PulseAudio server through the simple API for signal tests. It plays a float buffer into
 * a sink and blocks until it has drained. It also records from a source on a background thread and
 * measures onset and level. Every stream uses 32-bit native float at 48000 Hz, and sine()
 * generates samples at that same rate.
 */
#include "support/signal_io.hpp"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <cmath>
#include <numbers>

namespace plimo::testing {

namespace {

pa_sample_spec float_spec(uint8_t channels) { return pa_sample_spec{PA_SAMPLE_FLOAT32NE, 48000, channels}; }

Error simple_error(const std::string& what, int code) { return Error(what + ": " + pa_strerror(code)); }

}  // namespace

std::vector<float> sine(float frequency, float amplitude, std::size_t frames) {
  std::vector<float> out(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    // Sample i is taken at i / 48000 seconds. At 1000 Hz, one period therefore spans 48 samples.
    out[i] = amplitude * std::sin(2.0f * std::numbers::pi_v<float> * frequency * static_cast<float>(i) / 48000.0f);
  }
  return out;
}

Status play_into(const std::string& sink, const std::vector<float>& samples, uint8_t channels) {
  const pa_sample_spec spec = float_spec(channels);
  int error = 0;
  // A null server name connects to the default server, and the error code is written into `error`.
  pa_simple* simple = pa_simple_new(nullptr, "plimo-test-player", PA_STREAM_PLAYBACK, sink.c_str(), "signal", &spec,
                                    nullptr, nullptr, &error);
  if (simple == nullptr) return std::unexpected(simple_error("play into " + sink, error));
  // A default Status means success. It is replaced only when the write or the drain fails.
  Status result;
  if (pa_simple_write(simple, samples.data(), samples.size() * sizeof(float), &error) < 0 ||
      pa_simple_drain(simple, &error) < 0) {
    result = std::unexpected(simple_error("play into " + sink, error));
  }
  // The connection is freed on success and on failure alike.
  pa_simple_free(simple);
  return result;
}

Result<std::unique_ptr<SourceRecorder>> SourceRecorder::start(const std::string& source, uint8_t channels) {
  const pa_sample_spec spec = float_spec(channels);
  // Small fragments, so that what is recorded arrives within milliseconds.
  pa_buffer_attr attr{static_cast<uint32_t>(-1), static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                      static_cast<uint32_t>(-1), static_cast<uint32_t>(pa_usec_to_bytes(10'000, &spec))};
  int error = 0;
  pa_simple* simple = pa_simple_new(nullptr, "plimo-test-recorder", PA_STREAM_RECORD, source.c_str(), "signal", &spec,
                                    nullptr, &attr, &error);
  if (simple == nullptr) return std::unexpected(simple_error("record from " + source, error));
  std::unique_ptr<SourceRecorder> recorder(new SourceRecorder());
  // The thread holds a raw pointer to the recorder. This works because the destructor joins the
  // thread before the recorder is freed.
  recorder->thread_ = std::thread([r = recorder.get(), simple] { r->run(simple); });
  return recorder;
}

void SourceRecorder::run(void* handle) {
  auto* simple = static_cast<pa_simple*>(handle);
  // 480 floats per read is 10 ms of mono audio, or 5 ms of stereo audio.
  std::vector<float> chunk(480);
  int error = 0;
  while (!stopping_) {
    // The read blocks until the whole chunk is filled, so stop() returns only after the read in
    // progress completes.
    if (pa_simple_read(simple, chunk.data(), chunk.size() * sizeof(float), &error) < 0) break;
    std::lock_guard guard(mutex_);
    samples_.insert(samples_.end(), chunk.begin(), chunk.end());
  }
  pa_simple_free(simple);
}

SourceRecorder::~SourceRecorder() { stop(); }

std::vector<float> SourceRecorder::samples() const {
  std::lock_guard guard(mutex_);
  return samples_;
}

std::vector<float> SourceRecorder::stop() {
  stopping_ = true;
  // The joinable check lets a second stop, including the one in the destructor, just return the
  // samples.
  if (thread_.joinable()) thread_.join();
  return samples();
}

std::size_t first_above(const std::vector<float>& samples, float threshold) {
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (std::fabs(samples[i]) > threshold) return i;
  }
  // When no sample exceeds the threshold, the result is the size. For {0.1, -0.6} with threshold
  // 0.5, the result is 1.
  return samples.size();
}

double rms(const std::vector<float>& samples, std::size_t begin, std::size_t end) {
  // The range is half-open, [begin, end), and an empty or reversed range gives 0. For {1, -1} over
  // the whole vector, the result is 1.
  if (end <= begin) return 0.0;
  double sum = 0.0;
  for (std::size_t i = begin; i < end; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  return std::sqrt(sum / static_cast<double>(end - begin));
}

}  // namespace plimo::testing
