#pragma once
// The async runtime: a few worker threads that run tasks (C++20 coroutines on
// Asio), and a blocking pool that grows on demand, so that a slow file read or a
// request that waits minutes holds up no task and, up to the pool's cap, no other
// job. Started on first use; lives until the process ends.
//
// g++ 12 pitfalls with coroutines, each seen to corrupt memory here:
// - a lambda written inside a `co_await` expression: make it a named local first;
// - a lambda coroutine with captures: the closure dies before the task runs; write
//   a named coroutine function that takes its inputs by value instead.
#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/error.hpp"

namespace plimo::runtime {

asio::any_io_executor executor();  // the task workers

// Starts a detached task: nobody waits for it or reads its result.
void spawn(asio::awaitable<void> task);

// Suspends the task for `duration` without holding a thread.
asio::awaitable<void> sleep(std::chrono::steady_clock::duration duration);

// Blocking jobs run side by side on up to this many threads; more wait their turn.
inline constexpr int kMaxBlockingThreads = 64;

namespace detail {
// Runs `job` on an idle pool thread, or on a new one while the pool is below its
// cap; otherwise queues it for the first thread that comes free.
void submit_blocking(std::move_only_function<void()> job);

template <class F>
auto run_blocking(std::shared_ptr<F> job) -> asio::awaitable<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  using Slot = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;
  auto initiation = [job](auto handler) {
    submit_blocking([job, handler = std::move(handler)]() mutable {
      std::exception_ptr error;
      Slot value{};
      try {
        if constexpr (std::is_void_v<R>) {
          (*job)();
          value = true;
        } else {
          value.emplace((*job)());
        }
      } catch (...) {
        error = std::current_exception();
      }
      auto resume = asio::get_associated_executor(handler, executor());
      asio::post(resume, [handler = std::move(handler), error, value = std::move(value)]() mutable {
        std::move(handler)(error, std::move(value));
      });
    });
  };
  Slot slot = co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, Slot)>(
      std::move(initiation), asio::use_awaitable);
  if constexpr (!std::is_void_v<R>) co_return std::move(*slot);
}
}  // namespace detail

// Runs `f` on the blocking pool and resumes the task with its result. An exception
// thrown by `f` is rethrown in the task.
template <class F>
auto spawn_blocking(F f) -> asio::awaitable<std::invoke_result_t<F>> {
  return detail::run_blocking(std::make_shared<F>(std::move(f)));
}

// What a task answers when its blocking job ended abnormally (threw).
inline constexpr const char* kBlockingJobFailed = "background task failed";

// Reads a whole file on the blocking pool. A read failure gives the operating
// system's text; a failure of the blocking job itself gives kBlockingJobFailed.
asio::awaitable<Result<std::vector<std::uint8_t>>> read_file(std::filesystem::path path);

}  // namespace plimo::runtime
