#include "runtime/runtime.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <fcntl.h>
#include <unistd.h>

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

}  // namespace

asio::any_io_executor executor() { return instance().tasks.get_executor(); }

void spawn(asio::awaitable<void> task) { asio::co_spawn(executor(), std::move(task), asio::detached); }

asio::awaitable<void> sleep(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<Result<std::vector<std::uint8_t>>> read_file(std::filesystem::path path) {
  // (Kept as plain statements: g++ 12 mishandles `co_return co_await` inside try.)
  Result<std::vector<std::uint8_t>> result = fail("background task failed");
  try {
    auto job = [path] { return read_whole_file(path); };
    auto bytes = co_await spawn_blocking(std::move(job));
    result = std::move(bytes);
  } catch (...) {
  }
  co_return result;
}

}  // namespace plimo::runtime
