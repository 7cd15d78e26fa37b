#pragma once
// The page files compiled into the program. The table itself is generated at build
// time (tools/embed_assets.cpp) into the build folder; this header is its shape.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace plimo::framework {

inline constexpr std::size_t kWindowIconSide = 32;
inline constexpr std::size_t kWindowIconBytes = kWindowIconSide * kWindowIconSide * 4;

struct EmbeddedAsset {
  std::string_view key;                  // "/index.html", "/assets/..."
  std::span<const std::uint8_t> stored;  // one Brotli stream of the whole file
};

struct EmbeddedFiles {
  std::span<const EmbeddedAsset> assets;                        // sorted by key
  std::span<const std::string_view> script_hashes;              // "'sha256-...'"
  std::span<const std::uint8_t, kWindowIconBytes> window_icon;  // RGBA rows, top first
};

// Defined by the generated source linked into the executable.
const EmbeddedFiles& embedded_files();

}  // namespace plimo::framework
