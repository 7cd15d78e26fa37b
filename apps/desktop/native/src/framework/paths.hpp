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
  // The folder of the running executable.
  static Result<std::filesystem::path> resource_dir();

 private:
  std::string identifier_;
};

}  // namespace plimo::framework
