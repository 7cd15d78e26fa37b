#pragma once
// Writes one meeting recording: RIFF WAVE, 16-bit PCM, mono, 48000 Hz, with a
// 44-byte header that stays zero until `finalize` writes the real one. Every sample
// goes straight to the file with its own write, so the file is always current.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "common/error.hpp"

namespace plimo::audio {

class WavWriter {
 public:
  // The most samples a file holds while 36 + 2 * n still fits the header's 32 bits.
  static constexpr std::uint32_t kMaxSamples = (UINT32_MAX - 36u) / 2u;

  // Creates (or empties) the file and writes the 44-byte placeholder.
  static Result<WavWriter> create(const std::filesystem::path& path);
  // The same with a smaller sample limit, so tests can reach it without 4 GiB of data.
  static Result<WavWriter> create(const std::filesystem::path& path, std::uint32_t max_samples);
  // Creates a file that must not exist yet: empty when the name is taken (also by a
  // dangling link). A file it created but could not fill is removed again.
  static Result<std::optional<WavWriter>> create_new(const std::filesystem::path& path);

  WavWriter(WavWriter&& other) noexcept;
  WavWriter& operator=(WavWriter&& other) noexcept;
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;
  ~WavWriter();  // closes the file, leaving the placeholder header

  // Fails without writing once the file holds `max_samples` samples.
  Status write_sample(float sample);
  // Writes the real header over the placeholder and closes the file, also on failure.
  Status finalize() &&;
  // Writes the header for the samples so far, so that a file cut short by a crash
  // still reads as a WAV of what it holds. The file position stays at the end.
  Status update_header();

  std::uint32_t samples_written() const { return samples_written_; }
  // The file holds all the samples a WAV header can count.
  bool at_limit() const { return samples_written_ >= max_samples_; }

 private:
  WavWriter(int fd, std::uint32_t max_samples) : fd_(fd), max_samples_(max_samples) {}
  void close_file();

  int fd_ = -1;
  std::uint32_t sample_rate_ = 48000;
  std::uint32_t samples_written_ = 0;
  std::uint32_t max_samples_ = kMaxSamples;
  bool limit_logged_ = false;
};

}  // namespace plimo::audio
