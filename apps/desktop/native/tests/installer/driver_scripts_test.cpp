// The Linux driver scripts against a private sound server that starts with no
// device, as a fresh desktop without "Plimo Microphone": what the engine lists,
// what reaches call applications, and what is kept for the next login.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "audio/device_streams.hpp"
#include "os/process.hpp"
#include "support/scratch.hpp"
#include "support/signal_io.hpp"
#include "support/sound_server.hpp"

namespace plimo {
namespace {

namespace fs = std::filesystem;

[[maybe_unused]] ::testing::Environment* const bare_server =
    ::testing::AddGlobalTestEnvironment(new testing::SoundServerEnvironment(/*test_devices=*/false));

struct ScriptRun {
  bool succeeded = false;
  std::string output;
};

ScriptRun run_script(const std::string& name, std::vector<std::string> arguments = {}) {
  arguments.insert(arguments.begin(), std::string(PLIMO_SCRIPTS_DIR) + "/" + name);
  auto ended = os::run_to_end("bash", arguments);
  if (!ended) return {false, ended.error().display()};
  return {ended->succeeded(), ended->standard_output + ended->standard_error};
}

fs::path config_home() { return std::getenv("XDG_CONFIG_HOME"); }

// Every file below the user's configuration folder with its content.
std::map<std::string, std::string> persisted() {
  std::map<std::string, std::string> files;
  if (!fs::exists(config_home())) return files;
  for (const auto& entry : fs::recursive_directory_iterator(config_home())) {
    if (entry.is_regular_file()) files[entry.path().string()] = testing::read_file(entry.path());
  }
  return files;
}

// How often "Plimo Microphone" is listed as an input and as an output.
std::pair<int, int> plimo_entries() {
  auto devices = audio::list_devices();
  EXPECT_TRUE(devices) << devices.error().display();
  std::pair<int, int> count;
  for (const auto& device : devices.value_or(std::vector<audio::AudioDevice>{})) {
    if (device.name != "Plimo Microphone") continue;
    count.first += device.is_input;
    count.second += device.is_output;
  }
  return count;
}

std::string defaults() {
  auto info = testing::sound_server().pactl("info");
  std::string out;
  std::istringstream lines(info.value_or(""));
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("Default Sink:") || line.starts_with("Default Source:")) out += line + "\n";
  }
  return out;
}

std::string modules() { return testing::sound_server().pactl("list short modules").value_or("?"); }

class DriverScripts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The user's own devices and choices, which the scripts must leave alone.
    auto& server = testing::sound_server();
    ASSERT_TRUE(server.load_null_sink("desk_speakers", "Desk Speakers", 2));
    ASSERT_TRUE(server.pactl("set-default-sink desk_speakers"));
    ASSERT_TRUE(server.pactl("set-default-source desk_speakers.monitor"));
  }
  void TearDown() override {
    run_script("uninstall-driver.sh");
    std::error_code ignored;
    fs::remove_all(config_home(), ignored);
  }
};

TEST_F(DriverScripts, InstallMakesOneWorkingDeviceNowAndAtLoginAndUninstallUndoesIt) {
  const std::string user_defaults = defaults();
  ASSERT_NE(user_defaults.find("desk_speakers"), std::string::npos);
  EXPECT_EQ(plimo_entries(), std::make_pair(0, 0));

  const auto install = run_script("install-driver.sh");
  ASSERT_TRUE(install.succeeded) << install.output;
  EXPECT_EQ(plimo_entries(), std::make_pair(1, 1));
  EXPECT_EQ(defaults(), user_defaults);
  const auto files = persisted();
  const fs::path pulse = config_home() / "pulse";
  ASSERT_TRUE(files.contains(pulse / "plimo-microphone.pa"));
  ASSERT_TRUE(files.contains(pulse / "default.pa"));
  EXPECT_NE(files.at(pulse / "default.pa").find(".include /etc/pulse/default.pa\n"), std::string::npos);
  EXPECT_NE(files.at(pulse / "default.pa").find(".include " + (pulse / "plimo-microphone.pa").string() + "\n"),
            std::string::npos);
  EXPECT_TRUE(files.contains(config_home() / "pipewire/pipewire-pulse.conf.d/plimo-microphone.conf"));

  {  // What the engine plays into the sink, call applications hear at the source.
    auto recorder = testing::SourceRecorder::start("plimo_mic");
    ASSERT_TRUE(recorder) << recorder.error().display();
    ASSERT_TRUE(testing::play_into("plimo_sink", testing::sine(440.0f, 0.5f, 24000)));
    const auto heard = (*recorder)->stop();
    ASSERT_GT(heard.size(), 4800u);
    EXPECT_GT(testing::rms(heard, 0, heard.size()), 0.05);
  }

  const std::string loaded = modules();
  const auto again = run_script("install-driver.sh");
  ASSERT_TRUE(again.succeeded) << again.output;
  EXPECT_EQ(modules(), loaded);
  EXPECT_EQ(persisted(), files);
  EXPECT_EQ(plimo_entries(), std::make_pair(1, 1));
  EXPECT_EQ(defaults(), user_defaults);

  const auto uninstall = run_script("uninstall-driver.sh");
  ASSERT_TRUE(uninstall.succeeded) << uninstall.output;
  EXPECT_EQ(plimo_entries(), std::make_pair(0, 0));
  EXPECT_TRUE(persisted().empty());
  EXPECT_EQ(defaults(), user_defaults);
  const auto twice = run_script("uninstall-driver.sh");
  EXPECT_TRUE(twice.succeeded) << twice.output;
  EXPECT_EQ(plimo_entries(), std::make_pair(0, 0));
}

TEST_F(DriverScripts, TheUsersOwnConfigurationComesBackUnchanged) {
  const fs::path default_pa = config_home() / "pulse/default.pa";
  const std::string own = ".include /etc/pulse/default.pa\nload-module module-echo-cancel";  // no final newline
  testing::write_file(default_pa, own);

  ASSERT_TRUE(run_script("install-driver.sh").succeeded);
  const std::string with_block = testing::read_file(default_pa);
  EXPECT_TRUE(with_block.starts_with(own + "\n")) << with_block;
  ASSERT_TRUE(run_script("install-driver.sh").succeeded);
  EXPECT_EQ(testing::read_file(default_pa), with_block);

  ASSERT_TRUE(run_script("uninstall-driver.sh").succeeded);
  EXPECT_EQ(testing::read_file(default_pa), own + "\n");
}

TEST_F(DriverScripts, UntilNextLoginPersistsNothing) {
  const auto install = run_script("install-driver.sh", {"--no-persist"});
  ASSERT_TRUE(install.succeeded) << install.output;
  EXPECT_EQ(plimo_entries(), std::make_pair(1, 1));
  EXPECT_TRUE(persisted().empty());
}

}  // namespace
}  // namespace plimo
