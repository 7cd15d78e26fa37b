#include "installer/user_install.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <istream>
#include <string>
#include <vector>

#include "common/utf8.hpp"
#include "installer/installer.hpp"
#include "os/home_folder.hpp"
#include "os/process.hpp"

namespace plimo::installer {
namespace {

namespace fs = std::filesystem;

bool is_file(const fs::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The last line of standard error that holds anything, without its blanks: earlier
// lines are warnings, the last one says why the steps stopped.
std::string last_line(const std::string& text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  std::size_t end = text.size();
  while (end > 0 && blank(text[end - 1])) --end;
  std::size_t begin = text.rfind('\n', end == 0 ? 0 : end - 1);
  begin = begin == std::string::npos ? 0 : begin + 1;
  while (begin < end && blank(text[begin])) ++begin;
  return text.substr(begin, end - begin);
}

// Whether a block of ours in default.pa's lines includes `file`: it holds
// ".include FILE", and a guard around it (".ifexists") names the same file. A block
// runs from a first line to the next last line, as the steps read it; a line may
// end in CR (a CRLF file).
bool block_includes(std::istream& default_pa, const std::string& file) {
  const std::string include = ".include " + file, guard = ".ifexists ";
  bool in_block = false, found = false, guarded_elsewhere = false;
  for (std::string line; std::getline(default_pa, line);) {
    if (line.ends_with('\r')) line.pop_back();
    if (line == kPulseBlockBegin || line == kPulseBlockBeginJoined) {
      in_block = true;
      found = guarded_elsewhere = false;
    } else if (in_block && line == kPulseBlockEnd) {
      if (found && !guarded_elsewhere) return true;
      in_block = false;
    } else if (in_block && line == include) {
      found = true;
    } else if (in_block && line.starts_with(guard) && line != guard + file) {
      guarded_elsewhere = true;
    }
  }
  return false;
}

Status run_steps(std::vector<std::string> arguments, std::string_view failure_prefix = {}) {
  // $0 of the script, then its own arguments.
  arguments.insert(arguments.begin(), {"-c", kDriverSteps, "plimo-microphone"});
  auto ended = os::run_to_end("bash", arguments);
  if (!ended) return std::unexpected(ended.error());
  if (ended->succeeded()) return {};
  std::string why = last_line(utf8::to_lossy(ended->standard_error));
  if (why.empty()) {
    why = ended->exited ? "The driver steps stopped with exit code " + std::to_string(ended->exit_code)
                        : std::string("The driver steps were killed");
  }
  return fail(std::string(failure_prefix) + why);
}

}  // namespace

std::optional<fs::path> config_home() {
  std::string folder;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
    folder = xdg;
  } else {
    auto home = os::home_folder();
    if (!home) return std::nullopt;
    folder = home->string() + "/.config";
  }
  // The spelling the steps write into default.pa: no doubled or trailing slashes.
  std::string single;
  for (char c : folder) {
    if (c != '/' || !single.ends_with('/')) single += c;
  }
  if (single.size() > 1 && single.ends_with('/')) single.pop_back();
  return fs::path(single);
}

Status user_install(const std::string& bundle) { return run_steps({"install", bundle}); }

Status user_uninstall() { return run_steps({"uninstall"}, kUninstallFailurePrefix); }

bool user_installed(const fs::path& system_default_pa) {
  const auto config = config_home();
  if (!config) return false;
  if (!is_file(*config / "pipewire/pipewire-pulse.conf.d" / kPipeWireDropIn)) return false;
  const fs::path pulse_file = *config / "pulse/plimo-microphone.pa";
  // PulseAudio reads ~/.pulse/default.pa when there is one, else
  // ~/.config/pulse/default.pa: under the home folder, whatever XDG_CONFIG_HOME says.
  const auto home = os::home_folder();
  if (!home) return false;
  fs::path default_pa = *home / ".config/pulse/default.pa";
  if (exists((*home / ".pulse/default.pa").string())) {
    default_pa = *home / ".pulse/default.pa";
    if (!is_file(default_pa)) return false;
  }
  if (!is_file(default_pa)) return !is_file(system_default_pa);
  std::ifstream in(default_pa, std::ios::binary);
  return block_includes(in, pulse_file.string()) && is_file(pulse_file);
}

}  // namespace plimo::installer
