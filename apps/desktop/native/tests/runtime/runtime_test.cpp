/*
 * Checks the coroutine runtime from an ordinary test thread. Each test spawns a coroutine that
 * reports through a std::promise, and the test thread blocks on the matching future.
 * spawn_blocking must hand back a job's value or rethrow its exception. The blocking pool must
 * never exceed kMaxBlockingThreads, queuing the surplus jobs. read_file must give the bytes or an
 * error carrying the operating system text.
 */
#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

namespace plimo::runtime {
namespace {

asio::awaitable<void> blocking_work(std::string text, std::promise<std::pair<int, bool>>* done) {
  auto measure = [text] { return static_cast<int>(text.size()); };
  // The lambda owns its copy of `text`, so the string is still valid when the job runs on a pool
  // thread.
  const int value = co_await spawn_blocking(std::move(measure));
  bool threw = false;
  auto failing = []() -> int { throw std::runtime_error("job failed"); };
  try {
    // The job's exception crosses back from the pool thread and is rethrown here in the coroutine.
    co_await spawn_blocking(std::move(failing));
  } catch (const std::runtime_error&) {
    threw = true;
  }
  // Confirms the task can still await a timer after both blocking jobs have resumed it.
  co_await sleep(std::chrono::milliseconds(1));
  done->set_value({value, threw});
}

TEST(Runtime, BlockingWorkResumesTheTaskWithItsResultOrItsException) {
  std::promise<std::pair<int, bool>> done;
  // The text is too long for the small-string buffer, so its heap copy must survive being moved
  // into the job.
  spawn(blocking_work("a text longer than the small-string buffer", &done));
  auto [value, threw] = done.get_future().get();
  // 42 is the length of the text passed in above.
  EXPECT_EQ(value, 42);
  EXPECT_TRUE(threw);
}

// Jobs that hold their thread until released, counting how many run at once.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  int peak = 0;
  int finished = 0;
  // Jobs stay inside hold() until the test sets this under the mutex.
  bool open = false;

  void hold() {
    std::unique_lock lock(mutex);
    peak = std::max(peak, ++running);
    changed.notify_all();
    // The wait releases the mutex, so the other jobs can enter and raise `running`.
    changed.wait(lock, [this] { return open; });
    --running;
  }
  template <class P>
  bool wait_until(P done) {
    std::unique_lock lock(mutex);
    // Gives the predicate's final value, which is false if it still fails after 30 seconds.
    return changed.wait_for(lock, std::chrono::seconds(30), done);
  }
};

asio::awaitable<void> held_job(Gate* gate) {
  auto job = [gate] { gate->hold(); };
  co_await spawn_blocking(std::move(job));
  std::lock_guard lock(gate->mutex);
  ++gate->finished;
  gate->changed.notify_all();
}

TEST(Runtime, BlockingPoolGrowsToItsCapAndQueuesTheRest) {
  // Sixteen more jobs than there are threads, so some must wait in the queue.
  constexpr int kJobs = kMaxBlockingThreads + 16;
  Gate gate;
  for (int i = 0; i < kJobs; ++i) spawn(held_job(&gate));
  ASSERT_TRUE(gate.wait_until([&] { return gate.running >= kMaxBlockingThreads; })) << gate.running;
  // Give any thread beyond the cap the time to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  {
    std::lock_guard lock(gate.mutex);
    EXPECT_EQ(gate.running, kMaxBlockingThreads);
    EXPECT_EQ(gate.finished, 0);
    // Set under the lock, so no job can test the flag and then miss the notification.
    gate.open = true;
    gate.changed.notify_all();
  }
  ASSERT_TRUE(gate.wait_until([&] { return gate.finished == kJobs; })) << gate.finished;
  // `peak` is the highest `running` ever reached, so equality shows no thread beyond the cap ever
  // ran a job.
  EXPECT_EQ(gate.peak, kMaxBlockingThreads);
}

using ReadResult = Result<std::vector<std::uint8_t>>;

asio::awaitable<void> read_two(std::filesystem::path path, std::promise<std::pair<ReadResult, ReadResult>>* done) {
  auto present = co_await read_file(path);
  auto missing = co_await read_file(path.string() + ".missing");
  done->set_value({std::move(present), std::move(missing)});
}

TEST(Runtime, ReadFileGivesBytesOrTheOperatingSystemText) {
  const auto path = std::filesystem::temp_directory_path() / "plimo-runtime-read.bin";
  std::ofstream(path, std::ios::binary) << "abc";
  std::promise<std::pair<ReadResult, ReadResult>> done;
  spawn(read_two(path, &done));
  auto [present, missing] = done.get_future().get();
  ASSERT_TRUE(present.has_value());
  EXPECT_EQ(present->size(), 3u);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace plimo::runtime
