/*
 * Maps each page command name to a function that pulls its arguments out of the invocation's JSON,
 * fetches the state start-up registered with the framework, runs the body and resolves or rejects
 * the invocation with the error's display text. Nine commands run inline on the caller; the two
 * driver commands become coroutines handed to `runtime::spawn`, which answer when they finish.
 * Argument errors name the key and the command and describe what was sent instead. Because each
 * handler reads its arguments in a fixed order and returns on the first failure, only the first
 * bad argument is reported.
 */
#include "commands/commands.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>
#include <utility>

#include "commands/audio_commands.hpp"
#include "installer/installer.hpp"
#include "installer/installer_commands.hpp"
#include "runtime/runtime.hpp"

namespace plimo {
namespace {

using framework::Invocation;
using nlohmann::json;
using nlohmann::ordered_json;

// ---- taking arguments ------------------------------------------------------------

Error invalid_args(const Invocation& invocation, std::string_view key, std::string_view why) {
  // For example, a call to set_voice_effect without "effect" gives "invalid args `effect` for
  // command `set_voice_effect`: missing required key effect".
  return Error(fmt::format("invalid args `{}` for command `{}`: {}", key, invocation.command, why));
}

// What the page sent instead, as in "invalid type: string \"yes\", expected a boolean".
std::string describe(const json& value) {
  switch (value.type()) {
    // Dumped compactly with non-ASCII kept as is and invalid UTF-8 replaced instead of throwing,
    // so the sent string "yes" appears with its quotes: string "yes".
    case json::value_t::string: return "string " + value.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    // Signed and unsigned integers read alike, e.g. 5 becomes integer `5`.
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case json::value_t::null: return "null";
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    // Covers the remaining JSON kinds, such as binary and discarded values.
    default: return "value";
  }
}

const json* member(const Invocation& invocation, std::string_view key) {
  // When args is an array, null or a scalar, every key counts as missing, so required arguments
  // report "missing required key" rather than a type error.
  if (!invocation.args.is_object()) return nullptr;
  auto it = invocation.args.find(key);
  return it == invocation.args.end() ? nullptr : &*it;
}

Result<std::string> string_arg(const Invocation& invocation, std::string_view key) {
  const json* value = member(invocation, key);
  if (!value) return std::unexpected(invalid_args(invocation, key, fmt::format("missing required key {}", key)));
  if (!value->is_string()) {
    return std::unexpected(invalid_args(invocation, key, "invalid type: " + describe(*value) + ", expected a string"));
  }
  return value->get<std::string>();
}

Result<bool> bool_arg(const Invocation& invocation, std::string_view key) {
  const json* value = member(invocation, key);
  if (!value) return std::unexpected(invalid_args(invocation, key, fmt::format("missing required key {}", key)));
  if (!value->is_boolean()) {
    return std::unexpected(invalid_args(invocation, key, "invalid type: " + describe(*value) + ", expected a boolean"));
  }
  return value->get<bool>();
}

// Absent or null: none.
Result<std::optional<std::string>> optional_string_arg(const Invocation& invocation, std::string_view key) {
  const json* value = member(invocation, key);
  // An explicit null is treated like an absent key, so {"voiceEffect": null} yields none instead
  // of a type error.
  if (!value || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) {
    return std::unexpected(invalid_args(invocation, key, "invalid type: " + describe(*value) + ", expected a string"));
  }
  return std::optional<std::string>(value->get<std::string>());
}

// A value start-up registered with the framework.
template <class T>
Result<std::shared_ptr<T>> managed(const Invocation& invocation, std::string_view key) {
  // A missing app handle and an unregistered type give the same error, which names the field and
  // the command.
  std::shared_ptr<T> value = invocation.app ? invocation.app->state().template get<T>() : nullptr;
  if (!value) return fail(fmt::format("state not managed for field `{}` on command `{}`", key, invocation.command));
  return value;
}

Result<framework::AppHandlePtr> app_handle(const Invocation& invocation, std::string_view key) {
  if (!invocation.app) {
    return fail(
        fmt::format("application handle not available for field `{}` on command `{}`", key, invocation.command));
  }
  return invocation.app;
}

// ---- answering -------------------------------------------------------------------

void answer(Invocation& invocation, const Status& result) {
  // A Status carries no value, so success resolves with JSON null.
  if (result)
    invocation.resolve(nullptr);
  else
    invocation.reject(result.error().display());
}

void answer(Invocation& invocation, Result<ordered_json> result) {
  if (result)
    invocation.resolve(std::move(*result));
  else
    invocation.reject(result.error().display());
}

void reject(Invocation& invocation, const Error& error) { invocation.reject(error.display()); }

// ---- inline commands -------------------------------------------------------------

void get_status(Invocation& invocation) {
  auto state = managed<audio::SharedState>(invocation, "state");
  // Every early return here rejects first, so each invocation is answered exactly once on every
  // path.
  if (!state) return reject(invocation, state.error());
  answer(invocation, audio_commands::get_status(**state));
}

void list_devices(Invocation& invocation) { answer(invocation, audio_commands::list_devices()); }

void stop_pipeline(Invocation& invocation) {
  auto pipeline = managed<PipelineMutex>(invocation, "pipelineState");
  if (!pipeline) return reject(invocation, pipeline.error());
  answer(invocation, audio_commands::stop_pipeline(**pipeline));
}

void start_pipeline(Invocation& invocation) {
  // Order matters for error reports: inputDevice, outputDevice, systemInputDevice,
  // noiseSuppression, voiceEffect, then the pipeline state. With both inputDevice missing and the
  // pipeline unregistered, the page sees only the missing-key error.
  auto input = string_arg(invocation, "inputDevice");
  if (!input) return reject(invocation, input.error());
  auto output = string_arg(invocation, "outputDevice");
  if (!output) return reject(invocation, output.error());
  auto system = optional_string_arg(invocation, "systemInputDevice");
  if (!system) return reject(invocation, system.error());
  auto noise_suppression = bool_arg(invocation, "noiseSuppression");
  if (!noise_suppression) return reject(invocation, noise_suppression.error());
  auto voice_effect = optional_string_arg(invocation, "voiceEffect");
  if (!voice_effect) return reject(invocation, voice_effect.error());
  auto pipeline = managed<PipelineMutex>(invocation, "pipelineState");
  if (!pipeline) return reject(invocation, pipeline.error());
  answer(invocation,
         audio_commands::start_pipeline(*input, *output, *system, *noise_suppression, *voice_effect, **pipeline));
}

void set_voice_effect(Invocation& invocation) {
  auto effect = string_arg(invocation, "effect");
  if (!effect) return reject(invocation, effect.error());
  auto pipeline = managed<PipelineMutex>(invocation, "pipelineState");
  if (!pipeline) return reject(invocation, pipeline.error());
  answer(invocation, audio_commands::set_voice_effect(*effect, **pipeline));
}

void toggle_recording(Invocation& invocation) {
  auto pipeline = managed<PipelineMutex>(invocation, "pipelineState");
  if (!pipeline) return reject(invocation, pipeline.error());
  auto app = app_handle(invocation, "appHandle");
  if (!app) return reject(invocation, app.error());
  auto path = audio_commands::toggle_recording(**pipeline, std::move(*app));
  if (!path) return reject(invocation, path.error());
  // Starting a recording answers null; stopping one answers its path as a JSON string.
  invocation.resolve(*path ? json(**path) : json(nullptr));
}

void open_recordings_folder(Invocation& invocation) { answer(invocation, audio_commands::open_recordings_folder()); }

// Resolves the boolean directly; this command has no failure path.
void is_driver_installed(Invocation& invocation) { invocation.resolve(installer::is_driver_installed()); }

void get_driver_install_commands(Invocation& invocation) {
  auto commands = installer_commands::get_driver_install_commands();
  if (!commands) return reject(invocation, commands.error());
  invocation.resolve(installer_commands::to_json(*commands));
}

// ---- task commands ---------------------------------------------------------------

asio::awaitable<void> install_driver(Invocation invocation) {
  // Without an app handle the call is rejected before any install work starts.
  auto app = app_handle(invocation, "app");
  if (!app) {
    reject(invocation, app.error());
    co_return;
  }
  // The invocation was taken by value, so this coroutine frame owns it across the suspension and
  // can still answer after the dispatcher has returned.
  Status result = co_await installer_commands::install_driver(std::move(*app));
  answer(invocation, result);
}

asio::awaitable<void> uninstall_driver(Invocation invocation) {
  Status result = co_await installer_commands::uninstall_driver();
  answer(invocation, result);
}

// ---- the table -------------------------------------------------------------------

using InlineCommand = void (*)(Invocation&);
using TaskCommand = asio::awaitable<void> (*)(Invocation);

// The element count in the array type must equal the number of entries, nine here. Lookup is a
// linear, exact, case-sensitive compare.
constexpr std::array<std::pair<std::string_view, InlineCommand>, 9> kInlineCommands{{
    {"get_status", get_status},
    {"list_devices", list_devices},
    {"stop_pipeline", stop_pipeline},
    {"start_pipeline", start_pipeline},
    {"set_voice_effect", set_voice_effect},
    {"toggle_recording", toggle_recording},
    {"open_recordings_folder", open_recordings_folder},
    {"is_driver_installed", is_driver_installed},
    {"get_driver_install_commands", get_driver_install_commands},
}};

constexpr std::array<std::pair<std::string_view, TaskCommand>, 2> kTaskCommands{{
    {"install_driver", install_driver},
    {"uninstall_driver", uninstall_driver},
}};

}  // namespace

// The inline table is searched before the task table, so a name listed in both would only ever run
// inline.
bool dispatch_command(Invocation& invocation) {
  for (const auto& [name, run] : kInlineCommands) {
    if (invocation.command == name) {
      run(invocation);
      return true;
    }
  }
  for (const auto& [name, run] : kTaskCommands) {
    if (invocation.command == name) {
      // The page's call stays open until the task answers.
      runtime::spawn(run(std::move(invocation)));
      return true;
    }
  }
  // An unknown name leaves the invocation untouched and unanswered for the caller to deal with.
  return false;
}

}  // namespace plimo
