/*
 * Tests voice_effect_from, which maps a text name to a VoiceEffect, and VoiceModulator, which
 * passes one float sample per call through the effect chosen with set_effect. The exact
 * first-sample formulas and the exposed state (robot_phase, pitch_phase, write_index,
 * warmth_state) pin the arithmetic order. Other tests set which state set_effect resets: switching
 * pitch effects restarts the pitch phase but keeps the delay line, filter state outlives other
 * effects, and choosing the running effect again changes nothing. A step-by-step reference model
 * must match the pitch and ring effects bit for bit, and every effect must keep unit input within
 * [-1, 1].
 */
#include "audio/dsp/voice_fx.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace plimo::audio {
namespace {

// Matching ignores ASCII case only. Surrounding whitespace, extra words, "none", unknown names and
// non-ASCII look-alikes all give None.
TEST(VoiceEffectFrom, MatchesTheFiveIdsInAnyCaseAndNothingElse) {
  const struct {
    const char* text;
    VoiceEffect effect;
  } cases[] = {
      {"deep", VoiceEffect::Deep},     {"DEEP", VoiceEffect::Deep},          {"Deep", VoiceEffect::Deep},
      {"helium", VoiceEffect::Helium}, {"RoBoT", VoiceEffect::Robot},        {"RADIO", VoiceEffect::Radio},
      {"Warmth", VoiceEffect::Warmth}, {" deep", VoiceEffect::None},         {"", VoiceEffect::None},
      {"none", VoiceEffect::None},     {"chorus", VoiceEffect::None},        {"deep voice", VoiceEffect::None},
      {"deep\n", VoiceEffect::None},   {"HEL\xC4\xB0UM", VoiceEffect::None},  // dotted capital I
  };
  for (const auto& c : cases) EXPECT_EQ(voice_effect_from(c.text), c.effect) << '"' << c.text << '"';
}

TEST(VoiceModulator, NonePassesEverythingThroughUnchanged) {
  VoiceModulator m(48000.0f);
  // None neither clamps nor filters: 1.5, -7 and NaN come back unchanged.
  EXPECT_EQ(m.process_sample(1.5f), 1.5f);
  EXPECT_EQ(m.process_sample(-7.0f), -7.0f);
  EXPECT_TRUE(std::isnan(m.process_sample(std::numeric_limits<float>::quiet_NaN())));
}

TEST(VoiceModulator, FirstSamplesOfEachSimpleEffect) {
  // Read at run time: the compiler would fold tanhf of a constant with its own,
  // correctly rounded result, which can differ from the C library's by one ulp.
  volatile float input = 0.7f;
  const float x = input;
  {
    VoiceModulator robot(48000.0f);
    robot.set_effect(VoiceEffect::Robot);
    // The robot phase starts at 0, so the sine term and its rounded product are 0, leaving only
    // the dry part x * 0.15. The phase then advances by one step of 55/48000.
    EXPECT_EQ(robot.process_sample(x), x * 0.15f);
    EXPECT_EQ(robot.robot_phase(), 55.0f / 48000.0f);
  }
  {
    VoiceModulator radio(48000.0f);
    radio.set_effect(VoiceEffect::Radio);
    // The parentheses in the expected value fix the float operation order; a different grouping
    // could change the last bit.
    EXPECT_EQ(radio.process_sample(x), tanhf((x * 0.16f) * 2.5f) * 0.65f);
  }
  {
    VoiceModulator warmth(48000.0f);
    warmth.set_effect(VoiceEffect::Warmth);
    const float out = warmth.process_sample(x);
    // After one sample the warmth state is x * 0.25. The output adds 0.45 of that state to x, then
    // saturates with gain 1.15 through tanhf.
    EXPECT_EQ(warmth.warmth_state(), x * 0.25f);
    EXPECT_EQ(out, tanhf((x + ((x * 0.25f) * 0.45f)) * 1.15f));
  }
  {
    // Tap 2 reads 840 samples back in the zero-filled line; tap 1 has a gain near zero.
    VoiceModulator deep(48000.0f);
    deep.set_effect(VoiceEffect::Deep);
    for (int i = 0; i < 16; ++i) EXPECT_LT(std::fabs(deep.process_sample(1.0f)), 1e-3f) << "sample " << i;
  }
}

TEST(VoiceModulator, HeliumFirstCallWrapsThePhaseOnce) {
  VoiceModulator m(48000.0f);
  m.set_effect(VoiceEffect::Helium);
  m.process_sample(0.3f);
  // Helium is 4.5 semitones up, so r = 2^(4.5/12) ≈ 1.2968. The phase moves to 1 - r ≈ -0.2968,
  // which is below 0, so one wrap adds the window of 1680: 1679.703.
  EXPECT_NEAR(m.pitch_phase(), 1679.703f, 1e-3f);
  EXPECT_EQ(m.write_index(), 1u);
}

TEST(VoiceModulator, RobotPhaseAdvancesAndDropsByExactlyOne) {
  VoiceModulator m(48000.0f);
  m.set_effect(VoiceEffect::Robot);
  // The step is 55/48000 ≈ 0.0011458. Over 2000 samples the phase covers 2.29 cycles, which gives
  // 2 wraps.
  const float step = 55.0f / 48000.0f;
  int wraps = 0;
  for (int i = 0; i < 2000; ++i) {
    const float before = m.robot_phase();
    m.process_sample(0.5f);
    // The same float addition as the modulator's, so equal bits are expected. A wrap subtracts
    // exactly 1 rather than using fmod.
    const float sum = before + step;
    if (sum < 1.0f) {
      EXPECT_EQ(m.robot_phase(), sum);
    } else {
      EXPECT_EQ(m.robot_phase(), sum - 1.0f);
      ++wraps;
    }
    ASSERT_GE(m.robot_phase(), 0.0f);
    ASSERT_LT(m.robot_phase(), 1.0f);
  }
  EXPECT_EQ(wraps, 2);  // 2000 samples at 55 Hz: 2.29 cycles
}

TEST(VoiceModulator, SwitchingPitchEffectsResetsThePhaseButKeepsTheDelayLine) {
  VoiceModulator m(48000.0f);
  m.set_effect(VoiceEffect::Deep);
  for (int i = 0; i < 2000; ++i) m.process_sample(0.5f);
  ASSERT_NE(m.pitch_phase(), 0.0f);

  m.set_effect(VoiceEffect::Helium);
  EXPECT_EQ(m.pitch_phase(), 0.0f);
  // Deep wrote 2000 samples, so the write position carries on at 2000.
  EXPECT_EQ(m.write_index(), 2000u);
  // Both taps read the kept 0.5 samples and their gains add up to one; an emptied
  // line would answer about 0 here, as a fresh Helium modulator does.
  EXPECT_NEAR(m.process_sample(0.5f), 0.5f, 1e-5f);
  // In a fresh line the tap whose gain is near one reads 840 samples back into zeros, so the
  // output is about 0.
  VoiceModulator fresh(48000.0f);
  fresh.set_effect(VoiceEffect::Helium);
  EXPECT_NEAR(fresh.process_sample(0.5f), 0.0f, 1e-3f);
}

// Radio's filter state must survive None and Robot in between. The resumed sample equals the
// uninterrupted run, and differs from a fresh Radio, which shows the kept state matters.
TEST(VoiceModulator, FilterStateSurvivesAnotherEffectInBetween) {
  const float input[] = {0.9f, -0.4f, 0.2f, 0.8f};
  VoiceModulator interrupted(48000.0f);
  VoiceModulator straight(48000.0f);
  interrupted.set_effect(VoiceEffect::Radio);
  straight.set_effect(VoiceEffect::Radio);
  for (int i = 0; i < 3; ++i) {
    interrupted.process_sample(input[i]);
    straight.process_sample(input[i]);
  }
  interrupted.set_effect(VoiceEffect::None);
  EXPECT_EQ(interrupted.process_sample(0.33f), 0.33f);
  interrupted.set_effect(VoiceEffect::Robot);
  interrupted.process_sample(0.1f);
  interrupted.set_effect(VoiceEffect::Radio);

  const float resumed = interrupted.process_sample(input[3]);
  EXPECT_EQ(resumed, straight.process_sample(input[3]));
  VoiceModulator fresh(48000.0f);
  fresh.set_effect(VoiceEffect::Radio);
  EXPECT_NE(resumed, fresh.process_sample(input[3]));
}

TEST(VoiceModulator, SelectingTheRunningEffectAgainResetsNothing) {
  VoiceModulator robot(48000.0f);
  robot.set_effect(VoiceEffect::Robot);
  for (int i = 0; i < 10; ++i) robot.process_sample(0.2f);
  const float robot_phase = robot.robot_phase();
  // voice_effect_from("ROBOT") yields Robot, the running effect, so the phase must stay.
  robot.set_effect(voice_effect_from("ROBOT"));
  EXPECT_EQ(robot.robot_phase(), robot_phase);

  VoiceModulator helium(48000.0f);
  helium.set_effect(VoiceEffect::Helium);
  for (int i = 0; i < 10; ++i) helium.process_sample(0.2f);
  const float pitch_phase = helium.pitch_phase();
  helium.set_effect(VoiceEffect::Helium);
  EXPECT_EQ(helium.pitch_phase(), pitch_phase);
}

// An independent model of the pitch shifter and the ring modulator, written out step
// by step; the modulator must match it bit for bit, sample after sample.
struct ReferenceModulator {
  // The delay line is 6720 samples, four times the window of 1680.
  std::vector<float> line = std::vector<float>(6720, 0.0f);
  std::size_t write = 0;
  float phase = 0.0f;
  float robot = 0.0f;

