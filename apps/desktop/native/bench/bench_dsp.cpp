// Cost of the per-sample signal chain of the audio thread, in times real-time:
// x_realtime = seconds of 48000 Hz audio processed per second of CPU time.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "audio/dsp/denoise.hpp"
#include "audio/dsp/voice_fx.hpp"

namespace {

using plimo::audio::NeuralDenoise;
using plimo::audio::VoiceEffect;
using plimo::audio::VoiceModulator;

constexpr std::size_t kRate = 48000;

// One second of a voice-like tone in white noise.
const std::vector<float>& one_second() {
  static const std::vector<float> signal = [] {
    std::mt19937 rng(1);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> s(kRate);
    for (std::size_t i = 0; i < kRate; ++i) {
      const float t = static_cast<float>(i) / static_cast<float>(kRate);
      s[i] = 0.3f * std::sin(2.0f * std::numbers::pi_v<float> * 220.0f * t) + noise(rng);
    }
    return s;
  }();
  return signal;
}

constexpr std::array<const char*, 6> kEffectNames = {"none", "deep", "helium", "robot", "radio", "warmth"};

void report(benchmark::State& state) {
  state.counters["x_realtime"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRate));
}

// RNNoise alone, whole frames in 16-bit scale: the figure to hold against a native
// build of RNNoise on the same audio.
void BM_Suppressor(benchmark::State& state) {
  std::vector<float> input = one_second();
  for (float& x : input) x *= NeuralDenoise::kScale;
  std::vector<float> output(input.size());
  plimo::audio::rnnoise::Suppressor suppressor;
  for (auto _ : state) {
    for (std::size_t at = 0; at < input.size(); at += plimo::audio::rnnoise::kFrameSize) {
      benchmark::DoNotOptimize(suppressor.process_frame(output.data() + at, input.data() + at));
    }
    benchmark::ClobberMemory();
  }
  report(state);
}
BENCHMARK(BM_Suppressor)->Unit(benchmark::kMillisecond);

void BM_Denoise(benchmark::State& state) {
  const auto& input = one_second();
  NeuralDenoise denoise;
  for (auto _ : state) {
    for (const float x : input) benchmark::DoNotOptimize(denoise.process_sample(x));
  }
  report(state);
}
BENCHMARK(BM_Denoise)->Unit(benchmark::kMillisecond);

void BM_VoiceEffect(benchmark::State& state) {
  const auto& input = one_second();
  VoiceModulator modulator(static_cast<float>(kRate));
  modulator.set_effect(static_cast<VoiceEffect>(state.range(0)));
  state.SetLabel(kEffectNames[static_cast<std::size_t>(state.range(0))]);
  for (auto _ : state) {
    for (const float x : input) benchmark::DoNotOptimize(modulator.process_sample(x));
  }
  report(state);
}
BENCHMARK(BM_VoiceEffect)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

// What the audio thread does per microphone sample with suppression on.
void BM_DenoiseThenEffect(benchmark::State& state) {
  const auto& input = one_second();
  NeuralDenoise denoise;
  VoiceModulator modulator(static_cast<float>(kRate));
  modulator.set_effect(static_cast<VoiceEffect>(state.range(0)));
  state.SetLabel(kEffectNames[static_cast<std::size_t>(state.range(0))]);
  for (auto _ : state) {
    for (const float x : input) benchmark::DoNotOptimize(modulator.process_sample(denoise.process_sample(x)));
  }
  report(state);
}
BENCHMARK(BM_DenoiseThenEffect)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
