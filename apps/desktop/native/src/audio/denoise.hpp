#pragma once
// One-sample-in, one-sample-out adapter around RNNoise, which works on frames of
// 480 samples in 16-bit scale. Adds 479 samples of delay; the first 479 samples
// pass through raw. Allocates nothing after construction.
#include <array>
#include <deque>
#include <vector>

#include "audio/rnnoise/rnnoise.hpp"

namespace plimo::audio {

class NeuralDenoise {
 public:
  static constexpr std::size_t kFrameSize = 480;
  static constexpr float kScale = 32767.0f;

  NeuralDenoise();
  float process_sample(float sample);

 private:
  std::vector<float> input_frame_;
  std::deque<float> output_queue_;  // see denoise.cpp for how it avoids allocating
  rnnoise::Suppressor suppressor_;
};

}  // namespace plimo::audio