  static float clamp(float v) {
    if (v < -1.0f) v = -1.0f;
    if (v > 1.0f) v = 1.0f;
    return v;
  }

  // The sample is written at write, and the phase moves by 1 - r, where r = 2^(semitones/12), then
  // is wrapped once into [0, 1680). A second tap sits half a window further on. Each tap reads
  // linearly interpolated between two line slots, d samples behind w. The raised-cosine gains (1 -
  // cos)/2 add up to 1, because the taps are half a window apart. The sum is clamped to [-1, 1].
  float pitch(float x, float semitones) {
    const float big_w = 1680.0f;
    const float big_n = 6720.0f;
    const std::size_t w = write;
    line[w] = x;
    const float r = exp2f(semitones / 12.0f);
    phase = (1.0f - r) + phase;
    // One wrap is enough because |1 - r| stays far below the window for the semitone shifts used
    // here.
    if (phase >= big_w) {
      phase -= big_w;
    } else if (phase < 0.0f) {
      phase += big_w;
    }
    const float phase2 = fmodf((big_w * 0.5f) + phase, big_w);
    const float two_pi = 6.28318548f;
    const float c1 = cosf((phase * two_pi) / big_w);
    const float c2 = cosf((phase2 * two_pi) / big_w);
    write = (w + 1) % 6720;
    float s[2];
    const float d[2] = {phase, phase2};
    for (int t = 0; t < 2; ++t) {
      // Adding N keeps pos non-negative, since d < 1680.
      const float pos = fmodf((static_cast<float>(w) - d[t]) + big_n, big_n);
      // The modulo guards against floorf landing exactly on 6720.
      const std::size_t i = static_cast<std::size_t>(floorf(pos)) % 6720;
      const std::size_t j = i + 1 == 6720 ? 0 : i + 1;
      const float f = pos - floorf(pos);
      s[t] = (line[j] * f) + (line[i] * (1.0f - f));
    }
    return clamp((((1.0f - c1) * 0.5f) * s[0]) + (((1.0f - c2) * 0.5f) * s[1]));
  }

