// Spoken words in white noise, through the real adapter: the noise-only stretch must
// lose most of its energy while the speech keeps most of its own. The speech is
// synthesised at test time (espeak-ng, then sox to 48000 Hz float).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "audio/dsp/denoise.hpp"

namespace plimo::audio {
namespace {

namespace fs = std::filesystem;
constexpr std::size_t kRate = 48000;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "plimo-denoise-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Paths here are our own temp paths, free of quotes.
std::vector<float> synthesise_speech(const fs::path& dir) {
  const fs::path wav = dir / "speech.wav", raw = dir / "speech.f32";
  const std::string speak =
      "espeak-ng -w '" + wav.string() + "' 'Good morning everyone. Let us start the meeting with the weekly numbers.'";
  const std::string convert =
      "sox -V1 '" + wav.string() + "' -c 1 -e floating-point -b 32 -t raw '" + raw.string() + "' gain -6 rate 48000";
  if (std::system(speak.c_str()) != 0 || std::system(convert.c_str()) != 0) {
    throw std::runtime_error("espeak-ng or sox failed (scripts/setup.sh installs both)");
  }
  std::ifstream in(raw, std::ios::binary);
  std::vector<float> samples(fs::file_size(raw) / sizeof(float));
  in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
  return samples;
}

double energy(const std::vector<float>& s, std::size_t from, std::size_t to) {
  double sum = 0.0;
  for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(s[i]) * s[i];
  return sum;
}

double loss_db(double before, double after) { return 10.0 * std::log10(before / after); }

TEST(NoisySpeech, RNNoiseRemovesNoiseAndKeepsSpeech) {
  TempDir dir;
  const auto speech = synthesise_speech(dir.path());
  const std::size_t speech_start = kRate / 2;
  ASSERT_GT(speech.size(), 2 * kRate);
  ASSERT_LT(speech.size(), 5 * kRate) << "speech must leave a long noise-only stretch";
  const std::size_t speech_end = speech_start + speech.size();

  // 10 s of white noise, with the speech in it from 0.5 s on; noise alone after it.
  std::mt19937 rng(42);
  std::normal_distribution<float> noise(0.0f, 0.03f);
  std::vector<float> input(10 * kRate);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = noise(rng);
  for (std::size_t i = 0; i < speech.size(); ++i) input[speech_start + i] += speech[i];

  NeuralDenoise denoise;
  std::vector<float> output(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) output[i] = denoise.process_sample(input[i]);

  // RNNoise needs a few seconds of noise to settle on it, so the noise-only stretch
  // is measured from 2 s after the speech. The output lags the input by 479 + 480
  // samples.
  constexpr std::size_t kLag = 959;
  const std::size_t noise_from = speech_end + 2 * kRate;
  const double noise_loss =
      loss_db(energy(input, noise_from, input.size() - kLag), energy(output, noise_from + kLag, output.size()));
  const double speech_loss =
      loss_db(energy(input, speech_start, speech_end), energy(output, speech_start + kLag, speech_end + kLag));
  std::cout << "noise-only stretch lost " << noise_loss << " dB, speech stretch lost " << speech_loss << " dB\n";
  RecordProperty("noise_loss_db", std::to_string(noise_loss));
  RecordProperty("speech_loss_db", std::to_string(speech_loss));

  EXPECT_GT(noise_loss, 30.0);
  EXPECT_LT(speech_loss, 6.0);
}

}  // namespace
}  // namespace plimo::audio
