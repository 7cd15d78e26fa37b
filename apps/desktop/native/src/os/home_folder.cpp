/*
 * Finds the user's home folder: a non-empty $HOME wins; otherwise the password-database entry for
 * the real user ID is used, and a missing entry or empty folder gives no result.
 */
#include "os/home_folder.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace plimo::os {

std::optional<std::filesystem::path> home_folder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return std::filesystem::path(home);
  // getpwuid_r, not getpwuid: the lookup may run on several threads at once.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) buffer.resize(buffer.size() * 2);
  if (!found || !found->pw_dir || !*found->pw_dir) return std::nullopt;
  return std::filesystem::path(found->pw_dir);
}

}  // namespace plimo::os
