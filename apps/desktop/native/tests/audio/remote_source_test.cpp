// Which remote-caller source a run opens, and where recordings go.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>

#include "audio/pipeline.hpp"
#include "support/temp_home.hpp"

namespace plimo::audio {
namespace {

// A source equal to the output device or to the microphone is none. Which of the two
// names is compared first cannot show (both answer none); each comparison has rows
// of its own where the other name differs.
TEST(RemoteSource, ChoiceTable) {
  const std::string mic = "USB Mic";
  const std::string out = "Plimo Microphone";
  struct Case {
    std::string input, output;
    std::optional<std::string> system;
    std::optional<std::string> chosen;
  } cases[] = {
      {mic, out, std::nullopt, std::nullopt},
      {mic, out, "", std::nullopt},
      {mic, out, " \t\n\r\v\f", std::nullopt},
      {mic, out, "\u00a0\u2003\u3000\u2028\u0085", std::nullopt},  // Unicode white space only
      {mic, out, "Plimo Microphone", std::nullopt},                // the output device
      {mic, out, "USB Mic", std::nullopt},                         // the microphone
      {"Same", "Same", "Same", std::nullopt},                      // both at once
      {"Same", "Same", "Other", "Other"},
      {mic, out, " USB Mic", " USB Mic"},  // not equal: used verbatim, blank and all
      {mic, out, "usb mic", "usb mic"},
      {mic, out, "plimo microphone", "plimo microphone"},
      {mic, out, "System Audio (macOS ScreenCaptureKit)", "System Audio (macOS ScreenCaptureKit)"},
      {mic, out, "\u200b", "\u200b"},  // zero-width space is not white space
      {mic, out, "\xc2", "\xc2"},      // broken UTF-8 is content, not blank
      {mic, out, "  Remote  ", "  Remote  "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_remote_source(c.input, c.output, c.system), c.chosen)
        << c.input << " / " << c.output << " / " << c.system.value_or("<absent>");
  }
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

// HOME empty or unset: the home folder of this user's entry in the password
// database, read here on its own.
TEST(RecordingsDir, EmptyHomeFallsBackToThePasswordDatabase) {
  const passwd* entry = ::getpwuid(::getuid());
  ASSERT_TRUE(entry && entry->pw_dir && *entry->pw_dir) << "this machine's user needs a passwd entry with a home";
  const std::filesystem::path expected = std::filesystem::path(entry->pw_dir) / "PlimoRecordings";
  testing::TempHome home;
  ASSERT_NE(home.recordings(), expected);
  for (const bool unset : {false, true}) {
    SCOPED_TRACE(unset ? "HOME unset" : "HOME empty");
    if (unset)
      ::unsetenv("HOME");
    else
      ::setenv("HOME", "", 1);
    auto dir = recordings_dir();
    ASSERT_TRUE(dir) << dir.error().display();
    EXPECT_EQ(*dir, expected);
  }
}

}  // namespace
}  // namespace plimo::audio
