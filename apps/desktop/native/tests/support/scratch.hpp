#pragma once
// Test helpers for the installer: a scratch folder, a stand-in `osascript` first on
// PATH, and a variable set for the length of a test.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace plimo::testing {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// `text` with every line break made CRLF, as an editor set to them saves it.
inline std::string crlf(std::string text) {
  for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2) text.insert(at, "\r");
  return text;
}

class Scratch {
 public:
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "plimo-installer-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& relative) const { return (path_ / relative).string(); }

 private:
  std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) a variable until the end of the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// An `osascript` first on PATH that records its arguments, prints the text it was
// given to standard error and exits with the code it was given.
class StandInOsascript {
 public:
  StandInOsascript() : path_("PATH", std::nullopt) {
    const auto bin = scratch_.path() / "bin";
    write_file(bin / "osascript",
               "#!/bin/sh\n"
               "control=\"$(dirname \"$0\")/..\"\n"
               "echo started >>\"$control/calls\"\n"
               "echo $# >\"$control/argc\"\n"
               "printf '%s' \"$1\" >\"$control/arg1\"\n"
               "printf '%s' \"$2\" >\"$control/arg2\"\n"
               "cat \"$control/stderr\" >&2 2>/dev/null\n"
               "exit \"$(cat \"$control/exit\" 2>/dev/null || echo 0)\"\n");
    std::filesystem::permissions(bin / "osascript", std::filesystem::perms::owner_all);
    ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
  }

  void answer(int exit_code, const std::string& standard_error) {
    write_file(scratch_.path() / "exit", std::to_string(exit_code));
    write_file(scratch_.path() / "stderr", standard_error);
  }
  int calls() const {
    const std::string log = read_file(scratch_.path() / "calls");
    return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
  }
  int argc() const { return std::atoi(read_file(scratch_.path() / "argc").c_str()); }
  std::string arg(int n) const { return read_file(scratch_.path() / ("arg" + std::to_string(n))); }

 private:
  Scratch scratch_;
  ScopedEnv path_;  // restores PATH afterwards
};

}  // namespace plimo::testing