  // The phase from before the advance drives sin(2πp). x * s * 1.5 is rounded to steps of 1/32 and
  // mixed 0.85 wet with 0.15 dry, then clamped. For example, x = 0.5 and s = 1 give 0.75 * 32 =
  // 24, and q * 0.03125 = 0.75.
  float ring(float x) {
    const float p = robot;
    const float c = p + 55.0f / 48000.0f;
    robot = c < 1.0f ? c : c - 1.0f;
    const float s = sinf((p + p) * 3.14159274f);
    const float q = roundf(((x * s) * 1.5f) * 32.0f);
    return clamp((x * 0.15f) + ((q * 0.03125f) * 0.85f));
  }
};

TEST(VoiceModulator, PitchAndRobotMatchAStepByStepModelBitForBit) {
  // Deep, Helium (over Deep's delay line, phase restarted) and Robot, on a voice-like
  // signal long enough for several phase wraps and delay-line wraps.
  const struct {
    VoiceEffect effect;
    int samples;
  } segments[] = {
      {VoiceEffect::Deep, 9000}, {VoiceEffect::Helium, 9000}, {VoiceEffect::Robot, 3000}, {VoiceEffect::Deep, 2000}};
  VoiceModulator m(48000.0f);
  ReferenceModulator ref;
  int n = 0;
  for (const auto& segment : segments) {
    m.set_effect(segment.effect);
    // set_effect switches effect at each segment, so the model restarts both phases but keeps line
    // and write: the delay line carries across segments.
    ref.phase = 0.0f;
    ref.robot = 0.0f;
    for (int k = 0; k < segment.samples; ++k, ++n) {
      // volatile keeps std::sin at run time, so both sides use the same library results.
      volatile float t = static_cast<float>(n);
      const float x = 0.6f * std::sin(t * 0.031f) + 0.3f * std::sin(t * 0.0077f + 1.0f);
      const float want = segment.effect == VoiceEffect::Robot  ? ref.ring(x)
                         : segment.effect == VoiceEffect::Deep ? ref.pitch(x, -3.8f)
                                                               : ref.pitch(x, 4.5f);
      const float got = m.process_sample(x);
      ASSERT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(want))
          << "effect " << static_cast<int>(segment.effect) << " sample " << n << ": got " << got << ", want " << want;
    }
  }
  EXPECT_EQ(m.write_index(), ref.write);
  EXPECT_EQ(m.pitch_phase(), ref.phase);
}

