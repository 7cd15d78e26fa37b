// The virtual microphone's steps on an untidy machine: runs at the same time, a
// failure half way, a broken or moved login configuration, odd paths. Whatever
// happens, the sound server, the user's files and what the window reads
// (`is_driver_installed`) must end in one state that agrees with what the next
// login would do, and that the window can undo.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "driver_steps_support.hpp"
#include "installer/installer.hpp"
#include "installer/user_install.hpp"

namespace plimo {
namespace {

using namespace driver_testing;
using testing::crlf;
using testing::read_file;
using testing::ScopedEnv;
using testing::write_file;

// Each of four rounds first races three script installs against one window install, then races two
// uninstalls against one install, and ends with a window uninstall so the next round starts
// uninstalled. Which run of the mixed race ends last is left open, so the test checks only that
// the sound server, the file and `home.installed()` agree with each other.
TEST_F(DriverSteps, RunsAtTheSameTimeEndInOneDeviceAndOneBlock) {
  UserHome home;
  // The user's own default.pa is there before any run, so an uninstalled end state can be compared
  // with it byte for byte.
  write_file(home.config() / "pulse/default.pa", "# my own settings\n");
  const fs::path default_pa = home.config() / "pulse/default.pa";
  const auto install = [] { return steps_in_env({}, {"install", bundle()}); };
  const auto uninstall = [] { return steps_in_env({}, {"uninstall"}); };
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Three runs of the script and one of the window, started together.
    const auto runs = at_once({install, install, install, window_install});
    EXPECT_TRUE(runs.succeeded) << runs.output;
    EXPECT_EQ(plimo_entries(), std::make_pair(1, 1));
    // Exactly one end line in default.pa means the concurrent runs did not append the block more
    // than once.
    EXPECT_EQ(count_lines(read_file(default_pa), installer::kPulseBlockEnd), 1);
    EXPECT_TRUE(home.installed());

    // An install and an uninstall at once: whichever comes last, the window tells the truth.
    const auto mixed = at_once({uninstall, install, uninstall});
    EXPECT_TRUE(mixed.succeeded) << mixed.output;
    const auto devices = plimo_entries();
    // The branch follows what the window reports: if it says installed, the device entries must be
    // (1, 1); if not, they must be (0, 0) and default.pa must hold only the user's text again.
    if (home.installed()) {
      EXPECT_EQ(devices, std::make_pair(1, 1));
    } else {
      EXPECT_EQ(devices, std::make_pair(0, 0));
      EXPECT_EQ(read_file(default_pa), "# my own settings\n");
    }
    // This is an ASSERT so that a round that cannot be undone stops the loop instead of carrying
    // its state into the next round.
    ASSERT_TRUE(window_uninstall().succeeded);
  }
}

// Each case breaks the home in its own way and takes a snapshot of the file tree and the loaded
// modules. It then runs an install that must fail with the given last error line and leave the
// tree, the modules, the device entries and `installed` exactly as they were.
TEST_F(DriverSteps, AFailedInstallLeavesEverythingAsItWas) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& config)> arrange;
    std::function<std::string(const fs::path& config)> reason;
    // Permission bits do not stop a process running as root, so these cases hand the home over and
    // run the steps with `steps_as_user` instead of the window.
    bool unprivileged = false;  // the case needs file modes that bind
    std::string config_name = ".config";
    // It is empty by default. When set, it runs after `arrange` and after the handover, so the
    // modes it sets are the last change before the snapshot.
    std::function<void(const fs::path& config)> restrict = {};  // modes, after the home is handed over
  };
  const auto mine = [](const fs::path& config) { write_file(config / "pulse/default.pa", "# my own settings\n"); };
  // Example: with config /h/.config, file "pulse/default.pa" and why "Permission denied", this
  // yields "Cannot write /h/.config/pulse/default.pa: Permission denied". The arguments are
  // captured by value because the returned lambda outlives this call.
  const auto cannot_write = [](std::string file, std::string why) {
    return [=](const fs::path& config) { return "Cannot write " + (config / file).string() + ": " + why; };
  };
  const Case cases[] = {
      {"the pulse folder is a file", [](const fs::path& c) { write_file(c / "pulse", "not a folder"); },
       cannot_write("pulse/plimo-microphone.pa", "Not a directory")},
      {"default.pa a link to a missing file",
       [](const fs::path& c) {
         // The link points into a dotfiles folder that is never created, so default.pa is a
         // dangling link.
         fs::create_directories(c / "pulse");
         fs::create_symlink(c / "dotfiles/default.pa", c / "pulse/default.pa");
       },
       cannot_write("pulse/default.pa", "it is a link to a missing file")},
      {"default.pa holds a NUL byte",
       [](const fs::path& c) { write_file(c / "pulse/default.pa", std::string("# my\0own\n", 9)); },
       [](const fs::path& c) {
         // The arrange step writes nine bytes with an explicit length so that the NUL stays in the
         // file; a plain literal would end at it.
         return "Cannot change " + (c / "pulse/default.pa").string() + ": it holds a NUL byte";
       }},
      {"a folder where the drop-in goes",
       [&](const fs::path& c) {
         mine(c);
         // This makes a folder at the exact path where the drop-in file would be written.
         fs::create_directories(c / "pipewire/pipewire-pulse.conf.d/00-00-plimo-microphone.conf");
       },
       cannot_write("pipewire/pipewire-pulse.conf.d/00-00-plimo-microphone.conf", "Not a regular file")},
      {"a line break in the configuration folder's path", [](const fs::path&) {},
       [](const fs::path& c) {
         // The folder name holds a real newline. The expected message shows it as a backslash and
         // an n, so the reason stays on one line and the `last_line` comparison can match it.
         const std::string shown = c.parent_path().string() + "/.config\\nload-module module-null-sink sink_name=evil";
         return "Cannot install \"Plimo Microphone\": the configuration folder " + shown + " holds a line break";
       },
       false, ".config\nload-module module-null-sink sink_name=evil"},
      {"a read-only configuration folder", [](const fs::path& c) { fs::create_directories(c); },
       cannot_write("pulse/plimo-microphone.pa", "Permission denied"), true, ".config",
       [](const fs::path& c) { fs::permissions(c, fs::perms::owner_read | fs::perms::owner_exec); }},
      {"a read-only pulse folder", mine, cannot_write("pulse/plimo-microphone.pa", "Permission denied"), true,
       ".config",
       [](const fs::path& c) { fs::permissions(c / "pulse", fs::perms::owner_read | fs::perms::owner_exec); }},
      {"a read-only default.pa", mine, cannot_write("pulse/default.pa", "Permission denied"), true, ".config",
       [](const fs::path& c) { fs::permissions(c / "pulse/default.pa", fs::perms::owner_read); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // `UserHome` takes the configuration folder's name, which is how the line-break case gets a
    // folder whose path contains the newline.
    UserHome home(c.config_name);
    c.arrange(home.config());
    if (c.unprivileged) home.hand_over();
    if (c.restrict) c.restrict(home.config());
    // The snapshots are taken after every change to the home, so any difference afterwards can
    // only come from the install.
    const std::string files = tree(home.path());
    const std::string loaded = modules();

    // Only the unprivileged cases run the script as the user; the rest go through the window's
    // path.
    const auto run = c.unprivileged ? steps_as_user({"install", bundle()}) : window_install();
    EXPECT_FALSE(run.succeeded);
    // Only the last line of the error output is compared, since that is the line that carries the
    // reason.
    EXPECT_EQ(last_line(run.error), c.reason(home.config())) << run.output;
    EXPECT_EQ(tree(home.path()), files);
    EXPECT_EQ(modules(), loaded);
    EXPECT_EQ(plimo_entries(), std::make_pair(0, 0));
    EXPECT_FALSE(home.installed());
  }
}

TEST_F(DriverSteps, AFailureAfterTheDeviceWasMadeTakesAwayOnlyWhatTheRunMade) {
  for (const bool hand_made_sink : {false, true}) {
    SCOPED_TRACE(hand_made_sink ? "a sink of the user's own was there" : "nothing was there");
    UserHome home;
    write_file(home.config() / "pulse/default.pa", "# my own settings\n");
    if (hand_made_sink) {
      // Because of this sink, the entries after the run are compared with the count taken before
      // it rather than with (0, 0).
      ASSERT_TRUE(testing::sound_server().load_null_sink("plimo_sink", "Plimo Microphone", 1));
    }
    const std::string loaded = modules();
    const auto devices = plimo_entries();
    // After the devices are made: a warning, then the drop-in's place is taken.
    const fs::path dropin = home.config() / "pipewire/pipewire-pulse.conf.d/00-00-plimo-microphone.conf";
    StandInPactl pactl;
    // Before the second info call, a shell command makes a folder at the drop-in's path, so the
    // later write of the drop-in fails; `shell_quote` keeps the path a single argument.
    pactl.before_info(2, "mkdir -p " + installer::shell_quote(dropin.string()));
    pactl.info(2, "fail");

    const auto run = window_install();
    EXPECT_FALSE(run.succeeded);
    // Only the prefix is checked, because the reason after the colon comes from the system's error
    // text.
    EXPECT_TRUE(run.error.starts_with("Cannot write " + dropin.string() + ": ")) << run.error;
    EXPECT_EQ(modules(), loaded);
    EXPECT_EQ(plimo_entries(), devices);
    EXPECT_EQ(read_file(home.config() / "pulse/default.pa"), "# my own settings\n");
    EXPECT_FALSE(fs::exists(home.config() / "pulse/plimo-microphone.pa"));
    EXPECT_FALSE(home.installed());
    if (hand_made_sink) {
      // The user's sink is unloaded so the next pass starts from a clean server.
      ASSERT_TRUE(testing::sound_server().unload_sink_module("plimo_sink"));
    }
  }
}

// Each case installs, obstructs the uninstall, and checks that the failed uninstall changed
// nothing and left everything installed. It then clears the obstruction and expects a second
// uninstall to succeed and give back the user's default.pa exactly.
TEST_F(DriverSteps, AFailedUninstallLeavesTheInstallationWholeAndCanBeTriedAgain) {
  struct Case {
    std::string name;
    bool unprivileged;
    // `clear` must undo exactly what `obstruct` did, because the retry expects the user's original
    // text.
    std::function<void(const fs::path&config)> obstruct, clear;
    std::function<std::string(const fs::path& config)> reason;
  };
  const std::string own = "# my own settings\n";
  const Case cases[] = {
      {"default.pa holds a NUL byte", false,
       [&](const fs::path& c) {
         std::string text = read_file(c / "pulse/default.pa");
         // The first 18 bytes, the user's line, are replaced with the 9-byte version that holds a
         // NUL, and the installed block after it is kept.
         write_file(c / "pulse/default.pa", text.replace(0, own.size(), std::string("# my\0own\n", 9)));
       },
       [&](const fs::path& c) {
         std::string text = read_file(c / "pulse/default.pa");
         // This relies on `obstruct` having put exactly those 9 bytes at the start; they are
         // swapped back for the 18-byte original.
         write_file(c / "pulse/default.pa", text.replace(0, 9, own));
       },
       [](const fs::path& c) {
         return "Driver uninstallation failed: Cannot change " + (c / "pulse/default.pa").string() +
                ": it holds a NUL byte";
       }},
      {"a read-only default.pa", true,
       [](const fs::path& c) { fs::permissions(c / "pulse/default.pa", fs::perms::owner_read); },
       [](const fs::path& c) {
         // This adds back only the owner's write bit and keeps the read bit left by `obstruct`.
         fs::permissions(c / "pulse/default.pa", fs::perms::owner_write, fs::perm_options::add);
       },
       [](const fs::path& c) { return "Cannot write " + (c / "pulse/default.pa").string() + ": Permission denied"; }},
      // default.pa is rewritten before the drop-in's turn comes: it must come back.
      {"a read-only drop-in folder", true,
       [](const fs::path& c) {
         // Removing a file needs write permission on its folder, so only the drop-in's removal
         // fails here.
         fs::permissions(c / "pipewire/pipewire-pulse.conf.d", fs::perms::owner_read | fs::perms::owner_exec);
       },
       [](const fs::path& c) { fs::permissions(c / "pipewire/pipewire-pulse.conf.d", fs::perms::owner_all); },
       [](const fs::path& c) {
         return "Cannot remove " + (c / "pipewire/pipewire-pulse.conf.d/00-00-plimo-microphone.conf").string() +
                ": Permission denied";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UserHome home;
    write_file(home.config() / "pulse/default.pa", own);
    // The home is handed over before the install, so the installed files belong to the user whose
    // modes are tested.
    if (c.unprivileged) home.hand_over();
    const auto install = c.unprivileged ? steps_as_user({"install", bundle()}) : window_install();
    ASSERT_TRUE(install.succeeded) << install.output;
    c.obstruct(home.config());
    const std::string files = tree(home.path());
    const std::string loaded = modules();

    const auto uninstall = c.unprivileged ? steps_as_user({"uninstall"}) : window_uninstall();
    EXPECT_FALSE(uninstall.succeeded);
    EXPECT_EQ(last_line(uninstall.error), c.reason(home.config())) << uninstall.output;
    EXPECT_EQ(tree(home.path()), files);
    EXPECT_EQ(modules(), loaded);
    // A failed uninstall must not have unloaded the device.
    EXPECT_EQ(plimo_entries(), std::make_pair(1, 1));
    EXPECT_TRUE(home.installed());

    c.clear(home.config());
    const auto again = c.unprivileged ? steps_as_user({"uninstall"}) : window_uninstall();
    EXPECT_TRUE(again.succeeded) << again.output;
    EXPECT_EQ(plimo_entries(), std::make_pair(0, 0));
    EXPECT_FALSE(home.installed());
    EXPECT_EQ(read_file(home.config() / "pulse/default.pa"), own);
  }
}

// Each case starts from a default.pa in some state left by an earlier install or by the user's
// edits, with or without the installed files. The install must leave one LF block with the guarded
// include, a second install must change nothing, a login must make one device, and the uninstall
// must leave `after_uninstall`.
TEST_F(DriverSteps, InstallRepairsTheLoginConfigurationItFinds) {
  const std::string begin = installer::kPulseBlockBegin, joined = installer::kPulseBlockBeginJoined,
                    end = installer::kPulseBlockEnd;
  const std::string own = kMine;
  struct Case {
    std::string name;
    std::function<std::optional<std::string>(const std::string& include)> default_pa;  // before the install
    std::optional<std::string> after_uninstall;                                        // nullopt: no default.pa
    bool files_present = false;  // our file and the drop-in, as an earlier install left them
    // This is passed to `UserHome`. When it is false, the checks on the block and on the login are
    // skipped.
    bool system_default_pa = true;
    bool installed_before = false;  // the window reads it as installed already
  };
  // The guarded block's inner lines, from the include line.
  const auto guarded = [](const std::string& include) { return guarded_include(include.substr(9)); };
  const Case cases[] = {
      {"the unguarded block of an earlier install",
       [&](const std::string& include) { return own + begin + "\n" + include + "\n" + end + "\n"; }, own, true, true,
       true},
      {"a block saved with CRLF line ends",
       [&](const std::string& include) { return crlf(own + begin + "\n" + guarded(include) + end + "\n"); }, crlf(own),
       true, true, true},
      {"CRLF lines after a block that followed a line without a break",
       [&](const std::string& include) {
         // The expected text after the uninstall is `own` without its last character, in CRLF.
         return crlf(own.substr(0, own.size() - 1) + "\n" + joined + "\n" + guarded(include) + end + "\n");
       },
       crlf(own.substr(0, own.size() - 1)), true, true, true},
      {"a block without its include",
       [&](const std::string& include) { return own + begin + "\n#" + include + "\n" + end + "\n"; }, own, true},
      {"an include of the file in the old home",
       [&](const std::string&) {
         // The include names a file under another home, so the install must replace it with one
         // for this home.
         return own + begin + "\n.include /home/moved-away/.config/pulse/plimo-microphone.pa\n" + end + "\n";
       },
       own, true},
      {"the included file and the drop-in missing",
       [&](const std::string& include) { return own + begin + "\n" + include + "\n" + end + "\n"; }, own},
      {"a first line with no last line",
       [&](const std::string&) { return own + begin + "\n# the user's own after it\n"; },
       own + begin + "\n# the user's own after it\n"},
      {"lines added after a block that followed a line without a break",
       [&](const std::string& include) {
         return "# my own settings\n" + joined + "\n" + include + "\n" + end + "\n" +
                "load-module module-null-sink sink_name=own_sink\n";
       },
       own},
      {"no default.pa of the user's", [](const std::string&) { return std::nullopt; }, std::nullopt},
      {"no default.pa of the user's nor the system's", [](const std::string&) { return std::nullopt; }, std::nullopt,
       false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UserHome home(".config", c.system_default_pa);
    const fs::path default_pa = home.config() / "pulse/default.pa";
    const fs::path pulse_file = home.config() / "pulse/plimo-microphone.pa";
    // When `default_pa` returns nullopt, no default.pa of the user's is written at all.
    if (const auto text = c.default_pa(".include " + pulse_file.string())) write_file(default_pa, *text);
    if (c.files_present) {
      // Copying the bundle's files reproduces what an earlier install left behind.
      write_file(pulse_file, read_file(bundle() + "/plimo-microphone.pa"));
      write_file(home.config() / "pipewire/pipewire-pulse.conf.d/00-00-plimo-microphone.conf",
                 read_file(bundle() + "/plimo-microphone.conf"));
    }
    // Only the cases marked `installed_before` must already read as installed before the install
    // runs.
    EXPECT_EQ(home.installed(), c.installed_before);

    const auto install = window_install();
    ASSERT_TRUE(install.succeeded) << install.output;
    EXPECT_TRUE(home.installed());
    if (c.system_default_pa) {  // one block, which includes our file only when it exists
      EXPECT_EQ(count_lines(read_file(default_pa), end), 1);
      // No end line followed by "\r" means the rewritten block uses LF even where the rest of the
      // file is CRLF.
      EXPECT_EQ(read_file(default_pa).find(end + "\r"), std::string::npos);
      EXPECT_NE(read_file(default_pa).find(guarded_include(pulse_file) + end + "\n"), std::string::npos);
    }
    const std::string files = tree(home.path());
    ASSERT_TRUE(window_install().succeeded);
    // An unchanged tree after a second install shows the first install left nothing to repair.
    EXPECT_EQ(tree(home.path()), files);  // nothing left to repair
    if (c.system_default_pa) {
      // The cases with no default.pa of the user's expect the system's sink instead of the user's.
      const LoginServer login(default_pa);
      EXPECT_EQ(login.plimo_devices(), std::make_pair(1, 1));
      EXPECT_EQ(login.has_sink("own_sink"), c.after_uninstall.has_value());
      EXPECT_EQ(login.has_sink("system_sink"), !c.after_uninstall.has_value());
    }

    ASSERT_TRUE(window_uninstall().succeeded);
    EXPECT_FALSE(home.installed());
    // nullopt means the uninstall must remove the default.pa that the install made.
    if (c.after_uninstall)
      EXPECT_EQ(read_file(default_pa), *c.after_uninstall);
    else
      EXPECT_FALSE(fs::exists(default_pa));
  }
}

// Three runs with two different runtime folders and none at all, racing for four rounds, must
// still end with one device and one block. That is only possible if the lock they share does not
// depend on the runtime folder.
TEST_F(DriverSteps, RunsWithAnyRuntimeFolderWaitForEachOther) {
  UserHome home;
  write_file(home.config() / "pulse/default.pa", "# my own settings\n");
  testing::Scratch runtime_a, runtime_b;
  // The window from the desktop, a script from su and one from cron: three runtime
  // folders, or none, for one home.
  const auto install_with = [](std::vector<std::string> env) {
    // The pair "-u", "XDG_RUNTIME_DIR" is how the third run is given no runtime folder.
    return [env] { return steps_in_env(env, {"install", bundle()}); };
  };
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const auto runs = at_once({install_with({"XDG_RUNTIME_DIR=" + runtime_a.path().string()}),
                               install_with({"XDG_RUNTIME_DIR=" + runtime_b.path().string()}),
                               install_with({"-u", "XDG_RUNTIME_DIR"})});
    EXPECT_TRUE(runs.succeeded) << runs.output;
    EXPECT_EQ(plimo_entries(), std::make_pair(1, 1));
    EXPECT_EQ(count_lines(read_file(home.config() / "pulse/default.pa"), installer::kPulseBlockEnd), 1);
    EXPECT_TRUE(home.installed());
    ASSERT_TRUE(window_uninstall().succeeded);
  }
  // The lock is the home folder itself: no file anywhere.
  EXPECT_TRUE(fs::is_empty(runtime_a.path()));
  EXPECT_TRUE(fs::is_empty(runtime_b.path()));
}

// The flock placed first on PATH refuses when its last argument is a descriptor number opened on a
// directory, exits 65, and otherwise hands over to the real flock. The steps must then lock
// through a file in the runtime folder and still keep the three runs from doubling anything.
TEST_F(DriverSteps, WhereTheHomeFolderTakesNoLockALockFileServes) {
  UserHome home;
  write_file(home.config() / "pulse/default.pa", "# my own settings\n");
  testing::Scratch runtime, bin;
  // The runtime folder is set so the lock file has a known place to check at the end.
  ScopedEnv runtime_variable("XDG_RUNTIME_DIR", runtime.path().string());
  // As on NFS, where a lock needs a file open for writing.
  write_file(bin.path() / "flock", R"sh(#!/bin/bash
if [ -d "/proc/self/fd/${*: -1}" ]; then echo "flock: ${*: -1}: Bad file descriptor" >&2; exit 65; fi
exec /usr/bin/flock "$@"
)sh");
  fs::permissions(bin.path() / "flock", fs::perms::owner_all);
  // Prepending the bin folder makes this flock the one found before the system's.
  ScopedEnv path("PATH", bin.path().string() + ":" + std::getenv("PATH"));
  const auto install = [] { return steps_in_env({}, {"install", bundle()}); };
  const auto runs = at_once({install, install, install});
  EXPECT_TRUE(runs.succeeded) << runs.output;
  EXPECT_EQ(plimo_entries(), std::make_pair(1, 1));
  EXPECT_EQ(count_lines(read_file(home.config() / "pulse/default.pa"), installer::kPulseBlockEnd), 1);
  EXPECT_TRUE(home.installed());
  // The lock file must exist in the runtime folder after the runs.
  EXPECT_TRUE(fs::exists(runtime.path() / "plimo-microphone.lock"));
  const auto uninstall = window_uninstall();
  EXPECT_TRUE(uninstall.succeeded) << uninstall.output;
}

// A trailing or doubled slash in HOME or XDG_CONFIG_HOME must still lead the install to the same
// configuration folder and to an include written with the plain path.
TEST_F(DriverSteps, ASlashMoreInThePathsNamesTheSameConfiguration) {
  struct Case {
    std::string name;
    // nullopt unsets the variable through `ScopedEnv`.
    std::function<std::optional<std::string>(const fs::path&home)> home, config;  // nullopt: unset
  };
  const auto as_is = [](const fs::path& home) { return home.string(); };
  const Case cases[] = {
      {"XDG_CONFIG_HOME ends in a slash", as_is, [](const fs::path& h) { return h.string() + "/.config/"; }},
      {"XDG_CONFIG_HOME with doubled slashes", as_is, [](const fs::path& h) { return h.string() + "//.config//"; }},
      {"HOME ends in a slash", [](const fs::path& h) { return h.string() + "/"; },
       [](const fs::path&) { return std::nullopt; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UserHome home;
    // Both variables are restored when the loop body ends, so the cases do not leak into one
    // another.
    ScopedEnv home_variable("HOME", c.home(home.path()));
    ScopedEnv config_variable("XDG_CONFIG_HOME", c.config(home.path()));
    const fs::path config = home.path() / ".config";
    write_file(config / "pulse/default.pa", "# my own settings\n");

    ASSERT_TRUE(window_install().succeeded);
    EXPECT_TRUE(home.installed());
    // The include is searched for with the plain path, so one written with a trailing or doubled
    // slash would not match.
    EXPECT_NE(read_file(config / "pulse/default.pa").find(guarded_include(config / "pulse/plimo-microphone.pa")),
              std::string::npos);
    ASSERT_TRUE(window_uninstall().succeeded);
    EXPECT_FALSE(home.installed());
    // The uninstall must find and remove the block whatever form of the path was set.
    EXPECT_EQ(read_file(config / "pulse/default.pa"), "# my own settings\n");
  }
}

}  // namespace
}  // namespace plimo
