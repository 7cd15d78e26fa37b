#pragma once
// What the driver tests share: a private sound server that starts with no device
// (as a fresh desktop without "Plimo Microphone"), running the driver scripts, and
// reading back what the server and the user's configuration hold.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "audio/device_streams.hpp"
#include "common/error.hpp"
#include "installer/installer.hpp"
#include "installer/user_install.hpp"
#include "os/process.hpp"
#include "support/scratch.hpp"
#include "support/sound_server.hpp"

namespace plimo::driver_testing {

namespace fs = std::filesystem;

inline ::testing::Environment* const bare_server =
    ::testing::AddGlobalTestEnvironment(new testing::SoundServerEnvironment(/*test_devices=*/false));

struct ScriptRun {
  bool succeeded = false;
  std::string output;  // standard output, then standard error
  std::string error;   // standard error alone
};

inline ScriptRun run_program(const std::string& program, const std::vector<std::string>& arguments) {
  auto ended = os::run_to_end(program, arguments);
  if (!ended) return {false, ended.error().display(), ended.error().display()};
  return {ended->succeeded(), ended->standard_output + ended->standard_error, ended->standard_error};
}

// What the window's installer answered, as a run.
inline ScriptRun from_status(const Status& status) {
  const std::string error = status ? "" : status.error().display();
  return {bool(status), error, error};
}

inline std::string script(const std::string& name) { return std::string(PLIMO_SCRIPTS_DIR) + "/" + name; }

inline ScriptRun run_script(const std::string& name, std::vector<std::string> arguments = {}) {
  arguments.insert(arguments.begin(), script(name));
  return run_program("bash", arguments);
}

// The steps as a script, after the settings `env` takes ("NAME=VALUE", "-u NAME").
inline ScriptRun steps_in_env(std::vector<std::string> env, const std::vector<std::string>& arguments) {
  env.push_back("bash");
  env.push_back(script("driver-steps.sh"));
  env.insert(env.end(), arguments.begin(), arguments.end());
  return run_program("env", env);
}

// Starts every run at the same time and waits for all: succeeded when each did,
// with what each printed.
inline ScriptRun at_once(const std::vector<std::function<ScriptRun()>>& runs) {
  std::vector<std::future<ScriptRun>> started;
  for (const auto& run : runs) started.push_back(std::async(std::launch::async, run));
  ScriptRun all{true, "", ""};
  for (auto& each : started) {
    const ScriptRun one = each.get();
    all.succeeded = all.succeeded && one.succeeded;
    all.output += one.output;
    all.error += one.error;
  }
  return all;
}

// The last line of what a failed run printed: the reason it gives.
inline std::string last_line(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  const auto at = text.rfind('\n');
  return at == std::string::npos ? text : text.substr(at + 1);
}

inline fs::path config_home() { return std::getenv("XDG_CONFIG_HOME"); }

// The lines inside the block that install writes: our file, included when it exists.
inline std::string guarded_include(const fs::path& pulse_file) {
  const std::string file = pulse_file.string();
  return ".ifexists " + file + "\n.include " + file + "\n.endif\n";
}

// Every file below the user's configuration folder with its content.
inline std::map<std::string, std::string> persisted() {
  std::map<std::string, std::string> files;
  if (!fs::exists(config_home())) return files;
  for (const auto& entry : fs::recursive_directory_iterator(config_home())) {
    if (entry.is_regular_file()) files[entry.path().string()] = testing::read_file(entry.path());
  }
  return files;
}

// Everything below `root` as it stands: kind, mode, owner, and a file's content or
// a link's target, one entry a line.
inline std::string tree(const fs::path& root) {
  std::ostringstream out;
  std::error_code error;
  if (!fs::exists(fs::symlink_status(root, error))) return "(none)";
  std::vector<fs::path> paths{root};
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error))
    paths.push_back(it->path());
  std::sort(paths.begin(), paths.end());
  for (const auto& path : paths) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    out << path.lexically_relative(root.parent_path()).string() << " " << std::oct << (info.st_mode & 07777) << std::dec
        << " " << info.st_uid << " ";
    if (S_ISLNK(info.st_mode))
      out << "-> " << fs::read_symlink(path, error).string();
    else if (S_ISREG(info.st_mode))
      out << "= " << testing::read_file(path);
    else if (S_ISDIR(info.st_mode))
      out << "/";
    out << "\n";
  }
  return out.str();
}

