#pragma once
// Test helper: how strong a frequency is in a stretch of 48000 Hz samples.
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace plimo::testing {

// Goertzel power of `frequency` over samples[begin, end).
template <class T>
double tone_power(const std::vector<T>& samples, std::size_t begin, std::size_t end, double frequency) {
  const double w = 2.0 * std::numbers::pi * frequency / 48000.0;
  const double coefficient = 2.0 * std::cos(w);
  double s1 = 0.0, s2 = 0.0;
  for (std::size_t i = begin; i < end && i < samples.size(); ++i) {
    const double s0 = static_cast<double>(samples[i]) + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

// The strongest whole frequency in [low, high] Hz.
template <class T>
double dominant_frequency(const std::vector<T>& samples, std::size_t begin, std::size_t end, int low, int high) {
  int best = low;
  double best_power = -1.0;
  for (int f = low; f <= high; ++f) {
    const double p = tone_power(samples, begin, end, f);
    if (p > best_power) best_power = p, best = f;
  }
  return best;
}

}  // namespace plimo::testing
