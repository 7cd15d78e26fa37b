#pragma once
// Results of fallible operations: a value, or an error carrying the text that
// reaches the page (the outermost message only).
#include <cerrno>
#include <cstring>
#include <expected>
#include <string>
#include <utility>

namespace plimo {

struct Error {
  std::string message;

  Error() = default;
  explicit Error(std::string text) : message(std::move(text)) {}
  const std::string& display() const { return message; }
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error(std::move(text))); }

// An operating-system error as the user sees it: "No such file or directory (os error 2)".
inline std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}
inline std::unexpected<Error> fail_os(int code = errno) { return fail(os_error_text(code)); }

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

}  // namespace plimo
