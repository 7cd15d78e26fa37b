// RNNoise's output pinned bit for bit. The translated code is compiled with flags
// chosen for speed; a flag that lets the compiler fuse, reorder or reassociate float
// operations changes some output bits, and these checksums catch it. The input is
// made of integers only (exact in float, free of libm), so it is the same on every
// machine and with every compiler flag.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "audio/dsp/denoise.hpp"
#include "audio/rnnoise/rnnoise.hpp"

namespace plimo::audio {
namespace {

constexpr std::size_t kFrame = rnnoise::kFrameSize;

// 12 s of 16-bit-scale integers: noise throughout; voiced stretches of changing pitch
// and loudness; silence; a stretch clipped at full scale.
std::vector<float> integer_test_signal() {
  std::uint32_t lcg = 12345;
  auto next_noise = [&lcg](int amplitude) {
    lcg = lcg * 1664525u + 1013904223u;
    return static_cast<int>((lcg >> 16) % static_cast<std::uint32_t>(2 * amplitude + 1)) - amplitude;
  };
  std::vector<float> out(12 * 48000);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::size_t segment = i / 24000;  // half a second each
    const int period = 160 + static_cast<int>(segment % 7) * 23;
    const int phase = static_cast<int>(i % static_cast<std::size_t>(period));
    const int saw = (phase * 2 * 4000) / period - 4000;
    const int triangle = (phase < period / 2 ? phase : period - phase) * 6000 / period - 1500;
    const int swell = static_cast<int>(i % 24000) / 2400;  // 0..9
    int v = 0;
    switch (segment % 6) {
      case 0: v = next_noise(600); break;                                  // noise alone
      case 1: v = saw + next_noise(600); break;                            // voiced
      case 2: v = (saw + triangle) * swell / 10 + next_noise(900); break;  // swelling
      case 3: v = 0; break;                                                // silence
      case 4: v = triangle * 3 + next_noise(3000); break;                  // loud
      default: v = std::clamp(saw * 9, -32768, 32767); break;              // clipped
    }
    out[i] = static_cast<float>(v);
  }
  return out;
}

struct Fnv1a {
  std::uint64_t value = 14695981039346656037ull;
  void add(float f) {
    std::uint32_t bits = std::bit_cast<std::uint32_t>(f);
    for (int byte = 0; byte < 4; ++byte, bits >>= 8) {
      value = (value ^ (bits & 0xffu)) * 1099511628211ull;
    }
  }
};

std::string hex(std::uint64_t v) {
  char text[19];
  std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(v));
  return text;
}

TEST(OutputBits, SuppressorOutputAndVoiceProbabilityMatchTheReference) {
  const auto signal = integer_test_signal();
  rnnoise::Suppressor suppressor;
  Fnv1a samples, vad;
  std::vector<float> out(kFrame);
  for (std::size_t at = 0; at + kFrame <= signal.size(); at += kFrame) {
    vad.add(suppressor.process_frame(out.data(), signal.data() + at));
    for (const float v : out) samples.add(v);
  }
  EXPECT_EQ(hex(samples.value), "0x3430de9643ce332a") << "RNNoise's output changed";
  EXPECT_EQ(hex(vad.value), "0x2763fb3ef5866d13") << "RNNoise's voice-activity probabilities changed";
}

TEST(OutputBits, AdapterOutputMatchesTheReference) {
  const auto signal = integer_test_signal();
  NeuralDenoise denoise;
  Fnv1a samples;
  // Dividing by a power of two is exact, so the adapter's input is as exact as RNNoise's.
  for (const float v : signal) samples.add(denoise.process_sample(v / 32768.0f));
  EXPECT_EQ(hex(samples.value), "0xaf11de3c5fc2f6e4") << "the adapter's output changed";
}

}  // namespace
}  // namespace plimo::audio
