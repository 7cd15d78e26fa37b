// Every command the virtual microphone's steps call, the reading ones too, fails
// or is interrupted by a TERM, from the homes a user may start from: the run either
// does all of its work, or leaves the whole home (files, links, folders, modes)
// and the sound server's devices exactly as they were and says why. One test per
// starting home and step, so that CTest runs them side by side.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "driver_steps_support.hpp"
#include "installer/user_install.hpp"

namespace plimo {
namespace {

using namespace driver_testing;
using At = CountedCommands::At;
using testing::read_file;

struct StartingHome {
  std::string name;
  // Puts the home (and the devices an earlier version made at login) in place.
  std::function<void(const UserHome& home, const std::string& bundle)> make;
};

const StartingHome kHomes[] = {
    {"Empty", [](const UserHome&, const std::string&) {}},  // no ~/.config yet
    {"OwnDefaultPa",
     [](const UserHome& home, const std::string&) {
       const fs::path default_pa = home.path() / ".config/pulse/default.pa";
       write_file(default_pa, kMine);
       fs::permissions(default_pa, fs::perms::owner_read | fs::perms::owner_write);
     }},
    {"DefaultPaInThePulseFolder",
     [](const UserHome& home, const std::string&) { write_file(home.path() / ".pulse/default.pa", kMine); }},
    {"DefaultPaLinkedIntoDotfiles",
     [](const UserHome& home, const std::string&) {
       write_file(home.path() / "dotfiles/pulse/default.pa", kMine);
       fs::create_directories(home.path() / ".config/pulse");
       fs::create_symlink("../../dotfiles/pulse/default.pa", home.path() / ".config/pulse/default.pa");
     }},
    {"EarlierVersionInstalled",
     [](const UserHome& home, const std::string& bundle) {
       // An unguarded block, our file and the drop-in (under its earlier name) as an
       // earlier version wrote them, and the device its login made.
       const fs::path pulse_file = home.config() / "pulse/plimo-microphone.pa";
       write_file(home.config() / "pulse/default.pa", kMine + installer::kPulseBlockBegin + "\n.include " +
                                                          pulse_file.string() + "\n" + installer::kPulseBlockEnd +
                                                          "\n");
       write_file(pulse_file, "# an earlier version's\n" + read_file(bundle + "/plimo-microphone.pa"));
       write_file(home.config() / "pipewire/pipewire-pulse.conf.d" / installer::kEarlierPipeWireDropIn,
                  "# an earlier version's\n" + read_file(bundle + "/plimo-microphone.conf"));
       const auto device = run_script("driver-steps.sh", {"install", bundle, "--no-persist"});
       EXPECT_TRUE(device.succeeded) << device.output;
     }},
};

// Removes "Plimo Microphone" from the server, newest module first.
void remove_plimo_devices() {
  std::vector<int> ids;
  std::istringstream lines(modules());
  for (std::string line; std::getline(lines, line);) {
    if (line.find("plimo_sink") != std::string::npos || line.find("plimo_mic") != std::string::npos)
      ids.push_back(std::stoi(line));
  }
  for (auto id = ids.rbegin(); id != ids.rend(); ++id)
    EXPECT_TRUE(testing::sound_server().pactl("unload-module " + std::to_string(*id)));
}

// Everything in the home goes; the home folder itself stays.
void empty(const UserHome& home) {
  for (const auto& entry : fs::directory_iterator(home.path())) fs::remove_all(entry.path());
}

// Removes what runs stage and keep aside (".NAME.plimo-new-PID",
// ".NAME.plimo-old-PID", "NAME.plimo-old-PID") from the home, as the next run's
// sweep does; how many there were.
int sweep_run_names(const UserHome& home) {
  static const std::regex ours(R"(.+\.plimo-(old|new)-[0-9]+)");
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(home.path()))
    if (!fs::is_directory(entry.symlink_status()) && std::regex_match(entry.path().filename().string(), ours))
      found.push_back(entry.path());
  for (const auto& path : found) fs::remove(path);
  return int(found.size());
}

// Where a run ends: the home, and the server's devices with the defaults.
struct Ending {
  std::string home, devices;
  bool operator==(const Ending&) const = default;
};
Ending ending(const UserHome& home) { return {tree(home.path()), server_state()}; }
void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.home << ending.devices; }

