// Which remote-caller source a run opens, and where recordings go.
#include <gtest/gtest.h>

#include <filesystem>

#include "audio/pipeline.hpp"
#include "support/temp_home.hpp"

namespace plimo::audio {
namespace {

TEST(RemoteSource, ChoiceTable) {
  const std::string mic = "USB Mic";
  const std::string out = "Plimo Microphone";
  struct Case {
    std::optional<std::string> system;
    std::optional<std::string> chosen;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \t\n\r\v\f", std::nullopt},
      {"\u00a0\u2003\u3000\u2028\u0085", std::nullopt},  // Unicode white space only
      {"Plimo Microphone", std::nullopt},
      {"USB Mic", std::nullopt},
      {" USB Mic", " USB Mic"},  // not equal: used verbatim, blank and all
      {"usb mic", "usb mic"},
      {"System Audio (macOS ScreenCaptureKit)", "System Audio (macOS ScreenCaptureKit)"},
      {"\u200b", "\u200b"},  // zero-width space is not white space
      {"\xc2", "\xc2"},      // broken UTF-8 is content, not blank
      {"  Remote  ", "  Remote  "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_remote_source(mic, out, c.system), c.chosen) << c.system.value_or("<absent>");
  }
}

TEST(RemoteSource, OutputNameIsTestedBeforeInputName) {
  // Same name for both devices: dropped either way.
  EXPECT_EQ(choose_remote_source("Same", "Same", std::string("Same")), std::nullopt);
}

TEST(RecordingsDir, IsHomeJoinedWithFolderWhetherOrNotItExists) {
  testing::TempHome home;
  auto before = recordings_dir();
  ASSERT_TRUE(before);
  EXPECT_EQ(*before, home.recordings());
  EXPECT_FALSE(std::filesystem::exists(home.recordings()));  // not created here
  std::filesystem::create_directory(home.recordings());
  EXPECT_EQ(*recordings_dir(), *before);
}

TEST(RecordingsDir, EmptyHomeFallsBackToThePasswordDatabase) {
  testing::TempHome home;
  setenv("HOME", "", 1);
  auto dir = recordings_dir();
  // This machine's user has a passwd entry with a home folder.
  ASSERT_TRUE(dir) << dir.error().display();
  EXPECT_EQ(dir->filename(), "PlimoRecordings");
  EXPECT_NE(dir->parent_path(), std::filesystem::path(""));
}

}  // namespace
}  // namespace plimo::audio
