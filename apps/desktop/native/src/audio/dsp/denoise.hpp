#pragma once
// One-sample-in, one-sample-out adapter around RNNoise, which works on frames of
// 480 samples in 16-bit scale. Adds 479 samples of delay; the first 479 samples
// pass through raw. Allocates nothing after construction.
#include <array>
#include <cstddef>

#include "audio/rnnoise/rnnoise.hpp"

namespace plimo::audio {

// First-in first-out queue of floats with its storage inline: never allocates.
template <std::size_t Capacity>
class FixedFloatQueue {
 public:
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }

  // The caller keeps within capacity; NeuralDenoise never holds more than one frame.
  void push_back(float value) {
    slots_[(head_ + size_) % Capacity] = value;
    ++size_;
  }

  float pop_front() {
    const float value = slots_[head_];
    head_ = (head_ + 1) % Capacity;
    --size_;
    return value;
  }

 private:
  std::array<float, Capacity> slots_{};
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

class NeuralDenoise {
 public:
  static constexpr std::size_t kFrameSize = 480;
  static constexpr float kScale = 32767.0f;

  NeuralDenoise();
  float process_sample(float sample);

 private:
  std::array<float, kFrameSize> input_frame_{};
  std::size_t input_count_ = 0;
  FixedFloatQueue<2 * kFrameSize> output_queue_;
  rnnoise::Suppressor suppressor_;
};

}  // namespace plimo::audio
