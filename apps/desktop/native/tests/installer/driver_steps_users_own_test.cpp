// The virtual microphone's steps among the user's own files and set-ups: nothing of
// theirs is removed or lost (a default.pa kept behind a link), "installed" follows
// the files PulseAudio and PipeWire really read (their ~/.pulse/default.pa, a
// configuration folder elsewhere, their PipeWire drop-ins), the lock is the user's
// alone, and a failure says what happened. What the user does during a run:
// driver_steps_moments_test.cpp.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "driver_steps_support.hpp"
#include "installer/installer.hpp"
#include "installer/user_install.hpp"
#include "support/eventually.hpp"

namespace plimo {
namespace {

using namespace driver_testing;
using installer::shell_quote;
using testing::read_file;

// default.pa's text without our block: what precedes its first line.
std::string before_block(const std::string& text) { return text.substr(0, text.find(installer::kPulseBlockBegin)); }

// A command run in a session of its own in the background, ended with its session.
class Background {
 public:
  explicit Background(const std::string& command) {
    const auto started = run_program("bash", {"-c", "setsid " + command + " >/dev/null 2>&1 & echo $!"});
    session_ = std::stoi(started.output);
  }
  ~Background() { ::kill(-session_, SIGKILL); }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

 private:
  pid_t session_ = 0;
};

// Whether a lock is held on `path` now (a non-blocking try fails).
bool lock_held(const fs::path& path) { return !run_program("flock", {"-n", path.string(), "true"}).succeeded; }

// Polls `ready` every 100 ms, at most 30 s (a bound for a broken build, not a timing).
bool eventually(const std::function<bool()>& ready) {
  return testing::eventually(ready, std::chrono::seconds(30), std::chrono::milliseconds(100));
}

TEST_F(DriverSteps, ADefaultPaBehindALinkStaysALink) {
  struct Case {
    std::string name;
    bool made_by_install;  // install created it; the user then moved it to their dotfiles
  };
  for (const Case& c : {Case{"made by install", true}, Case{"the user's own", false}}) {
    SCOPED_TRACE(c.name);
    UserHome home;
    const fs::path default_pa = home.config() / "pulse/default.pa", dotfile = home.path() / "dotfiles/default.pa";
    const fs::path link = "../../dotfiles/default.pa";
    std::string own = kMine;
    if (c.made_by_install) {
      ASSERT_TRUE(window_install().succeeded);
      own = before_block(read_file(default_pa));
      write_file(dotfile, read_file(default_pa));
      fs::remove(default_pa);
    } else {
      write_file(dotfile, own);
    }
    fs::create_directories(default_pa.parent_path());
    fs::create_symlink(link, default_pa);

    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      if (round > 0 || !c.made_by_install) {
        ASSERT_TRUE(window_install().succeeded);
      }
      EXPECT_EQ(fs::read_symlink(default_pa), link);
      EXPECT_TRUE(home.installed());
      EXPECT_EQ(before_block(read_file(dotfile)), own);
      {
        const LoginServer login(LoginServer::Login::kPulseAudio, home.path());
        EXPECT_EQ(login.plimo_devices(), std::make_pair(1, 1));
        EXPECT_EQ(login.has_sink("own_sink"), !c.made_by_install);
        EXPECT_EQ(login.has_sink("system_sink"), c.made_by_install);
      }
      ASSERT_TRUE(window_uninstall().succeeded);
      EXPECT_EQ(fs::read_symlink(default_pa), link);
      EXPECT_FALSE(home.installed());
      EXPECT_EQ(read_file(dotfile), own);
    }
  }
}

TEST_F(DriverSteps, TheDefaultPaInTheHomeFolderIsTheOneWrittenWhenPulseAudioReadsIt) {
  UserHome home;
  const fs::path in_config = home.config() / "pulse/default.pa", in_home = home.path() / ".pulse/default.pa";
  const std::string older = "# an older copy\nload-module module-null-sink sink_name=older_sink\n";
  write_file(in_config, older);
  // An install made before the user's ~/.pulse/default.pa was there wrote its block
  // into the other one, which PulseAudio no longer reads.
  ASSERT_TRUE(window_install().succeeded);
  write_file(in_home, kMine);
  EXPECT_FALSE(home.installed());

  const auto install = window_install();
  ASSERT_TRUE(install.succeeded) << install.output;
  EXPECT_TRUE(home.installed());
  EXPECT_EQ(read_file(in_home), kMine + installer::kPulseBlockBegin + "\n" +
                                    guarded_include(home.config() / "pulse/plimo-microphone.pa") +
                                    installer::kPulseBlockEnd + "\n");
  {
    const LoginServer login(LoginServer::Login::kPulseAudio, home.path());
    EXPECT_EQ(login.plimo_devices(), std::make_pair(1, 1));
    EXPECT_TRUE(login.has_sink("own_sink"));
    EXPECT_FALSE(login.has_sink("older_sink"));
  }

  const auto uninstall = window_uninstall();
  ASSERT_TRUE(uninstall.succeeded) << uninstall.output;
  EXPECT_FALSE(home.installed());
  EXPECT_EQ(read_file(in_home), kMine);
  EXPECT_EQ(read_file(in_config), older);
}

TEST_F(DriverSteps, PipeWireMakesTheDeviceWhateverTheUsersDropInsAre) {
  // The order in which PipeWire runs the drop-ins follows the login's language.
  testing::Scratch locales;
  const auto made = run_program("localedef", {"-i", "en_US", "-f", "UTF-8", locales / "en_US.UTF-8"});
  ASSERT_TRUE(fs::exists(locales / "en_US.UTF-8")) << made.output;
  const std::string users_sink = R"(pulse.cmd = [ { cmd = "load-module" args = "module-null-sink sink_name=mine" } ])";
  for (const char* language : {"C", "en_US.UTF-8"}) {
    // Before the name earlier installs gave ours, and after it.
    for (const char* theirs : {"00-my-sink.conf", "10-my-sink.conf", "a-my-sink.conf", "zz-my-sink.conf"}) {
      SCOPED_TRACE(std::string(language) + ", " + theirs);
      UserHome home;
      const fs::path dropins = home.config() / "pipewire/pipewire-pulse.conf.d";
      write_file(dropins / theirs, users_sink);
      // What an earlier install left: replaced, not doubled.
      write_file(dropins / installer::kEarlierPipeWireDropIn, read_file(bundle() + "/plimo-microphone.conf"));

      const auto install = window_install();
      ASSERT_TRUE(install.succeeded) << install.output;
      EXPECT_TRUE(home.installed());
      std::vector<std::string> names;
      for (const auto& entry : fs::directory_iterator(dropins)) names.push_back(entry.path().filename());
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, (std::vector<std::string>{installer::kPipeWireDropIn, theirs}));
      {
        ScopedEnv lang("LANG", language), locpath("LOCPATH", locales.path().string()), all("LC_ALL", std::nullopt);
        const LoginServer login(LoginServer::Login::kPipeWire, home.path());
        EXPECT_EQ(login.plimo_devices(), std::make_pair(1, 1));
        EXPECT_TRUE(login.has_sink("mine"));
      }

      ASSERT_TRUE(window_uninstall().succeeded);
      EXPECT_FALSE(home.installed());
      EXPECT_EQ(read_file(dropins / theirs), users_sink);
      EXPECT_FALSE(fs::exists(dropins / installer::kPipeWireDropIn));
      EXPECT_FALSE(fs::exists(dropins / installer::kEarlierPipeWireDropIn));
    }
  }
}

