#pragma once
// Serves the embedded page files: exact-key lookup, decompressed on each request.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/embedded_files.hpp"

namespace plimo::framework {

class AssetProvider {
 public:
  explicit AssetProvider(const EmbeddedFiles& files) : files_(&files) {}

  // The plain bytes of the file stored under exactly `key`, or nothing.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
  std::span<const std::string_view> csp_hashes() const { return files_->script_hashes; }
  std::span<const std::uint8_t, kWindowIconBytes> window_icon() const { return files_->window_icon; }

 private:
  const EmbeddedFiles* files_;
};

// Plain Brotli decompression; nothing for a damaged stream.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stored);

// Content-Type for a served path, by its extension.
std::string_view mime_type(std::string_view path);

}  // namespace plimo::framework
