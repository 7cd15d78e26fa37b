#pragma once
// Voice effects applied one sample at a time on the audio thread. Every formula is
// evaluated in 32-bit float in the written order (this file's translation unit is
// compiled without contraction or reassociation).
#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

namespace plimo::audio {

enum class VoiceEffect { None = 0, Deep = 1, Helium = 2, Robot = 3, Radio = 4, Warmth = 5 };

// "deep", "helium", "robot", "radio", "warmth" in any letter case; anything else is None.
VoiceEffect voice_effect_from(std::string_view text);

class VoiceModulator {
 public:
  explicit VoiceModulator(float sample_rate);

  float process_sample(float x);
  float process_pitch(float x, float semitones);
  void set_effect(VoiceEffect effect);
  VoiceEffect effect() const { return effect_; }

  // Read-only views of the state, for tests.
  float pitch_phase() const { return pitch_phase_; }
  float robot_phase() const { return robot_phase_; }
  float warmth_state() const { return warmth_state_; }
  std::size_t write_index() const { return write_index_; }

 private:
  std::vector<float> delay_line_;
  std::size_t write_index_ = 0;
  std::size_t window_;
  float sample_rate_;
  float pitch_phase_ = 0.0f;
  float robot_phase_ = 0.0f;
  float radio_x1_ = 0.0f, radio_x2_ = 0.0f, radio_y1_ = 0.0f, radio_y2_ = 0.0f;
  float warmth_state_ = 0.0f;
  VoiceEffect effect_ = VoiceEffect::None;
};

}  // namespace plimo::audio