TEST_F(DriverSteps, WithTheConfigurationFolderElsewhereTheLoginStillMakesTheDevice) {
  const struct {
    std::string name;
    LoginServer::Login login;
    std::string users_sink;  // what the user's own configuration loads at that login
  } logins[] = {
      {"PulseAudio", LoginServer::Login::kPulseAudio, "own_sink"},
      {"PipeWire", LoginServer::Login::kPipeWire, "mine"},
  };
  for (const auto& c : logins) {
    SCOPED_TRACE(c.name);
    UserHome home("xdg");
    const fs::path in_config = home.path() / ".config/pulse/default.pa", in_xdg = home.config() / "pulse/default.pa";
    const fs::path dropins = home.config() / "pipewire/pipewire-pulse.conf.d";
    write_file(in_config, kMine);
    write_file(dropins / "50-my-sink.conf",
               R"(pulse.cmd = [ { cmd = "load-module" args = "module-null-sink sink_name=mine" } ])");
    // An earlier install put its block into the default.pa under XDG_CONFIG_HOME,
    // which PulseAudio never reads.
    const std::string block = installer::kPulseBlockBegin + std::string("\n") +
                              guarded_include(home.config() / "pulse/plimo-microphone.pa") + installer::kPulseBlockEnd +
                              "\n";
    const std::string users_line = "load-module module-null-sink sink_name=unread_sink\n";
    const std::string earlier = users_line + block;
    write_file(in_xdg, earlier);
    {
      const LoginServer login(c.login, home.path());
      EXPECT_EQ(login.plimo_devices(), std::make_pair(0, 0));
      EXPECT_TRUE(login.has_sink(c.users_sink));
      EXPECT_FALSE(login.has_sink("unread_sink"));
    }
    // Taken after a login: the PipeWire one writes its own configuration into the
    // configuration folder.
    std::string given_back = tree(home.path());
    const std::string earlier_entry = "= " + earlier;
    ASSERT_NE(given_back.find(earlier_entry), std::string::npos) << given_back;
    given_back.replace(given_back.find(earlier_entry), earlier_entry.size(), "= " + users_line);

    const auto install = window_install();
    ASSERT_TRUE(install.succeeded) << install.output;
    EXPECT_TRUE(home.installed());
    EXPECT_EQ(read_file(in_config), kMine + block);
    EXPECT_EQ(read_file(in_xdg), earlier);
    {
      const LoginServer login(c.login, home.path());
      EXPECT_EQ(login.plimo_devices(), std::make_pair(1, 1));
      EXPECT_TRUE(login.has_sink(c.users_sink));
    }

    const auto uninstall = window_uninstall();
    ASSERT_TRUE(uninstall.succeeded) << uninstall.output;
    EXPECT_FALSE(home.installed());
    EXPECT_EQ(read_file(in_config), kMine);
    EXPECT_EQ(read_file(in_xdg), users_line);
    EXPECT_FALSE(fs::exists(dropins / installer::kPipeWireDropIn));
    EXPECT_EQ(tree(home.path()), given_back);
  }
}