// How often "Plimo Microphone" is listed as an input and as an output.
inline std::pair<int, int> plimo_entries() {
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

inline std::string defaults() {
  auto info = testing::sound_server().pactl("info");
  std::string out;
  std::istringstream lines(info.value_or(""));
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("Default Sink:") || line.starts_with("Default Source:")) out += line + "\n";
  }
  return out;
}

inline std::string modules() { return testing::sound_server().pactl("list short modules").value_or("?"); }

// A `pactl` first on PATH that passes everything to the real one, except that its
// n-th `info` may first run a shell command of the test's ("before N"), then fail
// ("fail") or report other defaults ("null": none at all, "moved": the output moved
// elsewhere), and `set-default-*` may be refused.
class StandInPactl {
 public:
  StandInPactl() : path_("PATH", (dir_.path() / "bin").string() + ":" + std::getenv("PATH")) {
    testing::write_file(dir_.path() / "bin/pactl", R"sh(#!/bin/bash
control="$(dirname "$0")/.."
if [ "$1" = info ]; then
  n=$(( $(cat "$control/infos" 2>/dev/null || echo 0) + 1 ))
  echo "$n" >"$control/infos"
  [ ! -f "$control/before$n" ] || bash "$control/before$n"
  case "$(cat "$control/info$n" 2>/dev/null)" in
    fail) echo "Connection failure: Connection refused" >&2; exit 1 ;;
    null) /usr/bin/pactl info | sed 's/^\(Default S[a-z]*\): .*/\1: (null)/'; exit ;;
    moved) /usr/bin/pactl info | sed 's/^Default Sink: .*/Default Sink: plimo_sink/'; exit ;;
  esac
fi
case "$1" in set-default-*) [ -f "$control/refuse" ] && { echo "Failure: No such entity" >&2; exit 1; } ;; esac
exec /usr/bin/pactl "$@"
)sh");
    fs::permissions(dir_.path() / "bin/pactl", fs::perms::owner_all);
  }
  void info(int n, const std::string& answer) {
    testing::write_file(dir_.path() / ("info" + std::to_string(n)), answer);
  }
  void before_info(int n, const std::string& command) {
    testing::write_file(dir_.path() / ("before" + std::to_string(n)), command);
  }
  void refuse_defaults() { testing::write_file(dir_.path() / "refuse", ""); }

 private:
  testing::Scratch dir_;
  testing::ScopedEnv path_;
};

using testing::ScopedEnv;
using testing::write_file;

// A default.pa of the user's own.
inline const std::string kMine = "# my own settings\nload-module module-null-sink sink_name=own_sink\n";

constexpr unsigned kNobody = 65534;

