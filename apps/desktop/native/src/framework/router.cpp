/*
 * Parses the page's JSON envelope and routes one call. Calls from anything but the app's own page
 * are refused outright. Framework operations ("plugin:...") pass the permission check and run as
 * event operations here or go to `WindowOps`. Every other name goes to the program's invoke
 * handler. `invoke` wraps `resolve` and `reject` first, so fallback rejections, thrown exceptions
 * and handlers that answer twice still produce at most one reply. Listener ids come from one
 * atomic counter shared by all calls.
 */
#include "framework/router.hpp"

#include <exception>
#include <memory>

#include "common/json_depth.hpp"
#include "framework/permissions.hpp"

namespace plimo::framework {
namespace {

using nlohmann::json;

// Makes resolve/reject answer once: a handler that answers twice, or throws after
// answering, cannot send a second reply.
void answer_once(Invocation& invocation) {
  // Both wrapped callbacks share this flag. `exchange` lets exactly the first caller through, even
  // when resolve and reject race on different threads.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  invocation.resolve = [answered, inner = std::move(invocation.resolve)](nlohmann::ordered_json value) {
    if (!answered->exchange(true)) inner(std::move(value));
  };
  invocation.reject = [answered, inner = std::move(invocation.reject)](std::string text) {
    if (!answered->exchange(true)) inner(std::move(text));
  };
}

Result<std::string> event_name(const json& args) {
  auto it = args.find("event");
  // An absent `event` key and a non-text value get the same refusal. `args` is always an object
  // here because `invoke` normalises it.
  if (it == args.end() || !it->is_string()) return fail("missing or invalid argument `event`: a text is required");
  std::string name = it->get<std::string>();
  if (!is_valid_event_name(name))
    return fail("invalid event name `" + name + "`: use letters, digits, '-', '/', ':' and '_' only");
  return name;
}

}  // namespace

Result<PageMessage> parse_page_message(std::string_view text) {
  // The depth check runs on the raw text, so a deeply nested message is refused before any JSON
  // value is built.
  if (json_nests_deeper_than(text, kMaxMessageDepth))
    return fail("message from the page refused: nested deeper than " + std::to_string(kMaxMessageDepth) + " levels");
  // With exceptions off, a parse error yields a discarded value instead of throwing.
  json message = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded() || !message.is_object()) return fail("malformed message from the page");
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return fail("malformed message from the page");
  PageMessage parsed;
  parsed.command = cmd->get<std::string>();
  // Without "args" the default empty object stays. Any other type is kept here and replaced later
  // by `invoke`.
  if (auto args = message.find("args"); args != message.end()) parsed.args = std::move(*args);
  if (auto id = message.find("id"); id != message.end()) {
    // An empty id or one of 65 bytes is refused, while 64 bytes passes. A numeric id is refused as
    // well.
    if (!id->is_string() || id->get_ref<const std::string&>().empty() ||
        id->get_ref<const std::string&>().size() > kMaxCallIdLength)
      return fail("malformed message from the page");
    parsed.id = id->get<std::string>();
  }
  return parsed;
}

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  // The check is byte by byte in ASCII. "app:ready" passes, while "a b" and any byte of a
  // multibyte UTF-8 character fail.
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

void Router::invoke(Invocation invocation, bool from_app_page) {
  // This must come before the first possible reject, so every path below answers through the
  // once-only wrappers.
  answer_once(invocation);
  // No remote page reaches anything, own commands included.
  if (!from_app_page) {
    invocation.reject("Command " + invocation.command + " not allowed by ACL");
    return;
  }
  // Arrays, null and scalars become `{}`, so handlers and `event_name` can call `find` on `args`.
  if (!invocation.args.is_object()) invocation.args = json::object();
  try {
    if (is_framework_operation(invocation.command)) {
      auto answer = framework_operation(invocation);
      if (answer) {
        invocation.resolve(std::move(*answer));
      } else {
        invocation.reject(answer.error().display());
      }
      return;
    }
    // A null handler, or one returning false for a name it does not know, leads to the "not found"
    // rejection.
    if (!handler_ || !handler_(invocation)) invocation.reject("Command " + invocation.command + " not found");
  } catch (const std::exception& e) {
    invocation.reject(e.what());
  } catch (...) {
    invocation.reject("Command " + invocation.command + " failed");
  }
}

Result<json> Router::framework_operation(const Invocation& invocation) {
  const std::string& operation = invocation.command;
  // `from_app_page` is passed as true because `invoke` has already refused every other origin.
  if (auto allowed = check_permission(operation, invocation.window_label, true); !allowed)
    return std::unexpected(allowed.error());
  if (operation.starts_with("plugin:event|")) return event_operation(operation, invocation);
  // `window_ops_` may be null. A nullopt from `call` falls through to "not available".
  if (window_ops_) {
    if (auto answer = window_ops_->call(operation, invocation.args, invocation.window_label)) return std::move(*answer);
  }
  return fail("Command " + operation + " is not available in this application");
}

Result<json> Router::event_operation(std::string_view operation, const Invocation& invocation) {
  auto name = event_name(invocation.args);
  if (!name) return std::unexpected(name.error());
  if (operation == "plugin:event|listen") {
    // The page keeps the handler; the id lets it end the listener later.
    return json(next_listener_id_.fetch_add(1));
  }
  // No listener state is kept on this side, so unlisten only confirms.
  if (operation == "plugin:event|unlisten") return json(nullptr);
  if (operation == "plugin:event|emit" || operation == "plugin:event|emit_to") {
    // Both emit forms pass only the name and the payload (null when absent) to the app. No other
    // argument is read here.
    if (invocation.app) invocation.app->emit(*name, invocation.args.value("payload", json(nullptr)));
    return json(nullptr);
  }
  return fail("Command " + std::string(operation) + " is not available in this application");
}

}  // namespace plimo::framework
