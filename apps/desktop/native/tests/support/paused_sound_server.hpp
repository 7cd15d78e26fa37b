#pragma once
// Test helpers for a sound server that stops answering: the private server of this
// test process is stopped with SIGSTOP (its socket stays open, nothing answers) and
// resumed with SIGCONT, at the latest when the helper goes out of scope, so that a
// failed assertion never leaves the server stopped for the rest of the process.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

#include "support/sound_server.hpp"

namespace plimo::testing {

class PausedSoundServer {
 public:
  PausedSoundServer() {
    std::ifstream file(sound_server().dir() / "runtime" / "pid");
    file >> pid_;
    EXPECT_GT(pid_, 0) << "the sound server wrote no pid file";
    if (pid_ > 0 && ::kill(pid_, SIGSTOP) != 0) pid_ = 0;
  }
  ~PausedSoundServer() { resume(); }
  PausedSoundServer(const PausedSoundServer&) = delete;
  PausedSoundServer& operator=(const PausedSoundServer&) = delete;

  bool paused() const { return pid_ > 0; }
  void resume() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
};

// Runs `call` on a thread of its own and gives its result, or nothing when it has
// not returned within `guard`. The guard only keeps a hanging call from hanging the
// suite; it is no timing assertion. A call that hangs is left behind (the test has
// failed anyway).
template <class F>
std::optional<std::invoke_result_t<F>> returns_within(F call, std::chrono::seconds guard = std::chrono::seconds(30)) {
  std::packaged_task<std::invoke_result_t<F>()> task(std::move(call));
  auto result = task.get_future();
  std::thread(std::move(task)).detach();
  if (result.wait_for(guard) != std::future_status::ready) return std::nullopt;
  return result.get();
}

}  // namespace plimo::testing
