#pragma once
// Where the application keeps its files on this desktop.
#include <filesystem>
#include <string>

#include "common/error.hpp"

namespace plimo::framework {

class PathResolver {
 public:
  explicit PathResolver(std::string identifier) : identifier_(std::move(identifier)) {}

  // $HOME, else the password database's entry.
  static Result<std::filesystem::path> home_dir();
  // $XDG_DATA_HOME (absolute only), else ~/.local/share.
  static Result<std::filesystem::path> data_dir();
  // <data dir>/<identifier>/logs; not created here.
  Result<std::filesystem::path> app_log_dir() const;
  // The folder the program's data is installed in: share/plimo-desktop beside the
  // executable's bin folder (/usr/bin/plimo-desktop -> /usr/share/plimo-desktop).
  // An error when that folder does not exist (a program run from its build folder).
  static Result<std::filesystem::path> resource_dir();

 private:
  std::string identifier_;
};

}  // namespace plimo::framework
