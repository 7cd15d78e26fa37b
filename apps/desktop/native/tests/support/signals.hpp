#pragma once
// Deterministic test signals for the noise-suppression tests.
#include <cmath>
#include <cstddef>
#include <numbers>
#include <random>
#include <vector>

namespace plimo::audio::test {

// A voice-like tone with white noise on top, in the nominal range [-1, 1] times `gain`.
inline std::vector<float> tone_in_noise(std::size_t count, unsigned seed, float gain = 1.0f) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    const float t = static_cast<float>(i) / 48000.0f;
    const float tone = 0.3f * std::sin(2.0f * std::numbers::pi_v<float> * 220.0f * t);
    out[i] = gain * (tone + noise(rng));
  }
  return out;
}

}  // namespace plimo::audio::test
