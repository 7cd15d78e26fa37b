#pragma once
// Test helper: polls a condition that another thread makes true. The limit only
// keeps a broken build from hanging the suite; it is not a timing assertion.
#include <chrono>
#include <thread>

namespace plimo::testing {

template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(20),
                std::chrono::milliseconds poll = std::chrono::milliseconds(1)) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(poll);
  }
  return done();
}

}  // namespace plimo::testing
