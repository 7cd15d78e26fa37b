/*
 * Finds the per-user data folder and the installed resource folder from the environment, the home
 * folder and the running executable's location. `app_log_dir` builds on `data_dir`, which falls
 * back to `home_dir`. Nothing is created on disk here.
 */
#include "framework/paths.hpp"

#include <cstdlib>
#include <system_error>

#include "os/home_folder.hpp"

namespace plimo::framework {

namespace fs = std::filesystem;

Result<fs::path> PathResolver::home_dir() {
  if (auto home = os::home_folder()) return *home;
  return fail("unknown home directory");
}

Result<fs::path> PathResolver::data_dir() {
  // A relative XDG path is invalid by the base-directory rules and is ignored.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') return fs::path(data);
  auto home = home_dir();
  if (!home) return std::unexpected(home.error());
  return *home / ".local" / "share";
}

Result<fs::path> PathResolver::app_log_dir() const {
  auto data = data_dir();
  if (!data) return std::unexpected(data.error());
  // With no `XDG_DATA_HOME` and identifier "com.plimo.desktop", this gives
  // ~/.local/share/com.plimo.desktop/logs.
  return *data / identifier_ / "logs";
}

Result<fs::path> PathResolver::resource_dir() {
  std::error_code error;
  // On Linux this symbolic link names the running executable, for example /usr/bin/plimo-desktop.
  fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (error) return fail_os(error.value());
  const fs::path folder = exe.parent_path().parent_path() / "share" / "plimo-desktop";
  if (!fs::is_directory(folder, error)) {
    // The OS error text is appended only when the directory check itself reported an error.
    return fail("resource folder " + folder.string() + " not found" +
                (error ? ": " + os_error_text(error.value()) : std::string()));
  }
  return folder;
}

}  // namespace plimo::framework
