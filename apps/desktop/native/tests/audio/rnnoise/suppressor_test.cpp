#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "audio/rnnoise/rnnoise.hpp"
#include "support/signals.hpp"

namespace plimo::audio::rnnoise {
namespace {

constexpr std::size_t kFrame = kFrameSize;

// Runs a fresh suppressor over whole frames of `signal` (16-bit scale).
std::vector<float> suppress(const std::vector<float>& signal) {
  Suppressor suppressor;
  std::vector<float> out(signal.size());
  for (std::size_t at = 0; at + kFrame <= signal.size(); at += kFrame) {
    suppressor.process_frame(out.data() + at, signal.data() + at);
  }
  return out;
}

std::vector<float> in_16_bit_scale(std::vector<float> signal) {
  for (float& v : signal) v *= 32767.0f;
  return signal;
}

TEST(Suppressor, FreshSuppressorsGiveIdenticalOutputAndChangeTheSignal) {
  const auto signal = in_16_bit_scale(test::tone_in_noise(kFrame * 50, 1));
  const auto first = suppress(signal);
  const auto second = suppress(signal);
  EXPECT_EQ(first, second);
  EXPECT_NE(first, signal);
}

TEST(Suppressor, TwoSuppressorsOnTwoThreadsMatchSequentialRuns) {
  const auto a = in_16_bit_scale(test::tone_in_noise(kFrame * 400, 2));
  const auto b = in_16_bit_scale(test::tone_in_noise(kFrame * 400, 3));
  const auto expected_a = suppress(a);
  const auto expected_b = suppress(b);

  std::vector<float> got_a, got_b;
  std::thread ta([&] { got_a = suppress(a); });
  std::thread tb([&] { got_b = suppress(b); });
  ta.join();
  tb.join();
  EXPECT_EQ(got_a, expected_a);
  EXPECT_EQ(got_b, expected_b);
}

TEST(Suppressor, ReusedInstanceBehavesLikeANewOne) {
  // Released module instances are reused; a reused one must start from a clean state.
  const auto signal = in_16_bit_scale(test::tone_in_noise(kFrame * 30, 4));
  const auto first = suppress(signal);
  {
    Suppressor busy;  // leaves state behind in its instance
    std::vector<float> scratch(kFrame);
    for (std::size_t at = 0; at + kFrame <= signal.size(); at += kFrame)
      busy.process_frame(scratch.data(), signal.data() + at);
  }
  EXPECT_EQ(suppress(signal), first);
}

TEST(Suppressor, RecoversOnTheFrameAfterANonFiniteInput) {
  for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(bad);
    const auto clean = in_16_bit_scale(test::tone_in_noise(kFrame * 20, 5));
    auto poisoned = clean;
    poisoned[3 * kFrame + 17] = bad;

    Suppressor suppressor;
    std::vector<float> out(poisoned.size());
    for (std::size_t at = 0; at < poisoned.size(); at += kFrame)
      suppressor.process_frame(out.data() + at, poisoned.data() + at);

    EXPECT_TRUE(std::isnan(out[3 * kFrame + 17]) || std::isinf(out[3 * kFrame + 17]));
    // From the next frame on, output is what a fresh suppressor makes of the rest.
    const std::vector<float> rest(clean.begin() + 4 * kFrame, clean.end());
    const auto fresh = suppress(rest);
    EXPECT_TRUE(std::equal(fresh.begin(), fresh.end(), out.begin() + 4 * kFrame));
  }
}

// Virtual size of this process in KiB.
long virtual_size_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) return std::stol(line.substr(7));
  }
  return -1;
}

TEST(Suppressor, CreatingAndReleasingManyKeepsAddressSpaceBounded) {
  // Each module instance reserves 8 GiB of addresses; they must not pile up.
  { Suppressor warm_up; }
  const long before = virtual_size_kib();
  ASSERT_GT(before, 0);
  for (int i = 0; i < 40; ++i) {
    Suppressor s;
  }
  EXPECT_LT(virtual_size_kib() - before, 1024L * 1024L);  // less than 1 GiB
}

}  // namespace
}  // namespace plimo::audio::rnnoise
