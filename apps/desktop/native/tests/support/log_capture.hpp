/*
 * Captures log output for the lifetime of the object. Construction registers an in-memory spdlog
 * sink with the common log, and destruction removes it. Each message is formatted with the sink's
 * formatter, stripped of line endings and stored, and tests read a copy through lines() or
 * contains().
 */
#pragma once
// Test helper: collects every log line written while it lives.
#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/log.hpp"

namespace plimo::testing {

class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<Sink>()) { log::add_sink(sink_); }
  ~LogCapture() { log::remove_sink(sink_); }
  // Copying is disabled so that exactly one sink is added and exactly one is removed.
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    // base_sink locks its own mutex only around sink_it_. A separate mutex guards reads from the
    // test thread.
    std::lock_guard lock(sink_->lines_mutex);
    return sink_->lines;
  }
  // True when some line contains `text`.
  bool contains(const std::string& text) const {
    for (const auto& line : lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    mutable std::mutex lines_mutex;
    std::vector<std::string> lines;
    void sink_it_(const spdlog::details::log_msg& msg) override {
      spdlog::memory_buf_t out;
      formatter_->format(msg, out);
      std::string line(out.data(), out.size());
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      std::lock_guard lock(lines_mutex);
      lines.push_back(std::move(line));
    }
    // Lines are stored in memory, so there is nothing to flush.
    void flush_() override {}
  };
  std::shared_ptr<Sink> sink_;
};

}  // namespace plimo::testing
