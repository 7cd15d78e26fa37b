#pragma once
// Routes one call from the page: framework operations ("plugin:...") pass the
// permission check and run here or in the window layer; every other name goes to the
// program's invoke handler. Answers exactly once per call.
#include <nlohmann/json.hpp>

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "framework/app.hpp"

namespace plimo::framework {

// The framework operations that need the window; implemented by the window layer.
class WindowOps {
 public:
  virtual ~WindowOps() = default;
  // The operation's answer, or nothing when this layer does not implement it.
  virtual std::optional<Result<nlohmann::json>> call(std::string_view operation, const nlohmann::json& args,
                                                     const std::string& window_label) = 0;
};

class Router {
 public:
  Router(InvokeHandler handler, WindowOps* window_ops) : handler_(std::move(handler)), window_ops_(window_ops) {}

  // `from_app_page`: the call comes from the page served by the app's own scheme.
  void invoke(Invocation invocation, bool from_app_page);

 private:
  Result<nlohmann::json> framework_operation(const Invocation& invocation);
  Result<nlohmann::json> event_operation(std::string_view operation, const Invocation& invocation);

  InvokeHandler handler_;
  WindowOps* window_ops_;
  std::atomic<std::uint64_t> next_listener_id_{1};
};

// Deepest nesting a page message may have, envelope included. The page sends flat
// arguments; anything far deeper would overflow the stack when the value is copied.
inline constexpr int kMaxMessageDepth = 64;

// Longest call id a page message may carry.
inline constexpr std::size_t kMaxCallIdLength = 64;

// One message as the page-side bridge sends it: {"cmd": text, "args": value, "id": text}.
// The id names the call in its answer; a message without one cannot be answered by id.
struct PageMessage {
  std::string command;
  nlohmann::json args = nlohmann::json::object();
  std::optional<std::string> id;
};

// Refuses text that is not such a message ("malformed message from the page", also for
// an id that is not a text of 1 to kMaxCallIdLength bytes) and messages nested deeper
// than kMaxMessageDepth, before building any JSON value.
Result<PageMessage> parse_page_message(std::string_view text);

// Event names the page may use: letters, digits, '-', '/', ':' and '_'.
bool is_valid_event_name(std::string_view name);

}  // namespace plimo::framework
