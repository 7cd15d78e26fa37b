// Figures for the engine, not a test. Run it through bench/latency.sh, which
// starts a private sound server and points PULSE_SERVER at it.
//
// 1. End-to-end latency: voice-like bursts are played into "Test Mic Feed"; the
//    probe records the feed's monitor (what the engine hears) and the "Plimo
//    Microphone" sink's monitor (what call apps hear) and finds each burst's delay
//    by cross-correlation. Suppression off and on.
// 2. CPU time per second of audio: the processing loop alone, fed from memory as
//    fast as it goes, timed with its thread's CPU clock.
#include <pthread.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#include "audio/audio_thread.hpp"
#include "audio/pipeline.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr int kRate = 48000;
constexpr pa_sample_spec kSpec{PA_SAMPLE_FLOAT32NE, kRate, 1};

// A voiced burst whose pitch glides, so that its correlation peak is unique.
std::vector<float> burst() {
  const int n = kRate * 3 / 10;
  std::vector<float> out(n);
  double phase = 0.0;
  for (int i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / n;
    phase += 2.0 * std::numbers::pi * (110.0 + 140.0 * t) / kRate;
    double v = 0.0;
    for (int k = 1; k <= 12; ++k) v += std::sin(k * phase) / k;
    const double window = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * t);
    out[i] = static_cast<float>(0.2 * v * window);
  }
  return out;
}

class Recorder {
 public:
  explicit Recorder(const char* source) {
    const pa_buffer_attr attr{uint32_t(-1), uint32_t(-1), uint32_t(-1), uint32_t(-1),
                              static_cast<uint32_t>(pa_usec_to_bytes(5000, &kSpec))};
    int error = 0;
    simple_ = pa_simple_new(nullptr, "plimo-latency-probe", PA_STREAM_RECORD, source, "probe", &kSpec, nullptr,
                            &attr, &error);
    started_ = Clock::now();
    if (!simple_) {
      std::fprintf(stderr, "cannot record %s: %s\n", source, pa_strerror(error));
      std::exit(1);
    }
    thread_ = std::thread([this] {
      std::vector<float> chunk(240);
      int e = 0;
      while (!stop_ && pa_simple_read(simple_, chunk.data(), chunk.size() * sizeof(float), &e) == 0) {
        std::lock_guard lock(mutex_);
        samples_.insert(samples_.end(), chunk.begin(), chunk.end());
      }
    });
  }
  std::vector<float> finish() {
    stop_ = true;
    thread_.join();
    pa_simple_free(simple_);
    return samples_;
  }
  Clock::time_point started() const { return started_; }

 private:
  pa_simple* simple_ = nullptr;
  Clock::time_point started_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<float> samples_;
  std::thread thread_;
};

void play(const std::vector<float>& samples) {
  int error = 0;
  pa_simple* s = pa_simple_new(nullptr, "plimo-latency-probe", PA_STREAM_PLAYBACK, "test_mic_feed", "probe", &kSpec,
                               nullptr, nullptr, &error);
  if (!s) {
    std::fprintf(stderr, "cannot play: %s\n", pa_strerror(error));
    std::exit(1);
  }
  pa_simple_write(s, samples.data(), samples.size() * sizeof(float), &error);
  pa_simple_drain(s, &error);
  pa_simple_free(s);
}

// Lag (in samples, 0..max_lag) at which `out` best matches `in` around `at`.
int best_lag(const std::vector<float>& in, const std::vector<float>& out, std::size_t at, int length, int max_lag) {
  int best = -1;
  double best_value = -1e300;
  for (int lag = 0; lag <= max_lag; ++lag) {
    double sum = 0.0;
    for (int i = 0; i < length; ++i) {
      const std::size_t a = at + i, b = at + i + lag;
      if (b >= out.size() || a >= in.size()) break;
      sum += static_cast<double>(in[a]) * out[b];
    }
    if (sum > best_value) best_value = sum, best = lag;
  }
  return best;
}