TEST(VoiceModulator, EveryEffectStaysWithinUnitRangeForUnitInput) {
  const VoiceEffect effects[] = {VoiceEffect::Deep, VoiceEffect::Helium, VoiceEffect::Robot, VoiceEffect::Radio,
                                 VoiceEffect::Warmth};
  for (VoiceEffect effect : effects) {
    VoiceModulator m(48000.0f);
    m.set_effect(effect);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (int i = 0; i < 20000; ++i) {
      // Full-scale square waves drive the resonant filter hardest; noise and sines cover the rest.
      float x = 0.0f;
      // Each block of 5000 samples takes one source: a square wave with period 12, uniform noise,
      // a sine, or ±1 alternating on every sample.
      switch ((i / 5000) % 4) {
        case 0: x = (i / 6) % 2 ? 1.0f : -1.0f; break;
        case 1: x = noise(rng); break;
        case 2: x = std::sin(static_cast<float>(i) * 0.5f); break;
        default: x = (i % 2) ? 1.0f : -1.0f; break;
      }
      const float y = m.process_sample(x);
      ASSERT_GE(y, -1.0f) << "effect " << static_cast<int>(effect) << " sample " << i;
      ASSERT_LE(y, 1.0f) << "effect " << static_cast<int>(effect) << " sample " << i;
    }
  }
}

}  // namespace
}  // namespace plimo::audio
