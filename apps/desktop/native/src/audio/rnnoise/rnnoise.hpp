#pragma once
// RNNoise 0.1.1 with its built-in model, compiled from WebAssembly to C. Each
// Suppressor owns its own module instance, so two can run on two threads at once.
#include <memory>

namespace plimo::audio::rnnoise {

inline constexpr int kFrameSize = 480;

class Suppressor {
 public:
  Suppressor();  // creates the state with the built-in model
  ~Suppressor();
  Suppressor(Suppressor&&) noexcept;
  Suppressor& operator=(Suppressor&&) noexcept;
  Suppressor(const Suppressor&) = delete;
  Suppressor& operator=(const Suppressor&) = delete;

  // 480 samples in 16-bit scale in, 480 out; returns the voice-activity probability.
  float process_frame(float* out, const float* in);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace plimo::audio::rnnoise
