// When the virtual microphone counts as installed for a Linux user: exactly when the
// login configuration the install steps write is in place.
#include "installer/user_install.hpp"

#include <gtest/gtest.h>

#include "installer/installer.hpp"
#include "support/scratch.hpp"

namespace plimo {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::Scratch;

TEST(UserInstalled, TheLoginConfigurationInPlace) {
  const std::string begin = installer::kPulseBlockBegin;
  const std::string joined = installer::kPulseBlockBeginJoined;
  const std::string block_tail = "\n.include x\n### end of Plimo Microphone\n";
  // Without a default.pa of the user's, PulseAudio reads the system's: then ours must be there.
  const bool no_system_pa = !fs::exists(installer::kSystemDefaultPa);
  struct Case {
    std::string name;
    bool dropin, pulse_file;
    std::optional<std::string> default_pa;
    bool installed;
  } cases[] = {
      {"nothing", false, false, std::nullopt, false},
      {"everything", true, true, "load-module x\n" + begin + block_tail, true},
      {"after a line without a break", true, true, "load-module x\n" + joined + block_tail, true},
      {"no PipeWire drop-in", false, true, begin + block_tail, false},
      {"no PulseAudio file", true, false, begin + block_tail, false},
      {"no block in the user's default.pa", true, true, "load-module x\n", false},
      {"a block line with more on it", true, true, begin + " \n", false},
      {"no default.pa of the user's", true, true, std::nullopt, no_system_pa},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch config;
    ScopedEnv xdg("XDG_CONFIG_HOME", config.path().string());
    if (c.dropin) testing::write_file(config / "pipewire/pipewire-pulse.conf.d/plimo-microphone.conf", "x");
    if (c.pulse_file) testing::write_file(config / "pulse/plimo-microphone.pa", "x");
    if (c.default_pa) testing::write_file(config / "pulse/default.pa", *c.default_pa);
    EXPECT_EQ(installer::user_installed(), c.installed);
    EXPECT_EQ(installer::is_driver_installed(), c.installed);
  }
}

TEST(UserInstalled, ConfigurationFolderFollowsTheBaseDirectoryRules) {
  Scratch home;
  ScopedEnv home_variable("HOME", home.path().string());
  struct Case {
    std::optional<std::string> xdg;
    fs::path folder;
  } cases[] = {
      {std::nullopt, home.path() / ".config"},
      {"", home.path() / ".config"},
      {"relative/config", home.path() / ".config"},  // invalid, so ignored
      {"/elsewhere/config", "/elsewhere/config"},
  };
  for (const auto& c : cases) {
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    EXPECT_EQ(installer::config_home(), c.folder) << c.xdg.value_or("(unset)");
  }
}

TEST(UserInstalled, TheStepsAreTheScriptsOwn) {
  // The program carries scripts/driver-steps.sh as it stands.
  EXPECT_EQ(installer::kDriverSteps, testing::read_file(PLIMO_DRIVER_STEPS));
}

}  // namespace
}  // namespace plimo