// A home of its own for one case, with the configuration folder `config_name`
// inside it, and the system's default.pa (what a created default.pa includes) a
// file of the test's, or none. The users' runtime folders are a folder of the
// test's, at first without any.
class UserHome {
 public:
  explicit UserHome(const std::string& config_name = ".config", bool system_default_pa = true)
      : home_variable_("HOME", home_.path().string()),
        config_variable_("XDG_CONFIG_HOME", (home_.path() / config_name).string()),
        system_variable_("PLIMO_SYSTEM_DEFAULT_PA", (system_.path() / "default.pa").string()),
        runtime_variable_("PLIMO_RUNTIME_ROOT", runtime_root_.path().string()) {
    for (const auto& folder : {home_.path(), system_.path()}) {
      fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    }
    if (system_default_pa) write_file(system_default_pa_path(), "load-module module-null-sink sink_name=system_sink\n");
  }
  ~UserHome() {
    // Give every mode back, so that the scratch folder can go.
    std::error_code ignored;
    for (fs::recursive_directory_iterator it(home_.path(), ignored), end; !ignored && it != end; it.increment(ignored))
      if (it->is_directory(ignored)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }

  const fs::path& path() const { return home_.path(); }
  fs::path config() const { return config_home(); }
  fs::path system_default_pa_path() const { return system_.path() / "default.pa"; }
  // Where the steps look for the runtime folder of the user with `uid`.
  fs::path runtime_folder(unsigned uid) const { return runtime_root_.path() / std::to_string(uid); }
  // What the window reads, with this case's system default.pa.
  bool installed() const { return installer::user_installed(system_default_pa_path()); }
  // Hands everything in the home to the unprivileged user the steps run as.
  void hand_over() const {
    if (::geteuid() != 0) return;
    ::lchown(home_.path().c_str(), kNobody, kNobody);
    for (const auto& entry : fs::recursive_directory_iterator(home_.path()))
      ::lchown(entry.path().c_str(), kNobody, kNobody);
  }

 private:
  testing::Scratch home_, system_, runtime_root_;
  ScopedEnv home_variable_, config_variable_, system_variable_, runtime_variable_;
};

// The names of the server's sinks and sources, sorted: module numbers change when
// an undo loads a module again, the devices do not.
inline std::string devices_listed() {
  std::vector<std::string> names;
  for (const char* kind : {"sinks", "sources"}) {
    std::istringstream lines(testing::sound_server().pactl(std::string("list short ") + kind).value_or("?"));
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      std::string number, name;
      fields >> number >> name;
      names.push_back(std::string(kind) + " " + name);
    }
  }
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& name : names) out += name + "\n";
  return out;
}

// The server's side of where a run may end: the devices and the default input and output.
inline std::string server_state() { return devices_listed() + defaults(); }

// Where a run may end: every file, mode and link of the home, and the server's side.
inline std::string state(const UserHome& home) { return tree(home.path()) + server_state(); }

class DriverSteps : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A bundle outside the source tree, readable by everyone; a server everyone may use.
    project_ = new testing::Scratch;
    ASSERT_TRUE(run_script("build-driver.sh", {*project_ / "target/driver"}).succeeded);
    const auto open_to_all = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(project_->path(), open_to_all);
    const fs::path server = testing::sound_server().dir();
    fs::permissions(server, open_to_all);
    fs::permissions(server / "runtime", open_to_all);
    fs::permissions(server / "cookie", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    // The steps as everyone can read them: the checkout may lie in a folder that
    // only its owner enters.
    fs::copy_file(script("driver-steps.sh"), *project_ / "driver-steps.sh");
    fs::permissions(*project_ / "driver-steps.sh",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  }
  static void TearDownTestSuite() {
    delete project_;
    project_ = nullptr;
  }
  void TearDown() override {
    run_script("driver-steps.sh", {"uninstall"});
    EXPECT_EQ(plimo_entries(), std::make_pair(0, 0));
  }

  static std::string bundle() { return *project_ / "target/driver/PlimoMic.driver"; }
  // The steps' arguments for an install of the bundle, or an uninstall.
  static std::vector<std::string> install_or_uninstall(bool installing) {
    return installing ? std::vector<std::string>{"install", bundle()} : std::vector<std::string>{"uninstall"};
  }
  static installer::BundleSearch search() { return {std::nullopt, project_->path().string(), std::nullopt}; }
  static ScriptRun window_install() { return from_status(installer::install_bundle(search())); }
  static ScriptRun window_uninstall() { return from_status(installer::uninstall_driver_natively()); }
  // The steps as a user whom file modes bind: root's runs go through setpriv as
  // nobody, from the readable copy and a folder nobody may enter.
  static ScriptRun steps_as_user(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), *project_ / "driver-steps.sh");
    if (::geteuid() != 0) return run_program("bash", arguments);
    arguments.insert(arguments.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", "env", "-C",
                                         project_->path().string(), "bash"});
    return run_program("setpriv", arguments);
  }

  inline static testing::Scratch* project_ = nullptr;
};

