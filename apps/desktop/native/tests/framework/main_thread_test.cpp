// Jobs for the main thread, on a real GLib main loop (no display needed).
#include "framework/main_thread.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace plimo::framework {
namespace {

// Runs `body` on the main loop, as the window's handlers run, then the loop until
// every job queued so far has run.
void on_main_loop(std::function<void()> body) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  run_on_main([&] {
    body();
    run_on_main([loop] { g_main_loop_quit(loop); });
  });
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
}

TEST(MainThread, JobsRunInTheOrderQueuedEvenFromTheMainThread) {
  std::vector<std::string> order;
  on_main_loop([&] {
    // An event queued from a worker, then an answer given on the main thread.
    std::thread([&] { run_on_main([&] { order.push_back("queued from a worker"); }); }).join();
    run_on_main([&] { order.push_back("queued on the main thread"); });
    order.push_back("handler returned");
  });
  EXPECT_EQ(order, (std::vector<std::string>{"handler returned", "queued from a worker", "queued on the main thread"}));
}

TEST(MainThread, JobsFromManyThreadsAllRunOnTheMainThread) {
  constexpr int kThreads = 8;
  constexpr int kJobsEach = 100;
  const auto main_id = std::this_thread::get_id();
  int ran = 0;
  int elsewhere = 0;
  on_main_loop([&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kJobsEach; ++i)
          run_on_main([&] { ++ran, elsewhere += std::this_thread::get_id() != main_id; });
      });
    }
    for (auto& thread : threads) thread.join();
  });
  EXPECT_EQ(ran, kThreads * kJobsEach);
  EXPECT_EQ(elsewhere, 0);
}

}  // namespace
}  // namespace plimo::framework
