// When the virtual microphone counts as installed for a Linux user: exactly when the
// login configuration the install steps write is in place.
#include "installer/user_install.hpp"

#include <gtest/gtest.h>

#include "installer/installer.hpp"
#include "support/scratch.hpp"

namespace plimo {
namespace {

namespace fs = std::filesystem;
using testing::crlf;
using testing::ScopedEnv;
using testing::Scratch;

// Counted as installed only when the drop-in exists under its current name, the .pa file exists in
// the configuration folder, and the default.pa that would be read holds the marker block. The
// block must include exactly that file, either bare or guarded by .ifexists of the same file, on
// whole lines. CRLF line ends are accepted, but a lone CR is not a line end.
TEST(UserInstalled, TheLoginConfigurationThatCreatesTheDevice) {
  const std::string begin = installer::kPulseBlockBegin;
  const std::string joined = installer::kPulseBlockBeginJoined;
  // The end marker carries its newline, so every block built below ends in a complete line.
  const std::string end = std::string(installer::kPulseBlockEnd) + "\n";
  Scratch config, system, home;
  ScopedEnv xdg("XDG_CONFIG_HOME", config.path().string());
  ScopedEnv home_variable("HOME", home.path().string());
  const std::string file = config / "pulse/plimo-microphone.pa";
  // The include names the file under XDG_CONFIG_HOME, as written into default.pa.
  const std::string include = ".include " + file + "\n";
  const std::string block = begin + "\n" + include + end;  // as earlier installs wrote it
  const std::string guarded = begin + "\n.ifexists " + file + "\n" + include + ".endif\n" + end;
  struct Case {
    std::string name;
    bool dropin, pulse_file;
    std::optional<std::string> default_pa;
    bool system_default_pa;  // PulseAudio reads the system's default.pa when the user has none
    bool installed;
    std::optional<std::string> home_default_pa = std::nullopt;  // ~/.pulse/default.pa, read first when there
    bool earlier_dropin_name = false;
    // default.pa in the configuration folder, which PulseAudio never reads when
    // XDG_CONFIG_HOME is elsewhere than ~/.config
    std::optional<std::string> xdg_default_pa = std::nullopt;
  } cases[] = {
      {"nothing", false, false, std::nullopt, true, false},
      {"everything", true, true, "load-module x\n" + guarded, true, true},
      {"everything, the include unguarded", true, true, "load-module x\n" + block, true, true},
      {"everything in CRLF lines", true, true, crlf("load-module x\n" + guarded), true, true},
      {"the unguarded block in CRLF lines", true, true, crlf(block), true, true},
      {"the include guarded by another file", true, true,
       begin + "\n.ifexists /elsewhere.pa\n" + include + ".endif\n" + end, true, false},
      {"a lone CR is no line end", true, true, begin + "\r" + include + end, true, false},
      {"after a line without a break", true, true, "load-module x\n" + joined + "\n" + include + end, true, true},
      {"the user's lines after the block", true, true, block + "load-module x\n", true, true},
      {"no PipeWire drop-in", false, true, block, true, false},
      {"no PulseAudio file", true, false, block, true, false},
      {"no block in the user's default.pa", true, true, "load-module x\n", true, false},
      {"a block line with more on it", true, true, begin + " \n" + include + end, true, false},
      {"the include commented out", true, true, begin + "\n#" + include + end, true, false},
      {"an include of another home's file", true, true,
       begin + "\n.include /home/moved-away/.config/pulse/plimo-microphone.pa\n" + end, true, false},
      {"the include after the block's last line", true, true, begin + "\n" + end + include, true, false},
      {"a block without its last line", true, true, begin + "\n" + include, true, false},
      {"a first line without a last one, then a block", true, true, begin + "\n# mine\n" + block, true, true},
      {"no default.pa of the user's, the system's there", true, true, std::nullopt, true, false},
      {"no default.pa of the user's nor the system's", true, true, std::nullopt, false, true},
      {"the block in ~/.pulse/default.pa", true, true, "load-module x\n", true, true, "load-module y\n" + guarded},
      {"the block only in the default.pa that ~/.pulse/default.pa hides", true, true, guarded, true, false,
       "load-module y\n"},
      {"~/.pulse/default.pa is a folder", true, true, guarded, true, false, ""},
      {"the drop-in under the name earlier installs gave it", true, true, guarded, true, false, std::nullopt, true},
      {"the block only in the configuration folder's default.pa", true, true, "load-module x\n", true, false,
       std::nullopt, false, guarded},
      {"the block in ~/.config/pulse/default.pa, the configuration folder elsewhere", true, true, guarded, true,
       true, std::nullopt, false, "load-module x\n"},
  };
  // Every case starts from emptied folders, so files from the previous case never count.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove_all(config.path() / "pulse", ignored);
    fs::remove_all(config.path() / "pipewire", ignored);
    fs::remove(system.path() / "default.pa", ignored);
    fs::remove_all(home.path() / ".pulse", ignored);
    fs::remove_all(home.path() / ".config", ignored);
    // earlier_dropin_name writes the drop-in under the earlier name, which does not count.
    if (c.dropin) {
      testing::write_file(config.path() / "pipewire/pipewire-pulse.conf.d" /
                              (c.earlier_dropin_name ? installer::kEarlierPipeWireDropIn : installer::kPipeWireDropIn),
                          "x");
    }
    // An empty home_default_pa stands for a folder at ~/.pulse/default.pa. That folder still hides
    // ~/.config/pulse/default.pa, so the case answers false.
    if (c.home_default_pa && c.home_default_pa->empty()) {
      fs::create_directories(home.path() / ".pulse/default.pa");
    } else if (c.home_default_pa) {
      testing::write_file(home.path() / ".pulse/default.pa", *c.home_default_pa);
    }
    if (c.pulse_file) testing::write_file(config / "pulse/plimo-microphone.pa", "x");
    // This default.pa goes under $HOME/.config, not under XDG_CONFIG_HOME. The last two cases show
    // that only this one is consulted.
    if (c.default_pa) testing::write_file(home / ".config/pulse/default.pa", *c.default_pa);
    if (c.xdg_default_pa) testing::write_file(config / "pulse/default.pa", *c.xdg_default_pa);
    if (c.system_default_pa) testing::write_file(system / "default.pa", "x");
    // The system default.pa path is an argument, so the test decides whether it exists. When
    // neither the user's nor the system's default.pa exists, the result is true.
    EXPECT_EQ(installer::user_installed(system.path() / "default.pa"), c.installed);
  }
}

// Unset, empty or relative XDG_CONFIG_HOME falls back to $HOME/.config. An absolute value has
// repeated and trailing slashes collapsed, with / kept as /.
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
      // One spelling, the one the steps write into default.pa.
      {"/elsewhere/config/", "/elsewhere/config"},
      {"//elsewhere//config//", "/elsewhere/config"},
      {"/", "/"},
  };
  for (const auto& c : cases) {
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    EXPECT_EQ(installer::config_home(), c.folder) << c.xdg.value_or("(unset)");
  }
  // HOME's trailing slashes are collapsed the same way, giving a single spelling of the folder.
  ScopedEnv unset("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv slashed("HOME", home.path().string() + "//");
  EXPECT_EQ(installer::config_home(), home.path() / ".config");
}

// The embedded steps must equal the file at PLIMO_DRIVER_STEPS byte for byte, so editing one
// without the other fails this test.
TEST(UserInstalled, TheStepsAreTheScriptsOwn) {
  // The program carries scripts/driver-steps.sh as it stands.
  EXPECT_EQ(installer::kDriverSteps, testing::read_file(PLIMO_DRIVER_STEPS));
}

}  // namespace
}  // namespace plimo
