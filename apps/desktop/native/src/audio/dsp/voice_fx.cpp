#include "audio/dsp/voice_fx.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace plimo::audio {
namespace {

constexpr float kPi = 3.14159265358979323846f;     // 3.14159274f
constexpr float kTwoPi = 6.28318530717958647692f;  // 6.28318548f

// Comparisons, not fmin/fmax: a NaN passes both tests unchanged.
float clamp_unit(float v) {
  if (v < -1.0f) v = -1.0f;
  if (v > 1.0f) v = 1.0f;
  return v;
}

// Delay-line lengths in samples for the given rate, at least one sample.
std::size_t samples_for(float sample_rate, double seconds) {
  if (!(sample_rate > 0.0f) || !std::isfinite(sample_rate)) return 1;
  return std::max<std::size_t>(1, static_cast<std::size_t>(std::llround(static_cast<double>(sample_rate) * seconds)));
}

}  // namespace

VoiceEffect voice_effect_from(std::string_view text) {
  // ASCII lower-casing answers exactly as the full Unicode mapping would for these
  // ids: no non-ASCII character lower-cases into their letters (the Kelvin sign
  // becomes "k", dotted capital I becomes "i" plus a combining dot; neither matches).
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  if (lower == "deep") return VoiceEffect::Deep;
  if (lower == "helium") return VoiceEffect::Helium;
  if (lower == "robot") return VoiceEffect::Robot;
  if (lower == "radio") return VoiceEffect::Radio;
  if (lower == "warmth") return VoiceEffect::Warmth;
  return VoiceEffect::None;
}

VoiceModulator::VoiceModulator(float sample_rate)
    : delay_line_(samples_for(sample_rate, 0.140), 0.0f),
      window_(std::min(samples_for(sample_rate, 0.035), samples_for(sample_rate, 0.140))),
      sample_rate_(sample_rate) {}

void VoiceModulator::set_effect(VoiceEffect effect) {
  if (effect == effect_) return;
  effect_ = effect;
  pitch_phase_ = 0.0f;
  robot_phase_ = 0.0f;
}

float VoiceModulator::process_sample(float x) {
  switch (effect_) {
    case VoiceEffect::None: return x;
    case VoiceEffect::Deep: return process_pitch(x, -3.8f);
    case VoiceEffect::Helium: return process_pitch(x, 4.5f);
    case VoiceEffect::Robot: {
      const float p = robot_phase_;
      const float c = p + 55.0f / sample_rate_;
      robot_phase_ = c < 1.0f ? c : c - 1.0f;
      const float s = sinf((p + p) * kPi);
      const float q = roundf(((x * s) * 1.5f) * 32.0f);
      const float y = (x * 0.15f) + ((q * 0.03125f) * 0.85f);
      return clamp_unit(y);
    }
    case VoiceEffect::Radio: {
      const float y =
          ((((x * 0.16f) + (radio_x1_ * 0.0f)) - (radio_x2_ * 0.16f)) + (radio_y1_ * 1.45f)) - (radio_y2_ * 0.68f);
      radio_x2_ = radio_x1_;
      radio_x1_ = x;
      radio_y2_ = radio_y1_;
      radio_y1_ = y;
      return clamp_unit(tanhf(y * 2.5f) * 0.65f);
    }
    case VoiceEffect::Warmth:
      warmth_state_ = (x * 0.25f) + (warmth_state_ * 0.75f);
      return clamp_unit(tanhf((x + (warmth_state_ * 0.45f)) * 1.15f));
  }
  return x;
}

// Two read taps half a window apart sweep their delay at (1 - r) samples per sample;
// raised-cosine gains silence each tap where its delay wraps.
float VoiceModulator::process_pitch(float x, float semitones) {
  const std::size_t n = delay_line_.size();
  const float n_f = static_cast<float>(n);
  const float window = static_cast<float>(window_);
  const std::size_t w = write_index_;
  delay_line_[w] = x;

  const float r = exp2f(semitones / 12.0f);
  pitch_phase_ = (1.0f - r) + pitch_phase_;
  if (pitch_phase_ >= window) {
    pitch_phase_ = pitch_phase_ - window;
  } else if (pitch_phase_ < 0.0f) {
    pitch_phase_ = pitch_phase_ + window;
  }
  const float phase2 = fmodf((window * 0.5f) + pitch_phase_, window);
  const float c1 = cosf((pitch_phase_ * kTwoPi) / window);
  const float c2 = cosf((phase2 * kTwoPi) / window);
  write_index_ = (w + 1) % n;

  const float w_f = static_cast<float>(w);
  auto tap = [&](float d) {
    const float pos = fmodf((w_f - d) + n_f, n_f);
    const float whole = floorf(pos);
    const std::size_t i = static_cast<std::size_t>(whole) % n;
    const std::size_t j = i + 1 == n ? 0 : i + 1;
    const float f = pos - whole;
    return (delay_line_[j] * f) + (delay_line_[i] * (1.0f - f));
  };
  const float s1 = tap(pitch_phase_);
  const float s2 = tap(phase2);
  const float y = (((1.0f - c1) * 0.5f) * s1) + (((1.0f - c2) * 0.5f) * s2);
  return clamp_unit(y);
}

}  // namespace plimo::audio
