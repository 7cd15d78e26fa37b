/*
 * Points HOME at a fresh mkdtemp folder under the system temp directory for the object's lifetime.
 * The destructor restores the previous HOME, or unsets it if none was set, and then removes the
 * folder and all it holds, ignoring errors.
 */
#pragma once
// Test helper: a fresh temporary folder used as HOME while it lives.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace plimo::testing {

class TempHome {
 public:
  TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "plimo-home-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
    if (const char* old = std::getenv("HOME")) old_ = old;
    setenv("HOME", path_.c_str(), 1);
  }
  ~TempHome() {
    if (old_)
      setenv("HOME", old_->c_str(), 1);
    else
      unsetenv("HOME");
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path recordings() const { return path_ / "PlimoRecordings"; }

 private:
  std::filesystem::path path_;
  std::optional<std::string> old_;
};

}  // namespace plimo::testing
