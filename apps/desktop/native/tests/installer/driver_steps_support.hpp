#pragma once
// What the driver tests share: a private sound server that starts with no device
// (as a fresh desktop without "Plimo Microphone"), running the driver scripts, and
// reading back what the server and the user's configuration hold.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "audio/device_streams.hpp"
#include "common/error.hpp"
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
    out << fs::relative(path, root.parent_path()).string() << " " << std::oct << (info.st_mode & 07777) << std::dec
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

}  // namespace plimo::driver_testing
