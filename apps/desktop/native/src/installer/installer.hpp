#pragma once
// The virtual-microphone installer: finds the driver bundle "PlimoMic.driver" and
// installs the device it describes, or removes it. On macOS the bundle is copied
// into the system's HAL plug-in folder, or removed from there, through the
// administrator shell (`osascript` with the system's password prompt), then the
// audio daemon is restarted. On Linux the device is installed for the current user
// in the user's own sound-server configuration and created in the running sound
// server (user_install.hpp). Writes no log lines.
//
// Paths are byte strings, joined by `join` and never normalised; they become text
// through `display` (invalid UTF-8 shown as U+FFFD).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "framework/app.hpp"

namespace plimo::installer {

inline constexpr const char* kHalPluginFolder = "/Library/Audio/Plug-Ins/HAL/";
inline constexpr const char* kInstalledBundle = "/Library/Audio/Plug-Ins/HAL/PlimoMic.driver";
inline constexpr const char* kBundleName = "PlimoMic.driver";
inline constexpr const char* kBundleNotFound = "PlimoMic.driver bundle not found. Please ensure it has been built.";
inline constexpr const char* kInstallFailurePrefix = "System authorization failed: ";
inline constexpr const char* kUninstallFailurePrefix = "Driver uninstallation failed: ";
inline constexpr const char* kUninstallCommand =
    "rm -rf /Library/Audio/Plug-Ins/HAL/PlimoMic.driver && killall -9 coreaudiod";
// The variable that names the project source directory (the native core's folder).
inline constexpr const char* kProjectDirVariable = "PLIMO_PROJECT_DIR";

// `piece` after one "/", none when `left` is empty or ends in "/".
std::string join(std::string_view left, std::string_view piece);
// The path as text: invalid UTF-8 replaced by U+FFFD.
std::string display(std::string_view path);
// True when the path's metadata can be read, links followed (a file counts too).
bool exists(const std::string& path);

// The project source directory: PLIMO_PROJECT_DIR when set to valid UTF-8 (the
// empty value included), else the working directory. Fails with the system's error
// when the working directory cannot be read, even when the variable is set.
Result<std::string> project_directory();

// Where the bundle is searched; an absent root skips the candidates built on it.
struct BundleSearch {
  std::optional<std::string> resource_dir;
  std::optional<std::string> project_dir;
  std::optional<std::string> executable_dir;
};
// The roots this process has now: the path resolver's resource folder, the project
// directory and the running executable's folder, each when available.
BundleSearch current_bundle_search();
// The candidates in the order they are tried.
std::vector<std::string> bundle_candidates(const BundleSearch& search);
// The first candidate that exists.
std::optional<std::string> find_bundle(const BundleSearch& search);

// `text` as one shell word taken literally: single-quoted, a ' written as '\''.
std::string shell_quote(std::string_view text);
// The five install steps for the bundle at `bundle_path` (its display form).
std::string install_command(std::string_view bundle_path);
// `command` inside an AppleScript "do shell script" with administrator privileges.
std::string administrator_script(std::string_view command);
// Runs `command` through `osascript` and waits for it; on failure the prefix and
// the trimmed standard error of `osascript`.
Status run_administrator_shell(std::string_view command, std::string_view failure_prefix);

// The macOS install: the first bundle found from `search` through the administrator
// shell; none found: kBundleNotFound and no prompt.
Status administrator_install(const BundleSearch& search);
// The macOS uninstall through the administrator shell.
Status administrator_uninstall();

// Installs the first bundle found from `search` the way of this system; none found:
// kBundleNotFound and nothing started.
Status install_bundle(const BundleSearch& search);
// The application handle only stands for the framework's path resolver, which is
// reachable without it here.
Status install_driver_natively(const framework::AppHandlePtr& app);
Status uninstall_driver_natively();
// macOS: the bundle is in the HAL plug-in folder; Linux: the user's login
// configuration for the device is in place.
bool is_driver_installed();

}  // namespace plimo::installer
