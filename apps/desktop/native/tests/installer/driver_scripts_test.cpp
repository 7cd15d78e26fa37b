// The virtual microphone for a Linux user, installed by the window's installer and by
// the driver scripts (the same steps), against a private sound server that starts
// with no device, as a fresh desktop without "Plimo Microphone": what the engine
// lists, what reaches call applications, and what is kept for the next login.
#include <gtest/gtest.h>

#include <functional>

#include "driver_steps_support.hpp"
#include "installer/installer.hpp"
#include "installer/user_install.hpp"
#include "support/signal_io.hpp"

namespace plimo {
namespace {

using namespace driver_testing;

// Fixture for every test below: the suite's sound server gets the user's own output once, and each
// test ends with an uninstall and a deleted configuration folder, so the next test starts with no
// Plimo device and nothing kept for login.
class DriverScripts : public ::testing::Test {
 protected:
  // Runs once, before the first test: a two-channel null sink "desk_speakers" becomes the default
  // output and its monitor the default input, the defaults that every later defaults() comparison
  // expects the scripts to leave untouched.
  static void SetUpTestSuite() {
    // The user's own devices and choices, which the scripts must leave alone.
    auto& server = testing::sound_server();
    ASSERT_TRUE(server.load_null_sink("desk_speakers", "Desk Speakers", 2));
    ASSERT_TRUE(server.pactl("set-default-sink desk_speakers"));
    ASSERT_TRUE(server.pactl("set-default-source desk_speakers.monitor"));
  }
  // The uninstall's result is not checked, so a test that failed half way is still cleaned up;
  // remove_all reports errors through ignored instead of throwing.
  void TearDown() override {
    run_script("uninstall-driver.sh");
    std::error_code ignored;
    fs::remove_all(config_home(), ignored);
  }
};

// The two ways in: the window's installer with a bundle built outside the source
// tree, and the scripts.
struct FrontEnd {
  std::string name;
  // Both return a ScriptRun, the window's status converted by from_status, so one set of checks
  // covers both ways in.
  std::function<ScriptRun()> install, uninstall;
};

// build-driver.sh writes the bundle to project/target/driver before either front end runs. A
// failed build is only an EXPECT, so the front ends are still returned and their installs fail
// later.
std::vector<FrontEnd> front_ends(const testing::Scratch& project) {
  const std::string driver = project / "target/driver";
  EXPECT_TRUE(run_script("build-driver.sh", {driver}).succeeded);
  const installer::BundleSearch search{std::nullopt, project.path().string(), std::nullopt};
  return {
      {"window", [search] { return from_status(installer::install_bundle(search)); },
       [] { return from_status(installer::uninstall_driver_natively()); }},
      {"scripts", [] { return run_script("install-driver.sh"); }, [] { return run_script("uninstall-driver.sh"); }},
  };
}

// Each front end runs the whole cycle: nothing, install, install again, uninstall, uninstall
// again. Each pass ends uninstalled, so the second front end starts from the same state as the
// first.
TEST_F(DriverScripts, InstallMakesOneWorkingDeviceNowAndAtLoginAndUninstallUndoesIt) {
  testing::Scratch project;
  for (const auto& front : front_ends(project)) {
    SCOPED_TRACE(front.name);
    const std::string user_defaults = defaults();
    ASSERT_NE(user_defaults.find("desk_speakers"), std::string::npos);
    EXPECT_EQ(plimo_entries(), std::make_pair(0, 0));
    EXPECT_FALSE(installer::is_driver_installed());

    const auto install = front.install();
    ASSERT_TRUE(install.succeeded) << install.output;
    EXPECT_EQ(plimo_entries(), std::make_pair(1, 1));
    EXPECT_EQ(defaults(), user_defaults);
    EXPECT_TRUE(installer::is_driver_installed());
    // persisted() maps each file kept for the next login to its contents; both installs must
    // produce the same three files.
    const auto files = persisted();
    const fs::path pulse = config_home() / "pulse";
    ASSERT_TRUE(files.contains(pulse / "plimo-microphone.pa"));
    ASSERT_TRUE(files.contains(pulse / "default.pa"));
    // The default.pa made here still includes the system's own default.pa, then our file.
    EXPECT_NE(files.at(pulse / "default.pa").find(".include /etc/pulse/default.pa\n"), std::string::npos);
    EXPECT_NE(files.at(pulse / "default.pa").find(".include " + (pulse / "plimo-microphone.pa").string() + "\n"),
              std::string::npos);
    EXPECT_TRUE(files.contains(config_home() / "pipewire/pipewire-pulse.conf.d/00-00-plimo-microphone.conf"));

    {  // What the engine plays into the sink, call applications hear at the source.
      // The recorder starts before the tone is played, so it catches it. More than 4800 samples
      // with an RMS above 0.05 means real signal came through, not silence.
      auto recorder = testing::SourceRecorder::start("plimo_mic");
      ASSERT_TRUE(recorder) << recorder.error().display();
      ASSERT_TRUE(testing::play_into("plimo_sink", testing::sine(440.0f, 0.5f, 24000)));
      const auto heard = (*recorder)->stop();
      ASSERT_GT(heard.size(), 4800u);
      EXPECT_GT(testing::rms(heard, 0, heard.size()), 0.05);
    }

    // The loaded modules are taken before the second install: a repeated install must load nothing
    // more and rewrite nothing.
    const std::string loaded = modules();
    const auto again = front.install();
    ASSERT_TRUE(again.succeeded) << again.output;
    EXPECT_EQ(modules(), loaded);
    EXPECT_EQ(persisted(), files);
    EXPECT_EQ(plimo_entries(), std::make_pair(1, 1));
    EXPECT_EQ(defaults(), user_defaults);

    const auto uninstall = front.uninstall();
    ASSERT_TRUE(uninstall.succeeded) << uninstall.output;
    EXPECT_EQ(plimo_entries(), std::make_pair(0, 0));
    EXPECT_TRUE(persisted().empty());
    EXPECT_EQ(defaults(), user_defaults);
    EXPECT_FALSE(installer::is_driver_installed());
    // A second uninstall, with nothing left to remove, must still succeed.
    const auto twice = front.uninstall();
    EXPECT_TRUE(twice.succeeded) << twice.output;
    EXPECT_EQ(plimo_entries(), std::make_pair(0, 0));
  }
}

// Each case writes the user's default.pa, installs, and expects exactly those bytes followed by
// our guarded block. A second install changes nothing, and the uninstall must give back the
// original bytes.
TEST_F(DriverScripts, TheUsersOwnConfigurationComesBackByteForByte) {
  const fs::path default_pa = config_home() / "pulse/default.pa";
  const std::string block_begin = installer::kPulseBlockBegin;
  const std::string included = guarded_include(config_home() / "pulse/plimo-microphone.pa");
  // A long configuration of the user's, with odd bytes and a line of our own words.
  std::string long_own;
  // Tabs, a 0xff byte and CRLF endings, then a line that starts with our block's first line but
  // goes on. The uninstall must not take that line for our block.
  for (int line = 0; line < 8000; ++line) long_own += "# setting " + std::to_string(line) + " \t\xff\r\n";
  long_own += block_begin + " (not ours: more on the line)\n";
  struct Case {
    std::string name, own;
    std::string begin;  // the block's first line after install
  } cases[] = {
      {"8000 lines", long_own, block_begin},
      {"ends in a line break", ".include /etc/pulse/default.pa\nload-module module-echo-cancel\n", block_begin},
      {"no final line break", ".include /etc/pulse/default.pa\nload-module module-echo-cancel",
       installer::kPulseBlockBeginJoined},
      {"blank lines at the end", ".include /etc/pulse/default.pa\n\n\n", block_begin},
      {"empty", "", block_begin},
      {"only a line break", "\n", block_begin},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_file(default_pa, c.own);
    ASSERT_TRUE(run_script("install-driver.sh").succeeded);
    const std::string with_block = testing::read_file(default_pa);
    const std::string separator = c.begin == block_begin ? "" : "\n";
    EXPECT_EQ(with_block, c.own + separator + c.begin + "\n" + included + "### end of Plimo Microphone\n");
    EXPECT_TRUE(installer::is_driver_installed());
    ASSERT_TRUE(run_script("install-driver.sh").succeeded);
    EXPECT_EQ(testing::read_file(default_pa), with_block);

    ASSERT_TRUE(run_script("uninstall-driver.sh").succeeded);
    EXPECT_EQ(testing::read_file(default_pa), c.own);
    EXPECT_FALSE(installer::is_driver_installed());
  }
}

// With --no-persist the device exists now (1, 1) but no file is written, and is_driver_installed()
// is false. Being installed goes by what is kept for login, not by the live devices.
TEST_F(DriverScripts, UntilNextLoginPersistsNothingAndIsNotInstalled) {
  const auto install = run_script("install-driver.sh", {"--no-persist"});
  ASSERT_TRUE(install.succeeded) << install.output;
  EXPECT_EQ(plimo_entries(), std::make_pair(1, 1));
  EXPECT_TRUE(persisted().empty());
  EXPECT_FALSE(installer::is_driver_installed());
}

// A sink and remap source made by hand, with other names but the same description, count as one
// entry each but do not make the driver installed. The window install then adds no second pair,
// and its uninstall leaves no entry at all.
TEST_F(DriverScripts, ADeviceMadeByHandIsNotInstalledAndIsNotMadeTwice) {
  testing::Scratch project;
  const auto fronts = front_ends(project);
  auto& server = testing::sound_server();
  // Other server names, the same description: the engine would open either one.
  ASSERT_TRUE(server.load_null_sink("my_plimo", "Plimo Microphone", 1));
  ASSERT_TRUE(server.pactl(
      R"(load-module module-remap-source source_name=my_plimo_mic master=my_plimo.monitor "source_properties=\"device.description='Plimo Microphone'\"")"));
  ASSERT_EQ(plimo_entries(), std::make_pair(1, 1));
  EXPECT_FALSE(installer::is_driver_installed());

  const auto install = fronts[0].install();
  ASSERT_TRUE(install.succeeded) << install.output;
  EXPECT_EQ(plimo_entries(), std::make_pair(1, 1));
  EXPECT_TRUE(installer::is_driver_installed());

  ASSERT_TRUE(fronts[0].uninstall().succeeded);
  EXPECT_EQ(plimo_entries(), std::make_pair(0, 0));
}

// Two failures: PULSE_SERVER names a socket path that does not exist, and a plain file sits where
// the pipewire folder must go. ScopedEnv limits the first to its braces.
TEST_F(DriverScripts, FailuresSayWhatWentWrong) {
  testing::Scratch project;
  const auto fronts = front_ends(project);
  {
    // No sound server: a quick answer, and nothing written for the next login.
    testing::ScopedEnv server("PULSE_SERVER", "unix:" + project / "no-server");
    for (const auto& front : fronts) {
      const auto install = front.install();
      EXPECT_FALSE(install.succeeded);
      EXPECT_NE(install.output.find("No sound server answers (PulseAudio or PipeWire)"), std::string::npos)
          << install.output;
      EXPECT_TRUE(persisted().empty());
    }
  }
  // A file in the way of the configuration folder.
  testing::write_file(config_home() / "pipewire", "not a folder");
  const auto install = fronts[0].install();
  ASSERT_FALSE(install.succeeded);
  // The whole output must be exactly this sentence, ending in the system's text for ENOTDIR, with
  // nothing else around it.
  EXPECT_EQ(install.output,
            "Cannot write " + (config_home() / "pipewire/pipewire-pulse.conf.d/00-00-plimo-microphone.conf").string() +
                ": Not a directory");
  EXPECT_FALSE(installer::is_driver_installed());
}

// Each case shapes the first and second pactl info answers and refuses setting defaults. The
// install must still succeed with one device, and the real defaults must be unchanged.
TEST_F(DriverScripts, DefaultsThatCannotBeKeptOrReadBackLeaveADeviceInstalled) {
  const std::string user_defaults = defaults();
  struct Case {
    std::string name;
    std::string first_info, second_info;
    bool refuse;
    // When it is empty, the output must not contain "could not" anywhere.
    std::string warning;  // empty: none
  } cases[] = {
      // No default before: nothing to keep, so nothing to restore.
      {"(null) defaults", "null", "", true, ""},
      {"a restore refused", "", "moved", true, "could not restore the default output desk_speakers"},
      {"the second info fails", "", "fail", true, "could not read the default input and output back"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandInPactl pactl;
    pactl.info(1, c.first_info);
    pactl.info(2, c.second_info);
    if (c.refuse) pactl.refuse_defaults();
    const auto install = run_script("install-driver.sh");
    EXPECT_TRUE(install.succeeded) << install.output;
    if (c.warning.empty())
      EXPECT_EQ(install.output.find("could not"), std::string::npos) << install.output;
    else
      EXPECT_NE(install.output.find(c.warning), std::string::npos) << install.output;
    EXPECT_EQ(plimo_entries(), std::make_pair(1, 1));
    EXPECT_TRUE(installer::is_driver_installed());
    EXPECT_EQ(defaults(), user_defaults);
    // Each case uninstalls before the next, so every case starts with no device.
    ASSERT_TRUE(run_script("uninstall-driver.sh").succeeded);
  }
}

}  // namespace
}  // namespace plimo