inline int count_lines(const std::string& text, const std::string& line) {
  int count = 0;
  std::istringstream lines(text);
  for (std::string each; std::getline(lines, each);) count += each == line;
  return count;
}

// A sound server started as the next login would start it, for asking what devices
// that login makes.
class LoginServer {
 public:
  enum class Login {
    kPulseAudio,  // PulseAudio, from the default.pa it picks in the home folder
    kPipeWire,    // PipeWire's PulseAudio layer, with the drop-ins of the home folder
  };
  // PulseAudio started from `default_pa`.
  explicit LoginServer(const fs::path& default_pa) {
    started(run_script("sound-server.sh", {"start", dir_.path().string(), "--from", default_pa.string()}));
  }
  LoginServer(Login kind, const fs::path& home) : pipewire_(kind == Login::kPipeWire) {
    const std::string dir = dir_.path().string();
    started(pipewire_ ? run_program("bash", {support("pipewire-login.sh"), "start", dir, home.string()})
                      : run_script("sound-server.sh", {"start", dir, "--login", home.string()}));
  }
  ~LoginServer() {
    if (pipewire_)
      run_program("bash", {support("pipewire-login.sh"), "stop", dir_.path().string()});
    else
      run_script("sound-server.sh", {"stop", dir_.path().string()});
  }

  // How often "Plimo Microphone" is a sink and a source there, and whether `sink` is there.
  std::pair<int, int> plimo_devices() const { return {described("sinks"), described("sources")}; }
  bool has_sink(const std::string& sink) const {
    return list("sinks").find("\tName: " + sink + "\n") != std::string::npos;
  }

 private:
  static std::string support(const std::string& name) { return std::string(PLIMO_TEST_SUPPORT_DIR) + "/" + name; }
  void started(const ScriptRun& start) {
    EXPECT_TRUE(start.succeeded) << start.output;
    if (!start.succeeded) return;
    server_ = pipewire_ ? last_line(start.output) : "unix:" + (dir_.path() / "runtime/native").string();
  }

  std::string list(const std::string& kind) const {
    if (server_.empty()) return "";
    return run_program("pactl", {"-s", server_, "list", kind}).output;
  }
  int described(const std::string& kind) const { return count_lines(list(kind), "\tDescription: Plimo Microphone"); }

  testing::Scratch dir_;
  bool pipewire_ = false;
  std::string server_;  // empty: it did not start
};

// The commands the steps call besides those through which they change something.
inline const std::vector<std::string> kReadingCommands{"cat",  "stat", "tr", "wc",    "grep",     "awk",    "sed",
                                                       "sort", "cmp",  "id", "flock", "readlink", "timeout"};

// Stand-ins first on PATH for the commands through which the steps change something
// (mv, ln, cp, rm, rmdir, mkdir, chmod, pactl). While a run is under way each call
// is counted and logged, and at the chosen call the stand-in signals the run (or
// refuses) before the real command runs. A run starts in a session of its own, so
// that a signal to its process group reaches the commands it started too, as
// Ctrl-C or the end of a login session would.
class CountedCommands {
 public:
  enum class At {
    kTerm,       // TERM to the steps while the command runs
    kTermTwice,  // the same, and TERM again at every later call (the undo's)
    kTermGroup,  // TERM to the steps' process group: the command dies with them
    kKill,       // SIGKILL to the steps while the command runs
    kRefuse,     // the command fails ("Input/output error") without running, with its own
                 // code for trouble (grep and cmp answer 1 for "no", so they fail with 2)
    kQuietly,    // the same without a word
    kRun,        // the shell command given to `run` runs first (the user at work); when it
                 // fails, the command fails as kRefuse
    kRunEvery,   // the same at every call, with the call's number as $1
  };

