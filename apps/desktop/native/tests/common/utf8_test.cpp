// Texts from the operating system: validity and the lossy conversion for the page.
#include "common/utf8.hpp"

#include <gtest/gtest.h>

namespace plimo::utf8 {
namespace {

TEST(Utf8Test, InvalidPartsBecomeOneReplacementEach) {
  const std::string r = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"plain/path.wav", "plain/path.wav"},
      {"caf\xC3\xA9 \xF0\x9F\x8E\xA4", "caf\xC3\xA9 \xF0\x9F\x8E\xA4"},  // valid 2- and 4-byte sequences
      {"caf\xE9/x", "caf" + r + "/x"},                                   // Latin-1 byte
      {"a\xE2\x82"
       "b",
       "a" + r + "b"},                      // truncated 3-byte sequence: one mark
      {"\xF0\x9F\x8E", r},                  // truncated at the end
      {"\xED\xA0\x80", r + r + r},          // a surrogate is never valid
      {"\xC0\xAF", r + r},                  // overlong
      {"\xF4\x90\x80\x80", r + r + r + r},  // beyond U+10FFFF
      {"\xFF\xFE", r + r},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(to_lossy(input), expected);
    EXPECT_EQ(is_valid(input), input == expected);
  }
}

}  // namespace
}  // namespace plimo::utf8
