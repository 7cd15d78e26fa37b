#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "audio/dsp/denoise.hpp"
#include "support/signals.hpp"

namespace plimo::audio {
namespace {

constexpr std::size_t kFrame = NeuralDenoise::kFrameSize;

std::vector<float> run_adapter(const std::vector<float>& input) {
  NeuralDenoise denoise;
  std::vector<float> out;
  out.reserve(input.size());
  for (const float x : input) out.push_back(denoise.process_sample(x));
  return out;
}

// What the adapter must return, built from the suppressor directly: the first 479
// inputs raw, then every denoised sample, scaled back and clamped, 479 calls late.
std::vector<float> expected_output(const std::vector<float>& input) {
  rnnoise::Suppressor suppressor;
  std::vector<float> denoised;
  for (std::size_t at = 0; at + kFrame <= input.size(); at += kFrame) {
    std::array<float, kFrame> in{}, out{};
    for (std::size_t i = 0; i < kFrame; ++i) in[i] = input[at + i] * 32767.0f;
    suppressor.process_frame(out.data(), in.data());
    for (const float v : out) denoised.push_back(std::isnan(v) ? v : std::clamp(v / 32767.0f, -1.0f, 1.0f));
  }
  std::vector<float> expected(input.begin(), input.begin() + (kFrame - 1));
  expected.insert(expected.end(), denoised.begin(), denoised.end());
  expected.resize(input.size());
  return expected;
}

// Bitwise, so that NaN equals NaN.
void expect_same_samples(const std::vector<float>& got, const std::vector<float>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(want[i]))
        << "call " << i + 1 << ": got " << got[i] << ", want " << want[i];
  }
}

TEST(NeuralDenoise, FirstCallsPassTheRawInputThrough) {
  NeuralDenoise denoise;
  EXPECT_EQ(denoise.process_sample(0.5f), 0.5f);  // not 0.5 * 32767
  for (std::size_t call = 2; call < kFrame; ++call) {
    const float x = static_cast<float>(call) / 1000.0f - 0.2f;
    ASSERT_EQ(denoise.process_sample(x), x) << "call " << call;
  }
}

TEST(NeuralDenoise, HandsOutEachFrame479CallsLate) {
  // Calls 1-479 raw; call 480 gives frame 1's first sample, 481 its second; after
  // 480 * m calls, the next 479 calls give the rest of frame m and call 480 * (m + 1)
  // the first sample of frame m + 1. Cut at odd lengths too.
  for (const std::size_t calls : {kFrame - 1, kFrame, kFrame + 1, 2 * kFrame - 1, 5 * kFrame, 7 * kFrame + 123}) {
    SCOPED_TRACE(calls);
    const auto input = test::tone_in_noise(calls, 7);
    expect_same_samples(run_adapter(input), expected_output(input));
  }
}

TEST(NeuralDenoise, ClampsLoudOutputAndLetsNaNThrough) {
  auto input = test::tone_in_noise(12 * kFrame, 8, 4.0f);  // far beyond [-1, 1]
  input[5 * kFrame + 10] = std::numeric_limits<float>::quiet_NaN();
  const auto got = run_adapter(input);
  expect_same_samples(got, expected_output(input));

  const auto denoised = std::vector<float>(got.begin() + (kFrame - 1), got.end());
  EXPECT_NE(std::count(denoised.begin(), denoised.end(), 1.0f), 0);
  EXPECT_NE(std::count(denoised.begin(), denoised.end(), -1.0f), 0);
  EXPECT_TRUE(std::isnan(got[5 * kFrame + 10 + kFrame - 1]));
  for (const float v : denoised) {
    if (!std::isnan(v)) {
      ASSERT_LE(std::fabs(v), 1.0f);
    }
  }
}

TEST(NeuralDenoise, TwoAdaptersOnTwoThreadsMatchSequentialRuns) {
  const auto a = test::tone_in_noise(300 * kFrame + 77, 9);
  const auto b = test::tone_in_noise(300 * kFrame + 13, 10);
  const auto expected_a = run_adapter(a);
  const auto expected_b = run_adapter(b);

  std::vector<float> got_a, got_b;
  std::thread ta([&] { got_a = run_adapter(a); });
  std::thread tb([&] { got_b = run_adapter(b); });
  ta.join();
  tb.join();
  expect_same_samples(got_a, expected_a);
  expect_same_samples(got_b, expected_b);
}

}  // namespace
}  // namespace plimo::audio