void measure_latency(bool suppression) {
  plimo::audio::AudioPipeline pipeline{plimo::audio::SharedState(plimo::audio::AudioStatus::initial())};
  auto started = pipeline.start("Monitor of Test Mic Feed", "Plimo Microphone", std::nullopt, suppression, std::nullopt);
  if (!started) {
    std::fprintf(stderr, "engine did not start: %s\n", started.error().display().c_str());
    std::exit(1);
  }
  Recorder heard("test_mic_feed.monitor");
  Recorder delivered("plimo_sink.monitor");
  std::this_thread::sleep_for(300ms);  // streams and suppressor settle

  const auto shape = burst();
  std::vector<float> signal;
  constexpr int kBursts = 8;
  for (int b = 0; b < kBursts; ++b) {
    signal.insert(signal.end(), shape.begin(), shape.end());
    signal.insert(signal.end(), kRate / 2, 0.0f);
  }
  play(signal);
  std::this_thread::sleep_for(400ms);
  auto in = heard.finish();
  auto out = delivered.finish();
  pipeline.stop_and_wait(std::chrono::seconds(10));

  // Both recordings as one time line: shift the later-started one.
  const double offset_ms =
      std::chrono::duration<double, std::milli>(delivered.started() - heard.started()).count();
  std::vector<double> delays;
  std::size_t at = 0;
  for (int b = 0; b < kBursts; ++b) {
    while (at < in.size() && std::fabs(in[at]) < 0.02f) ++at;  // next burst onset in the input
    if (at >= in.size()) break;
    const std::size_t begin = at > 480 ? at - 480 : 0;
    const int lag = best_lag(in, out, begin, static_cast<int>(shape.size()), kRate / 2);
    delays.push_back(lag * 1000.0 / kRate - offset_ms);
    at += shape.size() + kRate / 4;
  }
  std::printf("  per burst (ms):");
  for (double d : delays) std::printf(" %.1f", d);
  std::printf("\n");
  std::sort(delays.begin(), delays.end());
  if (delays.empty()) {
    std::printf("latency (suppression %s): no bursts found\n", suppression ? "on" : "off");
    return;
  }
  std::printf("latency mic feed -> Plimo Microphone (suppression %-3s): median %.1f ms, min %.1f, max %.1f (%zu bursts)\n",
              suppression ? "on" : "off", delays[delays.size() / 2], delays.front(), delays.back(), delays.size());
}

void measure_cpu(bool suppression, const char* effect) {
  using namespace plimo;
  constexpr int kSeconds = 10;
  auto [mic_in, mic_out] = platform::make_sample_ring(65536);
  auto [remote_in, remote_out] = platform::make_sample_ring(65536);
  auto [output_in, output_out] = platform::make_sample_ring(65536);
  audio::RunControl controls(audio::SharedState(audio::AudioStatus::initial()), effect);
  controls.running.store(true);
  std::atomic<double> cpu_seconds{0.0};
  std::atomic<long> consumed{0};
  std::thread loop([&] {
    audio::enable_flush_to_zero();
    audio::process_loop(mic_out, remote_out, output_in, controls, suppression);
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    cpu_seconds = t.tv_sec + t.tv_nsec / 1e9;
  });
  // Feed a voiced signal with hiss; drain the output ring as a device would.
  const auto shape = burst();
  long fed = 0;
  const long total = static_cast<long>(kSeconds) * kRate;
  unsigned noise = 1;
  while (fed < total) {
    while (fed < total) {
      noise = noise * 1664525u + 1013904223u;
      const float hiss = (static_cast<float>(noise >> 8) / 16777216.0f - 0.5f) * 0.02f;
      if (!mic_in.push(shape[fed % shape.size()] + hiss)) break;
      ++fed;
    }
    while (output_out.pop()) ++consumed;
    std::this_thread::yield();
  }
  // Let the loop finish what is queued. (Counting outputs up to `total` could wait
  // for ever: a full output ring drops samples.)
  for (long last = -1; last != consumed;) {
    last = consumed;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    while (output_out.pop()) ++consumed;
  }
  controls.running.store(false);
  loop.join();
  std::printf("cpu per second of audio (suppression %-3s, effect %-6s): %.2f ms\n", suppression ? "on" : "off", effect,
              cpu_seconds.load() * 1000.0 / kSeconds);
}

}  // namespace

int main() {
  measure_latency(false);
  measure_latency(true);
  for (bool suppression : {false, true}) {
    for (const char* effect : {"none", "deep", "robot"}) measure_cpu(suppression, effect);
  }
}
