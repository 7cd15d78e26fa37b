/*
 * Drives `dispatch_command` the way the framework does and records what each call answers. Each
 * Invocation carries two callbacks, one for a value and one for an error text, and both write into
 * a shared Answer. `CommandApp` registers a shared status and a pipeline mutex as managed state in
 * its constructor, before any call, so command bodies can find them. Answer counts every callback
 * under its mutex and wakes waiters. That lets tests wait for commands that answer from a task and
 * check that each call answered exactly once.
 */
#pragma once
// Calls the dispatcher the way the framework does and collects the one answer.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "commands/audio_commands.hpp"
#include "commands/commands.hpp"
#include "support/fake_app.hpp"

namespace plimo::testing {

struct Answer {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;  // answers given; more than one is a fault
  std::optional<nlohmann::ordered_json> value;
  std::optional<std::string> error;

  // Waits up to 20 s by default and returns false on timeout. The predicate also covers an answer
  // that arrived before the wait began.
  bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return count > 0; });
  }
  bool answered() {
    std::lock_guard lock(mutex);
    return count > 0;
  }
};

struct Call {
  bool handled = false;
  std::shared_ptr<Answer> answer;
};

// An application whose managed state is what start-up registers.
struct CommandApp {
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
  std::shared_ptr<audio::SharedState> status = std::make_shared<audio::SharedState>(audio::AudioStatus::initial());
  std::shared_ptr<PipelineMutex> pipeline = std::make_shared<PipelineMutex>(audio::AudioPipeline(*status));

  CommandApp() {
    app->state().manage(status);
    app->state().manage(pipeline);
  }

  Call call(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    auto answer = std::make_shared<Answer>();
    framework::Invocation invocation{command,
                                     std::move(args),
                                     "main",
                                     app,
                                     [answer](nlohmann::ordered_json value) {
                                       std::lock_guard lock(answer->mutex);
                                       ++answer->count;
                                       answer->value = std::move(value);
                                       answer->changed.notify_all();
                                     },
                                     [answer](std::string text) {
                                       std::lock_guard lock(answer->mutex);
                                       ++answer->count;
                                       answer->error = std::move(text);
                                       answer->changed.notify_all();
                                     }};
    // `handled` is false for names the dispatcher does not take; neither callback should run then.
    const bool handled = dispatch_command(invocation);
    return {handled, answer};
  }

  // Calls an inline command, which must have answered before the call returned.
  std::shared_ptr<Answer> call_inline(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    auto result = call(command, std::move(args));
    EXPECT_TRUE(result.handled) << command;
    EXPECT_TRUE(result.answer->answered()) << command;
    return result.answer;
  }

  // Throwing while the guard is held poisons the pipeline mutex as the guard unwinds. Catching the
  // exception here leaves only the poisoned state behind for the test.
  void poison_pipeline() {
    try {
      auto guard = pipeline->lock();
      throw std::runtime_error("a task failed while holding the pipeline");
    } catch (const std::runtime_error&) {
    }
  }
};

}  // namespace plimo::testing
