#include "startup/audio_service.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "runtime/runtime.hpp"
#include "support/log_capture.hpp"

namespace plimo::audio {
namespace {

using namespace std::chrono_literals;

// Runs the task and reports when it ends.
asio::awaitable<void> run_and_signal(std::shared_ptr<std::promise<void>> ended) {
  co_await start_audio_service(nullptr);
  ended->set_value();
}

bool wait_for_line(const testing::LogCapture& logs, const std::string& text, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!logs.contains(text)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

int count(const testing::LogCapture& logs, const std::string& text) {
  int n = 0;
  for (const auto& line : logs.lines()) n += line.find(text) != std::string::npos;
  return n;
}

TEST(AudioService, StartsOnceAndASecondStartEndsAtOnce) {
  testing::LogCapture logs;
  auto first = std::make_shared<std::promise<void>>();
  auto first_ended = first->get_future();
  runtime::spawn(run_and_signal(first));
  ASSERT_TRUE(wait_for_line(logs, "[plimo_desktop_lib::audio][INFO] starting audio service", 5s));

  auto second = std::make_shared<std::promise<void>>();
  auto second_ended = second->get_future();
  runtime::spawn(run_and_signal(second));
  // Ends without sleeping: well before the first one-second check.
  ASSERT_EQ(second_ended.wait_for(900ms), std::future_status::ready);
  EXPECT_EQ(count(logs, "[plimo_desktop_lib::audio][WARN] audio service already running"), 1);
  EXPECT_EQ(count(logs, "starting audio service"), 1);

  // The first keeps idling while the flag is set ...
  EXPECT_EQ(first_ended.wait_for(1500ms), std::future_status::timeout);
  EXPECT_TRUE(RUNNING.load());
  // ... and ends at its next check once the flag is cleared.
  RUNNING = false;
  EXPECT_EQ(first_ended.wait_for(3s), std::future_status::ready);
}

}  // namespace
}  // namespace plimo::audio
