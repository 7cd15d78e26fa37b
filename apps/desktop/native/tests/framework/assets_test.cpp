/*
 * Tests the page assets embedded in the program against the page directory on disk. Each file is
 * served under its slash-prefixed relative path and must match byte for byte. Near-miss keys
 * return nothing. The table is sorted and stored as Brotli with a 22-bit window. The listed script
 * hashes equal SHA-256 digests of the plain scripts. The window icon equals the 32x32 PNG decoded
 * as RGBA. Damaged streams fail to decompress, and content types follow the file extension.
 */
#include "framework/assets.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <png.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

// Compiled twice: against the test page and against the built page.
#ifndef PLIMO_ASSETS_SUITE
#define PLIMO_ASSETS_SUITE EmbeddedAssets
#endif

namespace plimo::framework {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// PLIMO_FIXTURE_PAGE_DIR is supplied by the build and points to the directory whose files the
// embedded table must mirror.
const fs::path kPage = PLIMO_FIXTURE_PAGE_DIR;

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The result has the CSP source form: a 32-byte SHA-256 digest becomes 44 base64 characters, and
// the quotes and "sha256-" bring the total to 53. That is the size checked in the script-hash
// test.
std::string csp_hash(const Bytes& plain) {
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(plain.data(), plain.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char base64[64] = {};
  // EVP_EncodeBlock writes a terminating zero after the 44 characters. The zero-filled 64-byte
  // buffer leaves room for it.
  EVP_EncodeBlock(base64, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<char*>(base64)) + "'";
}

std::vector<fs::path> page_files() {
  std::vector<fs::path> files;
  for (const auto& item : fs::recursive_directory_iterator(kPage))
    if (item.is_regular_file()) files.push_back(item.path());
  return files;
}

// For example, the file assets/app.js under kPage gets the key "/assets/app.js", with forward
// slashes on every platform.
std::string key_of(const fs::path& file) { return "/" + file.lexically_relative(kPage).generic_string(); }

TEST(PLIMO_ASSETS_SUITE, EveryPageFileIsServedUnderItsExactKey) {
  AssetProvider provider(embedded_files());
  auto files = page_files();
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    auto served = provider.get(key_of(file));
    ASSERT_TRUE(served) << key_of(file);
    EXPECT_EQ(served->size(), fs::file_size(file)) << key_of(file);
    EXPECT_EQ(*served, read_file(file)) << key_of(file);
  }
  // The count check shows the table has no entries beyond the page's own files.
  EXPECT_EQ(embedded_files().assets.size(), files.size());
  EXPECT_TRUE(provider.get("/index.html"));
}

TEST(PLIMO_ASSETS_SUITE, KeysDifferingInAnyCharacterYieldNothing) {
  AssetProvider provider(embedded_files());
  std::set<std::string> keys;
  for (const auto& file : page_files()) keys.insert(key_of(file));
  for (const auto& key : keys) {
    std::string upper = key, lower = key;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    // The variants are: all upper case, all lower case, no leading slash, a trailing space, a
    // trailing slash, a doubled leading slash and the last character dropped.
    for (const std::string& variant :
         {upper, lower, key.substr(1), key + " ", key + "/", "/" + key, key.substr(0, key.size() - 1)}) {
      // A variant that is itself a real key, such as a key that is already all lower case, is
      // skipped rather than expected to fail.
      if (keys.contains(variant)) continue;
      EXPECT_FALSE(provider.get(variant)) << variant;
    }
  }
  // Lookups are exact: an empty key, the root, a path with ".." and a query string are not
  // normalised to a file.
  for (const char* key : {"", "/", "/assets/../index.html", "/index.html?x=1"}) EXPECT_FALSE(provider.get(key)) << key;
}

TEST(PLIMO_ASSETS_SUITE, StoredAsBrotliWith22BitWindowAndSortedTable) {
  const auto& files = embedded_files();
  EXPECT_TRUE(std::is_sorted(files.assets.begin(), files.assets.end(),
                             [](const EmbeddedAsset& a, const EmbeddedAsset& b) { return a.key < b.key; }));
  for (const auto& asset : files.assets) {
    ASSERT_FALSE(asset.stored.empty());
    // First bits of a Brotli stream: 1, then WBITS - 17 in three bits.
    EXPECT_EQ(asset.stored[0] & 0x0F, 1 | ((22 - 17) << 1)) << asset.key;
  }
}

TEST(PLIMO_ASSETS_SUITE, ScriptHashesAreRecomputableFromThePlainScripts) {
  AssetProvider provider(embedded_files());
  std::set<std::string> expected;
  for (const auto& file : page_files()) {
    if (file.extension() != ".js") continue;
    expected.insert(csp_hash(read_file(file)));
  }
  ASSERT_FALSE(expected.empty());
  std::set<std::string> listed(provider.csp_hashes().begin(), provider.csp_hashes().end());
  EXPECT_EQ(listed, expected);
  for (const auto& hash : listed) EXPECT_EQ(hash.size(), 53u) << hash;
}

TEST(PLIMO_ASSETS_SUITE, WindowIconIsThe32x32PngAsRgba) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, PLIMO_ICON_32));
  image.format = PNG_FORMAT_RGBA;
  // PNG_IMAGE_SIZE uses image.format, so the RGBA format must be set before the buffer is sized.
  Bytes pixels(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
  auto icon = embedded_files().window_icon;
  // 32 by 32 pixels at 4 bytes each make 4096 bytes.
  ASSERT_EQ(pixels.size(), 4096u);
  EXPECT_TRUE(std::equal(icon.begin(), icon.end(), pixels.begin()));
}

TEST(PLIMO_ASSETS_SUITE, DamagedStreamsDecompressToNothing) {
  auto stored = embedded_files().assets[0].stored;
  // The three inputs are half of a valid stream, a complete stream followed by one extra byte, and
  // four bytes of 0xff. Each must give an empty result, not partial output.
  EXPECT_FALSE(brotli_decompress(stored.first(stored.size() / 2)));
  Bytes trailing(stored.begin(), stored.end());
  trailing.push_back(0);
  EXPECT_FALSE(brotli_decompress(trailing));
  EXPECT_FALSE(brotli_decompress(Bytes{0xff, 0xff, 0xff, 0xff}));
}

TEST(PLIMO_ASSETS_SUITE, ContentTypes) {
  EXPECT_EQ(mime_type("/index.html"), "text/html");
  EXPECT_EQ(mime_type("/assets/index-D6Eyx7TR.js"), "text/javascript");
  EXPECT_EQ(mime_type("/assets/index-C3XzB5El.css"), "text/css");
  EXPECT_EQ(mime_type("/favicon.svg"), "image/svg+xml");
  // The dot in the directory name is not taken as an extension, so a file name without one falls
  // back to application/octet-stream.
  EXPECT_EQ(mime_type("/assets.d/README"), "application/octet-stream");
}

}  // namespace
}  // namespace plimo::framework