TEST_F(DriverSteps, NoOtherUserHoldsOrPlantsTheLock) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a second user: run as root";
  UserHome home;  // readable by everyone, as many homes are
  write_file(home.config() / "pulse/default.pa", kMine);
  const fs::path runtime = home.runtime_folder(0);
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  // The earlier lock file's name in /tmp, made a FIFO by the other user first.
  const fs::path planted = "/tmp/plimo-microphone-0.lock";
  std::error_code ignored;
  fs::remove(planted, ignored);
  const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  ASSERT_TRUE(run_program("bash", {"-c", as_nobody + "mkfifo " + planted.string()}).succeeded);
  {
    const Background holder(as_nobody + "flock " + shell_quote(home.path().string()) + " sleep 600");
    ASSERT_TRUE(eventually([&] { return lock_held(home.path()); }));

    // No wait: the lock is in the user's own runtime folder.
    const auto install = steps_in_env({}, {"install", bundle()});
    EXPECT_TRUE(install.succeeded) << install.output;
    EXPECT_TRUE(home.installed());
    EXPECT_TRUE(fs::is_regular_file(runtime / "plimo-microphone.lock"));
    const auto uninstall = window_uninstall();
    EXPECT_TRUE(uninstall.succeeded) << uninstall.output;
  }
  fs::remove(planted, ignored);

  // A runtime folder that others may enter, or another user's, is not used.
  fs::remove(runtime / "plimo-microphone.lock");
  const struct {
    std::string name;
    fs::perms mode;
    unsigned owner;
  } not_private[] = {
      {"open to others",
       fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
           fs::perms::others_exec,
       0},
      {"another user's", fs::perms::owner_all, kNobody},
  };
  for (const auto& c : not_private) {
    SCOPED_TRACE(c.name);
    fs::permissions(runtime, c.mode);
    ASSERT_EQ(::chown(runtime.c_str(), c.owner, c.owner), 0);
    const auto install = window_install();
    EXPECT_TRUE(install.succeeded) << install.output;
    EXPECT_TRUE(fs::is_empty(runtime));
    EXPECT_TRUE(window_uninstall().succeeded);
  }
}

