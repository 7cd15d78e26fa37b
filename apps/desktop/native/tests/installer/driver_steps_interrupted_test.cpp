// The virtual microphone's steps stopped half way: by a signal at any moment (the
// window closed, the session ending, Ctrl-C on the script), by SIGKILL or a crash,
// or by a command that fails. A run ends in the state before it or the state after
// it, never between; what a killed run leaves is swept by the next one; and no
// state of our files keeps the user's sound server from starting.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <sstream>

#include "driver_steps_support.hpp"

namespace plimo {
namespace {

using namespace driver_testing;
using At = CountedCommands::At;
using testing::read_file;

// A default.pa of the user's own, in CRLF lines and without a final line break.
const std::string kOwn = "# my own settings\r\nload-module module-null-sink sink_name=own_sink";

TEST_F(DriverSteps, AnInterruptedRunEndsWhole) {
  const struct {
    std::string name;
    At signal;
  } ways[] = {
      {"TERM", At::kTerm},
      {"TERM, and again at every command of the undo", At::kTermTwice},
      {"TERM to the process group", At::kTermGroup},
  };
  for (const bool installing : {true, false}) {
    SCOPED_TRACE(installing ? "install" : "uninstall");
    UserHome home;
    write_file(home.config() / "pulse/default.pa", kOwn);
    const auto install = [&] { return run_script("driver-steps.sh", {"install", bundle()}).succeeded; };
    const auto uninstall = [&] { return run_script("driver-steps.sh", {"uninstall"}).succeeded; };
    // Folders an install made stay after an uninstall: the states are those of a
    // home that has seen one.
    ASSERT_TRUE(install() && uninstall());
    const std::string without = state(home);
    ASSERT_TRUE(install());
    const std::string with = state(home);
    if (installing) {
      ASSERT_TRUE(uninstall());
    }
    const std::string& before = installing ? without : with;
    const std::string& after = installing ? with : without;
    const auto arguments = install_or_uninstall(installing);

    CountedCommands commands;
    for (const auto& way : ways) {
      int interrupted = 0;
      for (int at = 1;; ++at) {
        const auto run = commands.run(at, way.signal, arguments);
        if (!commands.reached()) {  // every moment of the run has had its signal
          ASSERT_TRUE(run.succeeded) << run.output;
          ASSERT_TRUE(installing ? uninstall() : install());
          break;
        }
        SCOPED_TRACE(way.name + " at call " + std::to_string(at) + ": " + commands.calls().at(at - 1));
        if (run.succeeded) {
          // The signal came while the finished run dropped what it kept for an undo.
          EXPECT_EQ(state(home), after);
          EXPECT_EQ(home.installed(), installing);
          ASSERT_TRUE(installing ? uninstall() : install());
        } else {
          ++interrupted;
          EXPECT_EQ(last_line(run.error), "The driver steps were interrupted") << run.output;
          EXPECT_EQ(state(home), before);
          EXPECT_EQ(home.installed(), !installing);
        }
      }
      // Every change of the run was a moment to interrupt it.
      EXPECT_GE(interrupted, installing ? 12 : 9) << way.name;
    }
  }
}

TEST_F(DriverSteps, ACommandThatFailsWithoutAWordIsToldInTheStepsOwnWords) {
  // Every command the steps call, the reading ones too, fails once without saying
  // why: the run says what it could not do in a sentence of its own (never a
  // command's raw line, never nothing) and ends whole.
  const std::regex raw_line("^[a-z][a-z0-9_-]*: ");
  for (const bool installing : {true, false}) {
    SCOPED_TRACE(installing ? "install" : "uninstall");
    UserHome home;
    write_file(home.config() / "pulse/default.pa", kOwn);
    ASSERT_TRUE(window_install().succeeded && window_uninstall().succeeded);
    if (!installing) {
      ASSERT_TRUE(window_install().succeeded);
    }
    const std::string before = state(home);
    CountedCommands commands({"cat", "stat", "tr", "readlink", "dirname", "basename"});
    int failed = 0;
    for (int at = 1;; ++at) {
      const auto run = commands.run(at, At::kQuietly, install_or_uninstall(installing));
      if (!commands.reached()) {
        ASSERT_TRUE(run.succeeded) << run.output;
        break;
      }
      SCOPED_TRACE("at call " + std::to_string(at) + ": " + commands.calls().at(at - 1));
      if (run.succeeded) {
        ASSERT_TRUE(installing ? window_uninstall().succeeded : window_install().succeeded);
      } else {
        ++failed;
        const std::string reason = last_line(run.error);
        EXPECT_FALSE(reason.empty()) << run.output;
        EXPECT_FALSE(std::regex_search(reason, raw_line)) << reason;
      }
      EXPECT_EQ(state(home), before);
    }
    EXPECT_GE(failed, 10);
  }
}

TEST_F(DriverSteps, WhatAKilledRunLeavesIsSweptByTheNextRun) {
  for (const bool installing : {true, false}) {
    SCOPED_TRACE(installing ? "install" : "uninstall");
    UserHome home;
    const fs::path default_pa = home.config() / "pulse/default.pa";
    write_file(default_pa, kOwn);
    ASSERT_TRUE(window_install().succeeded && window_uninstall().succeeded);
    const std::string none = state(home);
    const auto arguments = install_or_uninstall(installing);
    CountedCommands commands;
    int killed = 0;
    for (int at = 1;; ++at) {
      if (!installing) {
        ASSERT_TRUE(window_install().succeeded);
      }
      commands.run(at, At::kKill, arguments);
      if (!commands.reached()) {
        ASSERT_TRUE(window_uninstall().succeeded);
        break;
      }
      SCOPED_TRACE("SIGKILL at call " + std::to_string(at) + ": " + commands.calls().at(at - 1));
      ++killed;
      // The next runs wait for the killed run's last command, then sweep.
      const auto install = window_install();
      ASSERT_TRUE(install.succeeded) << install.output;
      EXPECT_TRUE(home.installed());
      const auto uninstall = window_uninstall();
      ASSERT_TRUE(uninstall.succeeded) << uninstall.output;
      EXPECT_EQ(state(home), none);
    }
    EXPECT_GE(killed, 12);
  }
}

TEST_F(DriverSteps, NamesARunKeepsAsideAreMadeNewNeverFollowed) {
  UserHome home;
  const fs::path pulse = home.config() / "pulse";
  write_file(pulse / "default.pa", kOwn);
  testing::Scratch elsewhere;
  write_file(elsewhere.path() / "mine", "a file of the user's");
  const std::string folder = tree(elsewhere.path());
  // Left by killed runs: links to a folder under the names this run will use, and
  // a dead run's files (among them what its replace moved aside, under a name
  // that is not hidden). Not ours: a live process's, and the user's own hidden
  // copies, whatever their names look like (an earlier version's staged copies
  // looked the same, so they stay too).
  const std::string link_to_folder = "ln -s " + installer::shell_quote(elsewhere.path().string()) + " ";
  const std::string prelude = link_to_folder + installer::shell_quote(pulse.string()) + "/.default.pa.plimo-old-$$; " +
                              link_to_folder + installer::shell_quote(pulse.string()) + "/.default.pa.plimo-new-$$";
  write_file(pulse / ".default.pa.plimo-old-4999999", "a killed run's");  // above any process id
  write_file(pulse / "default.pa.plimo-old-4999999", "what a killed run's replace moved aside");
  write_file(pulse / ".plimo-microphone.pa.plimo-new-4999999", "");
  write_file(home.config() / "pipewire/pipewire-pulse.conf.d/.00-00-plimo-microphone.conf.plimo-old-4999999", "");
  write_file(home.config() / "pipewire/pipewire-pulse.conf.d/.plimo-microphone.conf.plimo-new-4999999", "");
  std::vector<std::string> theirs = {".default.pa.plimo-old-1"};
  for (const char* name : {".default.pa.BACKUP", ".default.pa.old001", ".default.pa.Orig12", ".default.pa.v2orig",
                           ".default.pa.Xy7a3Q", ".default.pa.backup", ".plimo-microphone.pa.Xy7a3Q",
                           ".default.pa.plimo-old-2024-12-01", ".default.pa.plimo-new-before upgrade-0",
                           // a prefix of ours, then more than a number
                           ".default.pa.plimo-new-.default.pa.plimo-old-4999999",
                           "default.pa.plimo-old-default.pa.plimo-old-4999999"}) {
    theirs.push_back(name);
  }
  std::sort(theirs.begin(), theirs.end());
  for (const auto& name : theirs) write_file(pulse / name, "the user's " + name);
  // Every name of a file or link in the configuration folder but those the steps
  // put in place: what a run left beside them.
  const auto besides_ours = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(home.config())) {
      const std::string name = entry.path().filename();
      if (!fs::is_directory(entry.symlink_status()) && name != "default.pa" && name != "plimo-microphone.pa" &&
          name != installer::kPipeWireDropIn)
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  };

