#include "audio/dsp/denoise.hpp"

namespace plimo::audio {

static_assert(NeuralDenoise::kFrameSize == static_cast<std::size_t>(rnnoise::kFrameSize));

NeuralDenoise::NeuralDenoise() = default;

float NeuralDenoise::process_sample(float sample) {
  input_frame_[input_count_++] = sample * kScale;

  if (input_count_ == kFrameSize) {
    std::array<float, kFrameSize> output_frame{};
    suppressor_.process_frame(output_frame.data(), input_frame_.data());  // voice probability unused
    input_count_ = 0;
    for (const float denoised : output_frame) {
      float v = denoised / kScale;
      // Two separate tests, so that a NaN passes through unchanged.
      if (v < -1.0f) v = -1.0f;
      if (v > 1.0f) v = 1.0f;
      output_queue_.push_back(v);
    }
  }

  // Until the first frame is complete there is nothing denoised to give: pass the
  // raw sample through.
  if (output_queue_.empty()) return sample;
  return output_queue_.pop_front();
}

}  // namespace plimo::audio
