#pragma once
// The logging plug-in: every record of the logging facade goes to standard output
// and to one log file in the per-user log folder, which is deleted and started
// afresh before a write would take it past its size limit.
#include <spdlog/sinks/base_sink.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

#include "framework/plugin.hpp"

namespace plimo::framework {

inline constexpr std::size_t kLogFileMaxBytes = 40000;

// One file, never past `max_bytes` unless a single record is larger on its own (the
// logging facade cuts every message to a few kilobytes, so none is).
class SizeLimitedFileSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  SizeLimitedFileSink(std::filesystem::path path, std::size_t max_bytes = kLogFileMaxBytes);
  ~SizeLimitedFileSink() override;
  const std::filesystem::path& path() const { return path_; }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  void open(const char* mode);

  std::filesystem::path path_;
  std::size_t max_bytes_;
  std::FILE* file_ = nullptr;
  std::size_t size_ = 0;
};

class LogPlugin : public Plugin {
 public:
  std::string_view name() const override { return "log"; }
  // Creates the log folder and installs both outputs into the logging facade.
  Status initialize(const PluginContext& context) override;
};

// "<log folder>/<package name>.log"
std::filesystem::path log_file_path(const std::filesystem::path& folder, const std::string& package_name);

}  // namespace plimo::framework
