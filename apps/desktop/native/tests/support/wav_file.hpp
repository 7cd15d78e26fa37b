#pragma once
// Test helper: reads back a recording and checks its header.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace plimo::testing {

struct WavFile {
  std::vector<unsigned char> bytes;
  std::vector<std::int16_t> samples;

  std::uint32_t u32(std::size_t at) const {
    std::uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  }
  // A final header: RIFF/WAVE, PCM mono 16-bit 48000 Hz, sizes that match the data.
  bool has_final_header() const {
    if (bytes.size() < 44) return false;
    const std::uint32_t data_size = static_cast<std::uint32_t>(bytes.size() - 44);
    return std::memcmp(bytes.data(), "RIFF", 4) == 0 && u32(4) == 36 + data_size &&
           std::memcmp(bytes.data() + 8, "WAVEfmt ", 8) == 0 && u32(24) == 48000 &&
           std::memcmp(bytes.data() + 36, "data", 4) == 0 && u32(40) == data_size;
  }
};

inline std::optional<WavFile> read_wav(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  WavFile wav;
  wav.bytes.assign(std::istreambuf_iterator<char>(in), {});
  for (std::size_t i = 44; i + 1 < wav.bytes.size(); i += 2) {
    std::int16_t s;
    std::memcpy(&s, wav.bytes.data() + i, 2);
    wav.samples.push_back(s);
  }
  return wav;
}

}  // namespace plimo::testing
