#pragma once
// The logging facade. Every record carries the module path it comes from as its
// target ("plimo_desktop_lib::audio::pipeline") and goes to every installed output.
// Until the logging plug-in installs its outputs, records go to standard output.
#include <fmt/format.h>
#include <spdlog/common.h>
#include <spdlog/formatter.h>

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace plimo::log {

enum class Level { Error, Warn, Info, Debug, Trace };

// A message longer than this is cut (at a character boundary) and marked
// "… [truncated N bytes]", so that one record cannot swamp the 40000-byte log file.
inline constexpr std::size_t kMaxMessageBytes = 4096;

void write(Level level, std::string_view target, std::string_view message);
bool enabled(Level level);

// Outputs, shared by all targets; each is given the record format when installed.
void set_sinks(std::vector<spdlog::sink_ptr> sinks);
void add_sink(spdlog::sink_ptr sink);
void remove_sink(const spdlog::sink_ptr& sink);

// "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message", date and time in UTC.
std::unique_ptr<spdlog::formatter> make_formatter();

template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::Error, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::Warn, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::Info, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::Debug, target, fmt::format(f, std::forward<A>(a)...));
}

}  // namespace plimo::log
