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
  log::debug("plimo_desktop_lib::audio", "d");
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 4u);
  const std::regex format(R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[plimo_desktop_lib::audio\]\[INFO\] starting audio service)");
  EXPECT_TRUE(std::regex_match(lines[0], format)) << lines[0];
  EXPECT_NE(lines[1].find("[plimo_desktop_lib::audio][WARN] audio service already running"), std::string::npos);
  EXPECT_NE(lines[2].find("[plimo_desktop_lib::audio_commands][ERROR] failed"), std::string::npos);
  EXPECT_NE(lines[3].find("[DEBUG] d"), std::string::npos);
}

}  // namespace
}  // namespace plimo
