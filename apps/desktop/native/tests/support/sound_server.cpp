/*
 * Starts a private sound server for this test process by running a shell script against a fresh
 * temporary folder. It then copies each "export NAME=value" line the script prints into this
 * process's environment and points HOME and the XDG folders into that folder. The SoundServer
 * object owns the folder: its destructor asks the script to stop the server and then deletes the
 * folder. pactl calls and the null-sink helpers go through the same shell runner, which captures
 * stderr along with stdout. A gtest environment creates the single process-wide server in SetUp
 * and destroys it in TearDown; sound_server() throws outside that window.
 */
#include "support/sound_server.hpp"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace plimo::testing {

namespace {

// The process-wide server, set by SoundServerEnvironment::SetUp and destroyed by TearDown.
std::unique_ptr<SoundServer> current;

// Runs a shell command; its exit status and combined output.
std::pair<int, std::string> run(const std::string& command) {
  std::string output;
  // Appending 2>&1 merges error text into the captured output, so failure messages carry what the
  // command printed.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {-1, "popen failed"};
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = pclose(pipe);
  // A command killed by a signal reports -1, the same as a failed popen.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  // Wraps the text in single quotes and turns each embedded quote into '\'' (close, escaped quote,
  // reopen), e.g. it's becomes 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

Result<std::unique_ptr<SoundServer>> SoundServer::start(bool test_devices) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/plimo-sound-XXXXXX";
  // mkdtemp overwrites the XXXXXX in place, so pattern holds the real folder path from here on.
  if (mkdtemp(pattern.data()) == nullptr) return fail_os();
  // Owning the folder before the script runs means an early return below still runs the
  // destructor, which stops the server and removes the folder.
  std::unique_ptr<SoundServer> server(new SoundServer(pattern));

  const std::string script = PLIMO_SOUND_SERVER_SCRIPT;
  auto [status, output] =
      run(shell_quoted(script) + " start " + shell_quoted(pattern) + (test_devices ? "" : " --no-devices"));
  if (status != 0) return fail("sound server did not start: " + output);
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    // The name sits between the 7-character "export " prefix and the first '='. For example,
    // "export PULSE_SERVER=unix:/x" sets PULSE_SERVER to everything after the '=', with no quote
    // removal.
    if (line.rfind("export ", 0) != 0) continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    setenv(line.substr(7, eq - 7).c_str(), line.substr(eq + 1).c_str(), 1);
  }
  // Nothing a test runs may touch the real home folder.
  const std::string home = pattern + "/home";
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
  setenv("XDG_STATE_HOME", (home + "/.local/state").c_str(), 1);
  return server;
}

SoundServer::~SoundServer() {
  run(shell_quoted(PLIMO_SOUND_SERVER_SCRIPT) + " stop " + shell_quoted(dir_.string()));
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

// Runs through the shell with the environment exported by start, so it reaches the private server;
// args are passed unquoted and must be shell-ready.
Result<std::string> SoundServer::pactl(const std::string& args) const {
  auto [status, output] = run("pactl " + args);
  if (status != 0) return fail("pactl " + args + ": " + output);
  return output;
}

Status SoundServer::unload_sink_module(const std::string& sink_name) const {
  auto modules = pactl("list short modules");
  if (!modules) return std::unexpected(modules.error());
  std::istringstream lines(*modules);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("module-null-sink") == std::string::npos) continue;
    // The space after the name stops a search for test_sink from matching sink_name=test_sink2.
    if (line.find("sink_name=" + sink_name + " ") == std::string::npos) continue;
    // The module index is the first tab-separated field of the short listing; only the first
    // matching module is unloaded.
    auto done = pactl("unload-module " + line.substr(0, line.find('\t')));
    if (!done) return std::unexpected(done.error());
    return {};
  }
  return fail("no module made the sink " + sink_name);
}

Status SoundServer::load_null_sink(const std::string& sink_name, const std::string& description, int channels,
                                   const std::string& format) const {
  // The sink_properties argument is shell-quoted as one word, so the double and single quotes
  // inside it reach pactl intact.
  auto done = pactl("load-module module-null-sink sink_name=" + sink_name + " format=" + format +
                    " rate=48000 channels=" + std::to_string(channels) + " norewinds=1 " +
                    shell_quoted("sink_properties=\"device.description='" + description + "'\""));
  if (!done) return std::unexpected(done.error());
  return {};
}

SoundServer& sound_server() {
  // Reached before the environment's SetUp or after its TearDown.
  if (!current) throw std::logic_error("no private sound server: use PLIMO_PRIVATE_SOUND_SERVER()");
  return *current;
}

void SoundServerEnvironment::SetUp() {
  auto server = SoundServer::start(test_devices_);
  // A failed ASSERT returns from SetUp early, leaving current empty so sound_server() throws.
  ASSERT_TRUE(server.has_value()) << server.error().message;
  current = std::move(*server);
}

void SoundServerEnvironment::TearDown() { current.reset(); }

}  // namespace plimo::testing