  // An uninstall with nothing installed sweeps too.
  CountedCommands commands;
  const auto nothing_to_remove = commands.run(0, At::kTerm, {"uninstall"}, prelude);
  ASSERT_TRUE(nothing_to_remove.succeeded) << nothing_to_remove.output;
  EXPECT_EQ(besides_ours(), theirs);
  const auto install = commands.run(0, At::kTerm, {"install", bundle()}, prelude);
  ASSERT_TRUE(install.succeeded) << install.output;
  EXPECT_TRUE(home.installed());
  EXPECT_EQ(tree(elsewhere.path()), folder);
  EXPECT_EQ(besides_ours(), theirs);
  ASSERT_TRUE(window_uninstall().succeeded);
  EXPECT_EQ(read_file(pulse / "default.pa"), kOwn);
  EXPECT_EQ(besides_ours(), theirs);
  for (const auto& name : theirs) EXPECT_EQ(read_file(pulse / name), "the user's " + name);
}

TEST_F(DriverSteps, NoStateOfOurFilesKeepsTheSoundServerFromStarting) {
  // A short default.pa of the user's, read with failures fatal (no .nofail).
  const std::string own = "load-module module-null-sink sink_name=own_sink\n";
  struct Case {
    std::string name;
    // Breaks the installation; answers the default.pa the next login reads.
    std::function<fs::path(const UserHome& home)> after_install;
    std::pair<int, int> plimo_devices;
  };
  const Case cases[] = {
      {"our file deleted",
       [](const UserHome& home) {
         fs::remove(home.config() / "pulse/plimo-microphone.pa");
         return home.config() / "pulse/default.pa";
       },
       {0, 0}},
      {"the home moved: the block names the old path",
       [](const UserHome& home) {
         fs::rename(home.config(), home.path() / ".config-moved");
         return home.path() / ".config-moved/pulse/default.pa";
       },
       {0, 0}},
      {"an uninstall interrupted once it had moved our file aside",
       [this](const UserHome& home) {
         CountedCommands commands;
         EXPECT_TRUE(commands.run(0, At::kTerm, {"uninstall"}).succeeded);
         const auto calls = commands.calls();
         const auto moved = std::find_if(calls.begin(), calls.end(), [](const std::string& call) {
           return call.starts_with("mv ") && call.find("/pulse/plimo-microphone.pa ") != std::string::npos;
         });
         EXPECT_NE(moved, calls.end());
         EXPECT_TRUE(window_install().succeeded);
         const auto run = commands.run(int(moved - calls.begin()) + 1, At::kTerm, {"uninstall"});
         EXPECT_EQ(last_line(run.error), "The driver steps were interrupted");
         return home.config() / "pulse/default.pa";
       },
       {1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UserHome home;
    write_file(home.config() / "pulse/default.pa", own);
    ASSERT_TRUE(window_install().succeeded);
    const LoginServer login(c.after_install(home));
    EXPECT_TRUE(login.has_sink("own_sink"));
    EXPECT_EQ(login.plimo_devices(), c.plimo_devices);
  }
}

TEST_F(DriverSteps, AFailedRenameSaysWhatHappenedAndLeavesNothingBehind) {
  UserHome home;
  const fs::path default_pa = home.config() / "pulse/default.pa";
  write_file(default_pa, kOwn);
  ASSERT_TRUE(window_install().succeeded && window_uninstall().succeeded);  // the folders are there
  CountedCommands commands;
  ASSERT_TRUE(commands.run(0, At::kRefuse, {"install", bundle()}).succeeded);
  const auto calls = commands.calls();
  ASSERT_TRUE(window_uninstall().succeeded);
  const std::string before = state(home);
  // The rename of the new default.pa over the user's.
  const auto rename = std::find_if(calls.begin(), calls.end(), [&](const std::string& call) {
    return call.starts_with("mv ") && call.ends_with(" " + default_pa.string());
  });
  ASSERT_NE(rename, calls.end());

  const auto install = commands.run(int(rename - calls.begin()) + 1, At::kRefuse, {"install", bundle()});
  EXPECT_FALSE(install.succeeded);
  EXPECT_EQ(last_line(install.error), "Cannot write " + default_pa.string() + ": Input/output error");
  EXPECT_EQ(state(home), before);
}

}  // namespace
}  // namespace plimo
