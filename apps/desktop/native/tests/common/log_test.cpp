/*
 * Tests the log functions by capturing the lines they write. Each record carries a bracketed date,
 * time, target and upper-case level before the message. A message longer than
 * log::kMaxMessageBytes is cut back to a whole UTF-8 character and followed by a mark giving the
 * number of bytes dropped. The second test builds each expected message from a case's kept text
 * and cut count, then compares it with the text that follows the target and level head.
 */
#include "common/log.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "support/log_capture.hpp"

namespace plimo {
namespace {

TEST(Log, RecordsCarryUtcDateTimeTargetAndUpperCaseLevel) {
  testing::LogCapture capture;
  log::info("plimo_desktop_lib::audio", "starting {}", "audio service");
  log::warn("plimo_desktop_lib::audio", "audio service already running");
  log::error("plimo_desktop_lib::audio_commands", "failed");
  // Debug records are captured as well, which makes four lines in all.
  log::debug("plimo_desktop_lib::audio", "d");
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 4u);
  // Only the first line is matched whole. The other three are checked for their target, level and
  // message anywhere in the line.
  const std::regex format(
      R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[plimo_desktop_lib::audio\]\[INFO\] starting audio service)");
  EXPECT_TRUE(std::regex_match(lines[0], format)) << lines[0];
  EXPECT_NE(lines[1].find("[plimo_desktop_lib::audio][WARN] audio service already running"), std::string::npos);
  EXPECT_NE(lines[2].find("[plimo_desktop_lib::audio_commands][ERROR] failed"), std::string::npos);
  EXPECT_NE(lines[3].find("[DEBUG] d"), std::string::npos);
}

std::string repeat(const std::string& text, std::size_t times) {
  std::string all;
  for (std::size_t i = 0; i < times; ++i) all += text;
  return all;
}

TEST(Log, LongMessagesAreCutAtACharacterBoundaryWithAMark) {
  const std::string prefix = "failed to upload recording: ";
  const std::string two_byte = "\xc3\xa9";  // é
  struct Case {
    std::string name;
    std::string message;
    std::string kept;  // the message part before the mark; all of it when there is no mark
    std::size_t cut;   // bytes cut off; 0: none
  };
  // Worked example of the last case with a limit of 4: the message is "b" followed by four
  // two-byte characters, 9 bytes in all. Bytes 0 to 3 end inside the second character, so only "b"
  // and one character (3 bytes) are kept and 6 bytes are cut.
  const Case cases[] = {
      {"at the limit: whole", std::string(log::kMaxMessageBytes, 'a'), std::string(log::kMaxMessageBytes, 'a'), 0},
      {"one byte over", std::string(log::kMaxMessageBytes + 1, 'a'), std::string(log::kMaxMessageBytes, 'a'), 1},
      {"a 2 MB meeting id", prefix + std::string(2'000'000, 'm'),
       prefix + std::string(log::kMaxMessageBytes - prefix.size(), 'm'),
       prefix.size() + 2'000'000 - log::kMaxMessageBytes},
      // 'b' then é after é: the limit falls inside a character, which goes whole.
      {"limit inside a character", "b" + repeat(two_byte, log::kMaxMessageBytes),
       "b" + repeat(two_byte, (log::kMaxMessageBytes - 1) / 2),
       2 * log::kMaxMessageBytes - (log::kMaxMessageBytes - 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture capture;
    log::error("plimo_desktop_lib::audio_commands", "{}", c.message);
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string head = "[plimo_desktop_lib::audio_commands][ERROR] ";
    const std::string& line = lines[0];
    // The message is taken as everything after the first "[target][LEVEL] " head, so the date and
    // time prefix is not compared.
    const std::string message = line.substr(line.find(head) + head.size());
    const std::string expected = c.cut ? c.kept + "\u2026 [truncated " + std::to_string(c.cut) + " bytes]" : c.kept;
    // The sizes are compared first so that a mismatch is reported as short numbers. The next check
    // prints only the first and last 80 bytes, rather than a message of 2 MB.
    EXPECT_EQ(message.size(), expected.size());
    EXPECT_TRUE(message == expected) << message.substr(0, 80) << "..."
                                     << message.substr(message.size() - std::min<std::size_t>(80, message.size()));
  }
}

}  // namespace
}  // namespace plimo
