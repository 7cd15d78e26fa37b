#include "framework/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace plimo::framework {

namespace fs = std::filesystem;

Result<fs::path> PathResolver::home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && *entry->pw_dir) return fs::path(entry->pw_dir);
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
  return *data / identifier_ / "logs";
}

Result<fs::path> PathResolver::resource_dir() {
  std::error_code error;
  fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (error) return fail_os(error.value());
  return exe.parent_path();
}

}  // namespace plimo::framework
