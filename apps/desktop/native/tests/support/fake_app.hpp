#pragma once
// Test stand-in for the running application: keeps managed state and records every
// emitted event so that tests can wait for them.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "framework/app.hpp"

namespace plimo::testing {

struct EmittedEvent {
  std::string name;
  nlohmann::json payload;
};

class FakeApp : public framework::AppHandle {
 public:
  void emit(const std::string& event, const nlohmann::json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({event, payload});
    changed_.notify_all();
  }
  framework::ManagedState& state() override { return state_; }

  std::vector<EmittedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // True once at least `count` events have arrived.
  bool wait_for_events(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<EmittedEvent> events_;
  framework::ManagedState state_;
};

}  // namespace plimo::testing
