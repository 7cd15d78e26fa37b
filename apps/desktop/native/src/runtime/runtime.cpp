#include "runtime/runtime.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace plimo::runtime {
namespace {

constexpr int kTaskWorkers = 2;

struct Runtime {
  asio::io_context tasks;
  asio::executor_work_guard<asio::io_context::executor_type> keep_alive{tasks.get_executor()};

  Runtime() {
    for (int i = 0; i < kTaskWorkers; ++i) {
      std::thread([this] { tasks.run(); }).detach();
    }
  }
};

// Threads start when a job finds none idle, up to the cap, and end after a while
// without work; jobs beyond the cap queue in order.
class BlockingPool {
 public:
  void submit(std::move_only_function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (jobs_.size() > idle_ && threads_ < kMaxBlockingThreads) {
      ++threads_;
      std::thread([this] { work(); }).detach();
    } else {
      wake_.notify_one();
    }
  }

 private:
  static constexpr auto kIdleLinger = std::chrono::seconds(30);

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      const bool has_job = wake_.wait_for(lock, kIdleLinger, [this] { return !jobs_.empty(); });
      --idle_;
      if (!has_job) break;
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // whatever it holds goes before the thread counts as idle
      lock.lock();
    }
    --threads_;
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::move_only_function<void()>> jobs_;
  std::size_t idle_ = 0;
  int threads_ = 0;
};

Runtime& instance() {
  // Never destroyed: detached workers may still run while the process exits.
  static Runtime* runtime = new Runtime();
  return *runtime;
}

Result<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail_os(errno);
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      return fail_os(code);
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  ::close(fd);
  return bytes;
}

BlockingPool& blocking_pool() {
  static BlockingPool* pool = new BlockingPool();  // never destroyed, like the runtime
  return *pool;
}

}  // namespace

void detail::submit_blocking(std::move_only_function<void()> job) { blocking_pool().submit(std::move(job)); }

asio::any_io_executor executor() { return instance().tasks.get_executor(); }

void spawn(asio::awaitable<void> task) { asio::co_spawn(executor(), std::move(task), asio::detached); }

asio::awaitable<void> sleep(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<Result<std::vector<std::uint8_t>>> read_file(std::filesystem::path path) {
  // (Kept as plain statements: g++ 12 mishandles `co_return co_await` inside try.)
  Result<std::vector<std::uint8_t>> result = fail(kBlockingJobFailed);
  try {
    auto job = [path] { return read_whole_file(path); };
    auto bytes = co_await spawn_blocking(std::move(job));
    result = std::move(bytes);
  } catch (...) {
  }
  co_return result;
}

}  // namespace plimo::runtime
