/*
 * Routes log records to a shared, swappable list of spdlog sinks. Each record is formatted as
 * "[date][time][target][LEVEL] message" in UTC, with a level-name flag defined here. The sink list
 * is copy-on-write: setters build a new list under the mutex and swap the pointer in. write()
 * takes a snapshot of the current list and logs to it without holding the lock. Until a setter
 * runs, records go to a single stdout sink.
 */
#include "common/log.hpp"

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <algorithm>
#include <mutex>
#include <string>

namespace plimo::log {
namespace {

// Level names in capitals, as the log format wants them ("WARN", not "warning").
class UpperLevelFlag : public spdlog::custom_flag_formatter {
 public:
  // Error, warn, info and debug get their own names; every other level keeps the TRACE default.
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view name = "TRACE";
    switch (msg.level) {
      case spdlog::level::err: name = "ERROR"; break;
      case spdlog::level::warn: name = "WARN"; break;
      case spdlog::level::info: name = "INFO"; break;
      case spdlog::level::debug: name = "DEBUG"; break;
      default: break;
    }
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<UpperLevelFlag>(); }
};

// Maps the facade's levels onto spdlog's, one to one.
spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Error: return spdlog::level::err;
    case Level::Warn: return spdlog::level::warn;
    case Level::Info: return spdlog::level::info;
    case Level::Debug: return spdlog::level::debug;
    case Level::Trace: return spdlog::level::trace;
  }
  // Reached only for a value outside the enum's named cases.
  return spdlog::level::trace;
}

using SinkList = std::vector<spdlog::sink_ptr>;

// The mutex guards only the pointer swap. A list, once published, is never changed, so a reader
// holding a snapshot may iterate it after the lock is released.
struct Outputs {
  std::mutex mutex;
  std::shared_ptr<const SinkList> sinks;
};

spdlog::sink_ptr with_format(spdlog::sink_ptr sink) {
  sink->set_formatter(make_formatter());
  return sink;
}

// Created on first use; the starting list is a formatted stdout sink.
Outputs& outputs() {
  static Outputs o{
      {}, std::make_shared<const SinkList>(SinkList{with_format(std::make_shared<spdlog::sinks::stdout_sink_mt>())})};
  return o;
}

// Returns a shared snapshot. A list replaced during a write stays alive until that write's copy of
// the pointer is released.
std::shared_ptr<const SinkList> current() {
  auto& o = outputs();
  std::lock_guard lock(o.mutex);
  return o.sinks;
}

// The message as recorded: whole, or its first kMaxMessageBytes with the mark.
std::string_view bounded(std::string_view message, std::string& storage) {
  // Only messages longer than the limit are copied. For example, a 5000-byte ASCII message keeps
  // 4096 bytes and gains "… [truncated 904 bytes]".
  if (message.size() <= kMaxMessageBytes) return message;
  std::size_t keep = kMaxMessageBytes;
  // Back up over UTF-8 continuation bytes so no character is split.
  while (keep > 0 && (static_cast<unsigned char>(message[keep]) & 0xC0) == 0x80) --keep;
  storage.assign(message.substr(0, keep));
  storage += fmt::format("\u2026 [truncated {} bytes]", message.size() - keep);
  return storage;
}

}  // namespace

// The '*' flag is added before set_pattern so that %* in the pattern resolves to UpperLevelFlag.
std::unique_ptr<spdlog::formatter> make_formatter() {
  auto f = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  f->add_flag<UpperLevelFlag>('*').set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%*] %v");
  return f;
}

bool enabled(Level) { return true; }  // every level passes

void write(Level level, std::string_view target, std::string_view message) {
  // Must outlive msg, because bounded() may return a view into it.
  std::string storage;
  message = bounded(message, storage);
  spdlog::details::log_msg msg(spdlog::source_loc{}, spdlog::string_view_t(target.data(), target.size()),
                               to_spdlog(level), spdlog::string_view_t(message.data(), message.size()));
  for (const auto& sink : *current()) {
    // Each sink's own level filter still applies, even though enabled() passes everything.
    if (!sink->should_log(msg.level)) continue;
    try {
      sink->log(msg);
    } catch (...) {
      // A failing output never takes the caller down with it.
    }
  }
}

// Formats each sink before publishing the list, so no record reaches a sink without the record
// format.
void set_sinks(std::vector<spdlog::sink_ptr> sinks) {
  auto& o = outputs();
  std::lock_guard lock(o.mutex);
  for (auto& s : sinks) with_format(s);
  o.sinks = std::make_shared<const SinkList>(std::move(sinks));
}

void add_sink(spdlog::sink_ptr sink) {
  auto& o = outputs();
  std::lock_guard lock(o.mutex);
  // Copies the current list; a snapshot held by a concurrent write() is left untouched.
  auto next = *o.sinks;
  next.push_back(with_format(std::move(sink)));
  o.sinks = std::make_shared<const SinkList>(std::move(next));
}

void remove_sink(const spdlog::sink_ptr& sink) {
  auto& o = outputs();
  std::lock_guard lock(o.mutex);
  auto next = *o.sinks;
  // Removes every entry equal to this pointer. A sink not in the list leaves the contents
  // unchanged.
  next.erase(std::remove(next.begin(), next.end(), sink), next.end());
  o.sinks = std::make_shared<const SinkList>(std::move(next));
}

}  // namespace plimo::log
