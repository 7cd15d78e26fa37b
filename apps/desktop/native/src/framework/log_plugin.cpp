/*
 * A spdlog sink appends each formatted record to one file. When the next record would take the
 * file past its byte limit, it deletes the file and starts an empty one. `size_` tracks the file's
 * length: it is seeded from the file's size on open and grows by each write. The plug-in creates
 * the per-user log folder and installs this sink beside a standard-output sink.
 */
#include "framework/log_plugin.hpp"

#include <spdlog/sinks/stdout_sinks.h>

#include <system_error>

#include "common/log.hpp"

namespace plimo::framework {

SizeLimitedFileSink::SizeLimitedFileSink(std::filesystem::path path, std::size_t max_bytes)
    : path_(std::move(path)), max_bytes_(max_bytes) {
  open("ab");
}

SizeLimitedFileSink::~SizeLimitedFileSink() {
  if (file_) std::fclose(file_);
}

// `size_` is reset before the size lookup, so reopening a 30000-byte file in append mode starts at
// 30000. If the lookup fails, counting starts at 0.
void SizeLimitedFileSink::open(const char* mode) {
  if (file_) std::fclose(file_);
  file_ = std::fopen(path_.c_str(), mode);
  size_ = 0;
  if (file_) {
    std::error_code error;
    auto existing = std::filesystem::file_size(path_, error);
    if (!error) size_ = static_cast<std::size_t>(existing);
  }
}

void SizeLimitedFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t line;
  formatter_->format(msg, line);
  // With a limit of 40000, `size_` at 39900 and a 200-byte line, 40100 exceeds the limit and the
  // file restarts. The `size_ > 0` test lets an oversized record still go into an empty file
  // instead of restarting it.
  if (size_ > 0 && size_ + line.size() > max_bytes_) {
    // Older records are given up so that one small file remains.
    if (file_) std::fclose(file_);
    file_ = nullptr;
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
    open("wb");
  }
  // A failed open leaves `file_` null, so every later record tries to reopen before giving up
  // silently.
  if (!file_) open("ab");  // the folder may have come back
  if (!file_) return;
  // `fwrite` returns the bytes actually written, so a short write adds only what reached the file.
  size_ += std::fwrite(line.data(), 1, line.size(), file_);
  // Each record reaches the file at once: a crash loses nothing already logged.
  std::fflush(file_);
}

void SizeLimitedFileSink::flush_() {
  if (file_) std::fflush(file_);
}

std::filesystem::path log_file_path(const std::filesystem::path& folder, const std::string& package_name) {
  return folder / (package_name + ".log");
}

Status LogPlugin::initialize(const PluginContext& context) {
  auto folder = context.paths.app_log_dir();
  // A folder lookup error is passed through unchanged, and no sinks are installed.
  if (!folder) return std::unexpected(folder.error());
  std::error_code error;
  std::filesystem::create_directories(*folder, error);
  if (error) return fail("cannot create the log folder " + folder->string() + ": " + os_error_text(error.value()));
  auto file = std::make_shared<SizeLimitedFileSink>(log_file_path(*folder, context.package_name));
  log::set_sinks({std::make_shared<spdlog::sinks::stdout_sink_mt>(), std::move(file)});
  return {};
}

}  // namespace plimo::framework
