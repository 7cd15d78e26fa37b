#pragma once
// Writes one meeting recording: RIFF WAVE, 16-bit PCM, mono, 48000 Hz, with a
// 44-byte header that stays zero until `finalize` writes the real one. Every sample
// goes straight to the file with its own write, so the file is always current.
#include <cstdint>
#include <filesystem>

#include "common/error.hpp"

namespace plimo::audio {

class WavWriter {
 public:
  // Creates (or empties) the file and writes the 44-byte placeholder.
  static Result<WavWriter> create(const std::filesystem::path& path);

  WavWriter(WavWriter&& other) noexcept;
  WavWriter& operator=(WavWriter&& other) noexcept;
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;
  ~WavWriter();  // closes the file, leaving the placeholder header

  Status write_sample(float sample);
  // Writes the real header over the placeholder and closes the file, also on failure.
  Status finalize() &&;

  std::uint32_t samples_written() const { return samples_written_; }

 private:
  explicit WavWriter(int fd) : fd_(fd) {}
  int fd_ = -1;
  std::uint32_t sample_rate_ = 48000;
  std::uint32_t samples_written_ = 0;
};

}  // namespace plimo::audio
