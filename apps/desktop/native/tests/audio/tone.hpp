#pragma once
// Test helpers: how strong a frequency is in a stretch of 48000 Hz samples, and
// the pitch of a tone.
#include <algorithm>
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

// What a live output device played in samples[begin, end), less its gaps. When the
// device asks before the audio thread has delivered (a hiccup of a thread on a busy
// machine), it plays exact zeros, and later skips what waited too long; a whole-
// stretch spectrum or level reads those as a pitch up to 10 Hz off and a weaker
// tone. Runs of two or more exact zeros are gaps: a tone never holds two in a row.
inline std::vector<float> without_gaps(const std::vector<float>& samples, std::size_t begin, std::size_t end) {
  std::vector<float> kept;
  end = std::min(end, samples.size());
  for (std::size_t i = begin; i < end; ++i) {
    const bool gap =
        samples[i] == 0.0f && ((i > begin && samples[i - 1] == 0.0f) || (i + 1 < end && samples[i + 1] == 0.0f));
    if (!gap) kept.push_back(samples[i]);
  }
  return kept;
}

// The pitch of a tone in Hz: the median length of its cycles (rising zero crossing
// to rising zero crossing, interpolated), so that the few cycles broken where a gap
// was left out or a skip joined two stretches do not move it. 0 without two cycles.
inline double cycle_frequency(const std::vector<float>& samples) {
  std::vector<double> lengths;
  double last_crossing = -1.0;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    const double before = samples[i - 1], now = samples[i];
    if (before < 0.0 && now >= 0.0) {
      const double crossing = static_cast<double>(i - 1) + before / (before - now);
      if (last_crossing >= 0.0) lengths.push_back(crossing - last_crossing);
      last_crossing = crossing;
    }
  }
  if (lengths.empty()) return 0.0;
  const auto middle = lengths.begin() + static_cast<std::ptrdiff_t>(lengths.size() / 2);
  std::nth_element(lengths.begin(), middle, lengths.end());
  return 48000.0 / *middle;
}

}  // namespace plimo::testing