  // `also`: commands counted besides those that change something (cat, stat, ...).
  explicit CountedCommands(const std::vector<std::string>& also = {})
      : path_("PATH", (dir_.path() / "bin").string() + ":" + std::getenv("PATH")) {
    write_file(dir_.path() / "stand-in", R"sh(#!/bin/bash
# Its own commands, and the user's in `action`, are never the stand-ins.
original_path="$PATH"
PATH=/usr/bin:/bin:/usr/sbin:/sbin
control="$(dirname "$(dirname "$0")")"
me="${0##*/}"
case "$me" in
  grep | cmp | awk | sort) trouble=2 ;;
  sed) trouble=4 ;;
  timeout) trouble=125 ;;
  *) trouble=1 ;;
esac
if [ -f "$control/armed" ]; then
  exec 8>>"$control/count.lock"
  flock 8
  n=$(($(cat "$control/count") + 1))
  echo "$n" >"$control/count"
  exec 8>&-
  args="$*"
  echo "$me ${args//$'\n'/ }" >>"$control/calls"  # one line a call
  pid="$(cat "$control/pid")"
  if [ "$n" -eq "$(cat "$control/at")" ]; then
    touch "$control/reached"
    case "$(cat "$control/what")" in
      term | twice) kill -TERM "$pid" ;;
      group) kill -TERM -- "-$pid" ;;
      kill) kill -KILL "$pid" ;;
      refuse) echo "$me: Input/output error" >&2; exit "$trouble" ;;
      quietly) exit "$trouble" ;;
      run) bash "$control/action" "$n" || { echo "$me: Input/output error" >&2; exit "$trouble"; } ;;
    esac
  elif [ "$(cat "$control/what")" = twice ] && [ -f "$control/reached" ]; then
    kill -TERM "$pid" 2>/dev/null
  fi
  if [ "$(cat "$control/what")" = every ]; then
    bash "$control/action" "$n" || { echo "$me: Input/output error" >&2; exit "$trouble"; }
  fi
fi
PATH="$original_path"
for dir in /usr/bin /bin /usr/sbin /sbin; do [ -x "$dir/$me" ] && exec "$dir/$me" "$@"; done
exit 127
)sh");
    fs::permissions(dir_.path() / "stand-in", fs::perms::owner_all);
    fs::create_directory(dir_.path() / "bin");
    std::vector<std::string> commands{"mv", "ln", "cp", "rm", "rmdir", "mkdir", "chmod", "pactl"};
    commands.insert(commands.end(), also.begin(), also.end());
    for (const auto& command : commands) fs::create_symlink("../stand-in", dir_.path() / "bin" / command);
  }

  // Runs the steps with `arguments`; `prelude` is shell text run first in the
  // process that becomes the steps ($$ is their process id); `action` is what
  // kRun runs.
  ScriptRun run(int at, At what, const std::vector<std::string>& arguments, const std::string& prelude = "",
                const std::string& action = "") {
    static const char* const names[] = {"term", "twice", "group", "kill", "refuse", "quietly", "run", "every"};
    write_file(dir_.path() / "action", action);
    for (const char* file : {"calls", "reached"}) fs::remove(dir_.path() / file);
    write_file(dir_.path() / "count", "0");
    write_file(dir_.path() / "at", std::to_string(at));
    write_file(dir_.path() / "what", names[static_cast<int>(what)]);
    write_file(dir_.path() / "armed", "");
    std::vector<std::string> command{"-w",
                                     "bash",
                                     "-c",
                                     "echo $$ >\"$0\"; " + prelude + "\nexec bash \"$@\"",
                                     (dir_.path() / "pid").string(),
                                     script("driver-steps.sh")};
    command.insert(command.end(), arguments.begin(), arguments.end());
    auto ran = run_program("setsid", command);
    fs::remove(dir_.path() / "armed");
    return ran;
  }
  // Whether the last run made the chosen call, and what its calls were.
  bool reached() const { return fs::exists(dir_.path() / "reached"); }
  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    std::istringstream in(testing::read_file(dir_.path() / "calls"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  testing::Scratch dir_;
  testing::ScopedEnv path_;
};

}  // namespace plimo::driver_testing