TEST_F(DriverSteps, ATermWhileWaitingForTheLockEndsTheRunAtOnce) {
  UserHome home;
  write_file(home.config() / "pulse/default.pa", kMine);
  const Background holder("flock " + shell_quote(home.path().string()) + " sleep 600");
  ASSERT_TRUE(eventually([&] { return lock_held(home.path()); }));

  // The run in a session of its own, read to the end of its output as the window does.
  testing::Scratch control;
  const std::string pid_file = control / "pid";
  auto run = std::async(std::launch::async, [&] {
    return run_program("setsid", {"bash", "-c", "echo $$ >\"$0\"; exec bash \"$@\"", pid_file,
                                  script("driver-steps.sh"), "install", bundle()});
  });
  pid_t steps = 0;
  ASSERT_TRUE(eventually([&] {
    const std::string pid = read_file(pid_file);
    if (pid.empty()) return false;
    steps = std::stoi(pid);
    return run_program("pgrep", {"-P", std::to_string(steps), "-x", "flock"}).succeeded;
  }));
  ASSERT_EQ(::kill(steps, SIGTERM), 0);

  // The output ends while the other run still holds the lock, and nothing of the
  // run is left.
  ASSERT_EQ(run.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto ended = run.get();
  EXPECT_FALSE(ended.succeeded);
  EXPECT_EQ(last_line(ended.error), "The driver steps were interrupted");
  EXPECT_FALSE(run_program("pgrep", {"-s", std::to_string(steps)}).succeeded);
  EXPECT_TRUE(lock_held(home.path()));
  EXPECT_FALSE(home.installed());
}

TEST_F(DriverSteps, FailuresSayWhatHappened) {
  {
    SCOPED_TRACE("no HOME and no entry in the password database");
    UserHome home;
    testing::Scratch bin;
    write_file(bin.path() / "getent", "#!/bin/sh\nexit 2\n");
    fs::permissions(bin.path() / "getent", fs::perms::owner_all);
    ScopedEnv path("PATH", bin.path().string() + ":" + std::getenv("PATH"));
    ScopedEnv no_home("HOME", std::nullopt);
    const std::string why =
        "Cannot find the home folder: HOME is not set and the password database has none for "
        "user ID " +
        std::to_string(::getuid());
    EXPECT_EQ(window_install().error, why);
    EXPECT_EQ(window_uninstall().error, installer::kUninstallFailurePrefix + why);
  }
  {
    SCOPED_TRACE("pactl missing while a sound server runs");
    UserHome home;
    ASSERT_TRUE(window_install().succeeded);
    testing::Scratch bin;  // every command of the system but pactl
    for (const auto& entry : fs::directory_iterator("/usr/bin")) {
      if (entry.path().filename() != "pactl") fs::create_symlink(entry.path(), bin.path() / entry.path().filename());
    }
    const auto uninstall = steps_in_env({"PATH=" + bin.path().string()}, {"uninstall"});
    EXPECT_TRUE(uninstall.succeeded) << uninstall.output;
    EXPECT_EQ(last_line(uninstall.error),
              "pactl is not installed (Debian: apt-get install pulseaudio-utils), so nothing was removed from a "
              "running sound server");
    EXPECT_FALSE(home.installed());
    EXPECT_EQ(plimo_entries(), std::make_pair(1, 1));
    ASSERT_TRUE(window_uninstall().succeeded);
  }
  if (::geteuid() != 0) GTEST_SKIP() << "a full disk needs a file system of the test's own: run as root";
  {
    SCOPED_TRACE("a full disk");
    // A small file system of its own (in a mount namespace of its own, so it goes
    // with the run), filled up to 16 KiB: our files fit, default.pa's new text not.
    testing::Scratch disk;
    const std::string fill_then_install = R"sh(
set -e
disk="$1"
mount -t tmpfs -o size=256k tmpfs "$disk"
mkdir -p "$disk/home/.config/pulse"
for i in $(seq 1000); do echo "load-module module-null-sink sink_name=own_sink_$i"; done >"$disk/home/.config/pulse/default.pa"
i=0
while dd if=/dev/zero of="$disk/filler$i" bs=4096 count=1 2>/dev/null; do i=$((i + 1)); done
rm -f "$disk"/filler0 "$disk"/filler1 "$disk"/filler2 "$disk"/filler3
state() { (cd "$disk/home" && find . -printf '%p %s %m\n' | sort && md5sum .config/pulse/default.pa); }
before="$(state)"
status=0
HOME="$disk/home" XDG_CONFIG_HOME="$disk/home/.config" PLIMO_RUNTIME_ROOT="$disk/runtime" \
  bash "$2" install "$3" 2>"$disk/error" || status=$?
echo "exit $status"
[ "$(state)" = "$before" ] && echo "home as before" || { echo "home changed"; state; }
tail -n 1 "$disk/error"
)sh";
    const auto run = run_program("unshare", {"-m", "--propagation", "private", "bash", "-c", fill_then_install, "bash",
                                             disk.path().string(), script("driver-steps.sh"), bundle()});
    if (!run.output.starts_with("exit ")) GTEST_SKIP() << "no file system of our own here: " << run.output;
    EXPECT_EQ(run.output, "exit 1\nhome as before\nCannot write " + disk.path().string() +
                              "/home/.config/pulse/default.pa: No space left on device\n");
    EXPECT_EQ(plimo_entries(), std::make_pair(0, 0));
  }
}

}  // namespace
}  // namespace plimo
