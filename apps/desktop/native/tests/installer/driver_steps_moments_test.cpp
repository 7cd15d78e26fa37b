// The user at work on default.pa at every moment of a run: saving an edit in place
// or by renaming a new file over it (as many editors do), removing the file, moving
// ~/.pulse/default.pa away. Whatever the moment, nothing of theirs is lost, a
// removed file stays removed, the block never lands where PulseAudio does not read
// it, and what the window reads agrees with the file PulseAudio reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "driver_steps_support.hpp"
#include "installer/installer.hpp"
#include "installer/user_install.hpp"

namespace plimo {
namespace {

using namespace driver_testing;
using At = CountedCommands::At;
using installer::shell_quote;
using testing::read_file;

// The user's own commands bypass the stand-ins, which count only the run's.
std::string quoted(const fs::path& path) { return shell_quote(path.string()); }
std::string append_in_place(const fs::path& file, const std::string& line) {
  return "printf '%s' " + shell_quote(line) + " >>" + quoted(file);
}
// An editor's save: `text` (the file as it is now when none) with the line added,
// written beside the file and renamed over it.
std::string save_by_rename(const fs::path& file, const std::string& line,
                           const std::optional<std::string>& text = std::nullopt) {
  const std::string saved = quoted(file.parent_path() / ".editor-save");
  const std::string buffer = text ? "printf '%s' " + shell_quote(*text) : "cat " + quoted(file);
  return "{ " + buffer + " && printf '%s' " + shell_quote(line) + "; } >" + saved + " && /bin/mv -f " + saved + " " +
         quoted(file);
}

// One run for every call the steps make (those that read too, with `reading`),
// the user's `act` at that call (then the call goes on, or fails when
// `then_fails`), until a run makes no such call. `reset` puts the home back
// before each run; `check` looks at how it ended.
void at_every_call(const std::vector<std::string>& arguments, const std::function<std::string(int at)>& act,
                   bool then_fails, const std::function<void()>& reset,
                   const std::function<void(const ScriptRun&)>& check, bool reading = false) {
  CountedCommands commands(reading ? kReadingCommands : std::vector<std::string>{});
  reset();
  for (int at = 1;; ++at) {
    const auto run = commands.run(at, At::kRun, arguments, "", act(at) + (then_fails ? "; false" : ""));
    if (!commands.reached()) {
      ASSERT_TRUE(run.succeeded) << run.output;
      break;
    }
    SCOPED_TRACE("at call " + std::to_string(at) + ": " + commands.calls().at(at - 1));
    check(run);
    reset();
  }
}

TEST_F(DriverSteps, AnEditSavedAtAnyMomentOfARunIsKept) {
  struct Save {
    std::string name;
    // The command that saves `line` into `file`, which held `opened` when the run began.
    std::function<std::string(const fs::path& file, const std::string& line, const std::string& opened)> command;
    // The editor's buffer is from before the run: saved after the run wrote, it
    // takes our block out again (or back in), as the user chose.
    bool from_before = false;
  };
  const Save saves[] = {
      {"in place", [](const fs::path& file, const std::string& line, const std::string&) {
         return append_in_place(file, line);
       }},
      {"by rename", [](const fs::path& file, const std::string& line, const std::string&) {
         return save_by_rename(file, line);
       }},
      {"by rename from a buffer opened before the run",
       [](const fs::path& file, const std::string& line, const std::string& opened) {
         return save_by_rename(file, line, opened);
       },
       true},
  };
  for (const auto& save : saves) {
    for (const bool installing : {true, false}) {
      for (const bool then_fails : {false, true}) {
        SCOPED_TRACE("saved " + save.name + " during " + (installing ? "install" : "uninstall") +
                     (then_fails ? ", then the command fails" : ""));
        UserHome home;
        const fs::path default_pa = home.config() / "pulse/default.pa";
        std::string line, opened;
        const auto reset = [&] {
          ASSERT_TRUE(window_uninstall().succeeded);
          write_file(default_pa, kMine);
          if (!installing) {
            ASSERT_TRUE(window_install().succeeded);
          }
          opened = read_file(default_pa);
        };
        const auto act = [&](int at) {
          line = "# saved at call " + std::to_string(at) + "\n";
          return save.command(default_pa, line, opened);
        };
        at_every_call(install_or_uninstall(installing), act, then_fails, reset, [&](const ScriptRun& run) {
          // A run that goes on finishes: the save is read, and the text made again from it.
          if (!then_fails) {
            EXPECT_TRUE(run.succeeded) << run.output;
          }
          const std::string text = read_file(default_pa);
          EXPECT_NE(text.find(line), std::string::npos) << text;
          EXPECT_TRUE(text.starts_with(kMine)) << text;
          const bool installed = installing == run.succeeded;
          const int blocks = count_lines(text, installer::kPulseBlockEnd);
          if (save.from_before) {
            // Whichever came last holds, and the window reads what the next login
            // makes: a block the user saved back after an uninstall includes a
            // file that is gone.
            EXPECT_LE(blocks, 1) << text;
            EXPECT_EQ(home.installed(), blocks == 1 && installed);
          } else {
            EXPECT_EQ(home.installed(), installed);
            EXPECT_EQ(blocks, installed ? 1 : 0) << text;
          }
          // (An uninstall whose server did not answer leaves the running device.)
          if (!run.succeeded || !then_fails) {
            EXPECT_EQ(plimo_entries(), installed ? std::make_pair(1, 1) : std::make_pair(0, 0));
          }
        });
      }
    }
  }
}

TEST_F(DriverSteps, AnEditorSavingWhileAFailedUninstallIsUndoneKeepsItsSave) {
  UserHome home;
  const fs::path default_pa = home.config() / "pulse/default.pa";
  write_file(default_pa, kMine);
  ASSERT_TRUE(window_install().succeeded);
  // The uninstall's last unload of the device fails: everything is undone.
  CountedCommands commands;
  ASSERT_TRUE(commands.run(0, At::kTerm, {"uninstall"}).succeeded);
  const auto calls = commands.calls();
  const auto unload = std::find_if(calls.rbegin(), calls.rend(),
                                   [](const std::string& call) { return call.starts_with("pactl unload-module"); });
  ASSERT_NE(unload, calls.rend());
  const int last = int(calls.rend() - unload);
  ASSERT_TRUE(window_install().succeeded);
  int undo_calls = 0;
  for (int at = last + 1;; ++at) {
    const std::string line = "# saved at call " + std::to_string(at) + "\n";
    const std::string act = "[ \"$1\" -ne " + std::to_string(last) + " ] || exit 1\n[ \"$1\" -ne " +
                            std::to_string(at) + " ] || { " + save_by_rename(default_pa, line) + "; }\n";
    const auto run = commands.run(at, At::kRunEvery, {"uninstall"}, "", act);
    if (!commands.reached()) break;
    ++undo_calls;
    SCOPED_TRACE("saved at call " + std::to_string(at) + ": " + commands.calls().at(at - 1));
    EXPECT_FALSE(run.succeeded);
    EXPECT_TRUE(last_line(run.error).starts_with("The sound server did not remove module")) << run.error;
    const std::string text = read_file(default_pa);
    EXPECT_NE(text.find(line), std::string::npos) << text;
    EXPECT_TRUE(text.starts_with(kMine)) << text;
    EXPECT_EQ(count_lines(text, installer::kPulseBlockEnd), 1) << text;
    EXPECT_TRUE(home.installed());
    EXPECT_EQ(plimo_entries(), std::make_pair(1, 1));
    ASSERT_TRUE(window_uninstall().succeeded);
    write_file(default_pa, kMine);
    ASSERT_TRUE(window_install().succeeded);
  }
  EXPECT_GE(undo_calls, 5);
}

TEST_F(DriverSteps, ADefaultPaRemovedDuringAnUninstallStaysRemoved) {
  for (const bool then_fails : {false, true}) {
    SCOPED_TRACE(then_fails ? "then the command fails" : "the command goes on");
    UserHome home;
    const fs::path default_pa = home.config() / "pulse/default.pa";
    const auto reset = [&] {
      ASSERT_TRUE(window_uninstall().succeeded);
      write_file(default_pa, kMine);
      ASSERT_TRUE(window_install().succeeded);
    };
    const auto remove = [&](int) { return "/bin/rm -f " + quoted(default_pa); };
    at_every_call({"uninstall"}, remove, then_fails, reset, [&](const ScriptRun& run) {
      if (!then_fails) {
        EXPECT_TRUE(run.succeeded) << run.output;
      }
      EXPECT_FALSE(fs::exists(fs::symlink_status(default_pa)));
      // PulseAudio reads the system's default.pa again: no login makes the device.
      EXPECT_FALSE(home.installed());
      if (!run.succeeded || !then_fails) {
        EXPECT_EQ(plimo_entries(), run.succeeded ? std::make_pair(0, 0) : std::make_pair(1, 1));
      }
    });
  }
}

TEST_F(DriverSteps, ADefaultPaMovedOutOfThePulseFolderDuringAnInstallIsNotMadeAgain) {
  UserHome home;
  const fs::path in_home = home.path() / ".pulse/default.pa", in_config = home.config() / "pulse/default.pa";
  const auto reset = [&] {
    ASSERT_TRUE(window_uninstall().succeeded);
    fs::remove(in_config);
    write_file(in_home, kMine);
  };
  const auto move = [&](int) {
    return "/bin/mkdir -p " + quoted(in_config.parent_path()) + " && /bin/mv " + quoted(in_home) + " " +
           quoted(in_config);
  };
  const auto check = [&](const ScriptRun& run) {
    EXPECT_TRUE(run.succeeded) << run.output;
    EXPECT_FALSE(fs::exists(fs::symlink_status(in_home)));
    // The block is in the file PulseAudio reads now, and the window reads that one.
    const std::string text = read_file(in_config);
    EXPECT_TRUE(text.starts_with(kMine)) << text;
    EXPECT_EQ(count_lines(text, installer::kPulseBlockEnd), 1) << text;
    EXPECT_TRUE(home.installed());
    EXPECT_EQ(plimo_entries(), std::make_pair(1, 1));
    const auto uninstall = window_uninstall();
    EXPECT_TRUE(uninstall.succeeded) << uninstall.output;
    EXPECT_EQ(read_file(in_config), kMine);
  };
  // At every command, the reading ones too: the place is chosen again when the
  // file is gone at the moment it is read.
  at_every_call({"install", bundle()}, move, false, reset, check, /*reading=*/true);
}

}  // namespace
}  // namespace plimo