struct Case {
  StartingHome home;
  bool installing;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.home.name << (c.installing ? " install" : " uninstall"); }

class EveryCommand : public DriverSteps, public ::testing::WithParamInterface<Case> {};

TEST_P(EveryCommand, FailingOrInterruptedLeavesTheHomeAsItWasOrFinishes) {
  const Case& c = GetParam();
  UserHome home;
  // A sound server with an output and an input of the user's, their defaults.
  if (!testing::sound_server().pactl("list short sinks").value_or("").contains("speakers")) {
    ASSERT_TRUE(testing::sound_server().load_null_sink("speakers", "Speakers", 2));
    ASSERT_TRUE(testing::sound_server().pactl("set-default-source speakers.monitor"));
  }
  const auto arguments = install_or_uninstall(c.installing);
  const auto start = [&] {
    remove_plimo_devices();
    empty(home);
    c.home.make(home, bundle());
    if (!c.installing) {
      const auto install = run_script("driver-steps.sh", {"install", bundle()});
      ASSERT_TRUE(install.succeeded) << install.output;
    }
  };

  start();
  const Ending before = ending(home);
  CountedCommands commands(kReadingCommands);
  const auto whole = commands.run(0, At::kTerm, arguments);
  ASSERT_TRUE(whole.succeeded) << whole.output;
  const Ending after = ending(home);
  const auto calls = commands.calls();
  ASSERT_NE(before.home, after.home);

  const struct {
    std::string name;
    At what;
  } rows[] = {{"fails", At::kRefuse}, {"TERM", At::kTerm}};
  for (const auto& row : rows) {
    for (int at = 1; at <= int(calls.size()); ++at) {
      start();
      ASSERT_EQ(ending(home), before);
      const auto run = commands.run(at, row.what, arguments);
      ASSERT_TRUE(commands.reached());
      // The commands of a pipeline start in any order: this run's own call.
      const std::string call = commands.calls().at(at - 1);
      SCOPED_TRACE(row.name + " at call " + std::to_string(at) + ": " + call);
      if (run.succeeded) {
        // All of the work done. A run's own name that it failed to remove once
        // the work was done is the next run's to sweep.
        if (sweep_run_names(home) > 0) {
          EXPECT_TRUE(call.starts_with("rm ") && row.what == At::kRefuse) << run.output;
        }
        EXPECT_EQ(home.installed(), c.installing);
        if (last_line(run.error) == "no sound server answers, so nothing was removed from a running one") {
          // A server that does not answer keeps its devices: the login's are gone.
          EXPECT_FALSE(c.installing);
          EXPECT_TRUE(call.ends_with("pactl info")) << run.output;
          EXPECT_EQ(ending(home), (Ending{after.home, before.devices}));
          continue;
        }
        EXPECT_EQ(ending(home), after) << run.output;
        continue;
      }
      EXPECT_EQ(ending(home), before) << run.output;
      EXPECT_EQ(home.installed(), !c.installing);
      const std::string reason = last_line(run.error);
      if (row.what == At::kTerm) {
        EXPECT_EQ(reason, "The driver steps were interrupted") << run.output;
      } else {
        EXPECT_NE(reason, "") << run.output;
        EXPECT_FALSE(reason.starts_with("The driver steps stopped at an unexpected error")) << run.output;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(FromEachStartingHome, EveryCommand, ::testing::ValuesIn([] {
                           std::vector<Case> cases;
                           for (const auto& home : kHomes)
                             for (const bool installing : {true, false}) cases.push_back({home, installing});
                           return cases;
                         }()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return info.param.home.name + (info.param.installing ? "Install" : "Uninstall");
                         });

}  // namespace
}  // namespace plimo
