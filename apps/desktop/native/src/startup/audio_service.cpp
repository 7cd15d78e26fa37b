/*
 * Runs a once-only background task that holds the application handle, checks RUNNING once a second
 * until it is cleared, and then releases the handle.
 */
#include "startup/audio_service.hpp"

#include <chrono>

#include "common/log.hpp"
#include "runtime/runtime.hpp"

namespace plimo::audio {

std::atomic<bool> RUNNING{false};

namespace {
constexpr const char* kTarget = "plimo_desktop_lib::audio";
}

asio::awaitable<void> start_audio_service(framework::AppHandlePtr app) {
  bool expected = false;
  // The compare-exchange lets only the first caller through; later callers log and return without
  // waiting.
  if (!RUNNING.compare_exchange_strong(expected, true)) {
    log::warn(kTarget, "audio service already running");
    co_return;
  }
  log::info(kTarget, "starting audio service");
  do {
    co_await runtime::sleep(std::chrono::seconds(1));
  } while (RUNNING.load());
  app.reset();
}

}  // namespace plimo::audio
