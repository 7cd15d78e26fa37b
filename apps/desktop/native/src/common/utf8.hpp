#pragma once
// UTF-8 checks for texts that come from the operating system (environment values,
// paths), which may hold any bytes.
#include <cstddef>
#include <string>
#include <string_view>

namespace plimo::utf8 {

// Length of the valid sequence at `at`, or 0 with `valid_prefix` set to how many of
// its bytes could still start a valid sequence (the part replaced as one unit).
inline std::size_t sequence_length(std::string_view text, std::size_t at, std::size_t& valid_prefix) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  valid_prefix = 1;
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF)
    length = 2;
  else if (lead == 0xE0)
    length = 3, low = 0xA0;
  else if (lead >= 0xE1 && lead <= 0xEC)
    length = 3;
  else if (lead == 0xED)
    length = 3, high = 0x9F;  // no surrogates
  else if (lead >= 0xEE && lead <= 0xEF)
    length = 3;
  else if (lead == 0xF0)
    length = 4, low = 0x90;
  else if (lead >= 0xF1 && lead <= 0xF3)
    length = 4;
  else if (lead == 0xF4)
    length = 4, high = 0x8F;
  else
    return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if (at + i >= text.size()) return 0;
    const unsigned char next = byte(at + i);
    const bool fits = i == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
    if (!fits) return 0;
    valid_prefix = i + 1;
  }
  return length;
}

inline bool is_valid(std::string_view text) {
  std::size_t prefix = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = sequence_length(text, at, prefix);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

// Every maximal invalid part becomes one U+FFFD.
inline std::string to_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t prefix = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = sequence_length(text, at, prefix);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      at += prefix;
    } else {
      out.append(text.substr(at, length));
      at += length;
    }
  }
  return out;
}

}  // namespace plimo::utf8
