/*
 * Finds embedded page files by exact key, using a binary search over the key-sorted table, and
 * decodes the stored Brotli stream on every request, so no decoded bytes are kept between calls.
 * `get` relies on `brotli_decompress`. `mime_type` stands apart and maps a path's last extension
 * to a Content-Type.
 */
#include "framework/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

namespace plimo::framework {

std::optional<std::vector<std::uint8_t>> AssetProvider::get(std::string_view key) const {
  auto assets = files_->assets;
  // The comparator orders entries by key, which is correct only because the table is sorted by
  // key. The search returns the first entry whose key is not less than the one asked for.
  auto it = std::lower_bound(assets.begin(), assets.end(), key,
                             [](const EmbeddedAsset& a, std::string_view k) { return a.key < k; });
  // A missing key lands on its neighbour or on the end, so the equality test is needed. For
  // example, "/index.htm" lands on "/index.html" and is refused here.
  if (it == assets.end() || it->key != key) return std::nullopt;
  return brotli_decompress(it->stored);
}

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stored) {
  // The decoder is held by a `unique_ptr` with Brotli's destroy function, so every return path
  // below frees it.
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  std::vector<std::uint8_t> plain;
  std::size_t available_in = stored.size();
  const std::uint8_t* next_in = stored.data();
  std::array<std::uint8_t, 16384> chunk;
  for (;;) {
    // Each pass hands the decoder a fresh 16384-byte window. A 40000-byte file decodes in three
    // passes of 16384, 16384 and 7232 bytes.
    std::size_t available_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    auto result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // `next_out` has advanced past what the decoder wrote, so this appends exactly that pass's
    // output, even on the failing pass.
    plain.insert(plain.end(), chunk.data(), next_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS)
      return available_in == 0 ? std::optional(std::move(plain)) : std::nullopt;
    // The window filled before the stream ended, so the loop goes round again with the input
    // position the decoder left.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // error, or the stream ends early
  }
}

std::string_view mime_type(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".css", "text/css"},          {".html", "text/html"},        {".ico", "image/x-icon"},
      {".js", "text/javascript"},    {".json", "application/json"}, {".mjs", "text/javascript"},
      {".png", "image/png"},         {".svg", "image/svg+xml"},     {".txt", "text/plain"},
      {".wasm", "application/wasm"}, {".woff2", "font/woff2"},
  };
  // The last dot counts only when it follows the last slash. "/assets.v2/app" therefore has no
  // extension and gets the octet-stream fallback.
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    // The extension keeps its dot and is compared case-sensitively, so ".PNG" matches nothing.
    auto ext = path.substr(dot);
    for (auto [e, type] : kTypes)
      if (e == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace plimo::framework
