#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <stdexcept>
#include <string>

namespace plimo::runtime {
namespace {

asio::awaitable<void> blocking_work(std::string text, std::promise<std::pair<int, bool>>* done) {
  auto measure = [text] { return static_cast<int>(text.size()); };
  const int value = co_await spawn_blocking(std::move(measure));
  bool threw = false;
  auto failing = []() -> int { throw std::runtime_error("job failed"); };
  try {
    co_await spawn_blocking(std::move(failing));
  } catch (const std::runtime_error&) {
    threw = true;
  }
  co_await sleep(std::chrono::milliseconds(1));
  done->set_value({value, threw});
}

TEST(Runtime, BlockingWorkResumesTheTaskWithItsResultOrItsException) {
  std::promise<std::pair<int, bool>> done;
  spawn(blocking_work("a text longer than the small-string buffer", &done));
  auto [value, threw] = done.get_future().get();
  EXPECT_EQ(value, 42);
  EXPECT_TRUE(threw);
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
