#include "framework/log_plugin.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "common/log.hpp"

namespace plimo::framework {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "plimo-log-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Installs only the file output for the test's lifetime.
struct FileOnly {
  explicit FileOnly(spdlog::sink_ptr sink) { log::set_sinks({std::move(sink)}); }
  ~FileOnly() { log::set_sinks({}); }
};

TEST(LogPlugin, RecordLineFormat) {
  TempDir dir;
  auto sink = std::make_shared<SizeLimitedFileSink>(dir.path() / "app.log");
  FileOnly installed(sink);
  log::info("plimo_desktop_lib::audio", "starting audio service");
  log::warn("plimo_desktop_lib::audio", "audio service already running");
  log::error("plimo_desktop_lib::audio::pipeline", "x {}", 1);
  log::debug("plimo_desktop_lib::audio_commands", "d");
  std::string text = read_text(sink->path());
  std::regex line(R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[([a-z_:]+)\]\[([A-Z]+)\] (.*))");
  std::istringstream lines(text);
  std::vector<std::string> seen;
  for (std::string l; std::getline(lines, l);) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line)) << l;
    seen.push_back(m[1].str() + "|" + m[2].str() + "|" + m[3].str());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "plimo_desktop_lib::audio|INFO|starting audio service",
                      "plimo_desktop_lib::audio|WARN|audio service already running",
                      "plimo_desktop_lib::audio::pipeline|ERROR|x 1",
                      "plimo_desktop_lib::audio_commands|DEBUG|d",
                  }));
}

TEST(LogPlugin, FileRestartsBeforeItWouldPass40000Bytes) {
  TempDir dir;
  auto sink = std::make_shared<SizeLimitedFileSink>(dir.path() / "app.log");
  FileOnly installed(sink);
  std::uintmax_t largest = 0;
  int restarts = 0;
  std::uintmax_t previous = 0;
  for (int i = 0; i < 2000; ++i) {
    log::info("plimo_desktop_lib::audio::pipeline", "record {:05} {}", i, std::string(i % 97, 'x'));
    auto size = fs::file_size(sink->path());
    largest = std::max(largest, size);
    if (size < previous) {
      ++restarts;
      // A restarted file holds exactly the one record that did not fit.
      std::string text = read_text(sink->path());
      EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
      EXPECT_NE(text.find(fmt::format("record {:05}", i)), std::string::npos);
    }
    previous = size;
  }
  EXPECT_LE(largest, kLogFileMaxBytes);
  EXPECT_GT(largest, kLogFileMaxBytes - 200);  // it fills up before restarting
  EXPECT_GE(restarts, 3);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);  // one file only
}

// One huge record (a 2 MB meeting id in an error) does not break the size rule.
TEST(LogPlugin, HugeRecordKeepsTheFileWithinItsLimit) {
  TempDir dir;
  auto sink = std::make_shared<SizeLimitedFileSink>(dir.path() / "app.log");
  FileOnly installed(sink);
  log::info("plimo_desktop_lib::audio", "starting audio service");
  log::error("plimo_desktop_lib::audio_commands",
             "failed to upload recording: builder error for url (http://h/meetings/{})", std::string(2'000'000, 'm'));
  log::info("plimo_desktop_lib::audio", "after");
  EXPECT_LE(fs::file_size(sink->path()), kLogFileMaxBytes);
  const std::string text = read_text(sink->path());
  EXPECT_NE(text.find("starting audio service"), std::string::npos);  // nothing had to be given up
  EXPECT_NE(text.find("mmm\u2026 [truncated "), std::string::npos);
  EXPECT_NE(text.find("after"), std::string::npos);
}

TEST(LogPlugin, ExistingFileCountsTowardsTheLimit) {
  TempDir dir;
  fs::path path = dir.path() / "app.log";
  std::ofstream(path) << std::string(39990, '#') << '\n';
  auto sink = std::make_shared<SizeLimitedFileSink>(path);
  FileOnly installed(sink);
  log::info("t", "this record does not fit");
  std::string text = read_text(path);
  EXPECT_EQ(text.find('#'), std::string::npos);
  EXPECT_NE(text.find("this record does not fit"), std::string::npos);
}

TEST(LogPlugin, InitializeCreatesTheLogFolderUnderXdgDataHome) {
  TempDir dir;
  fs::path data = dir.path() / "data";
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  PathResolver paths("com.plimo.desktop");
  LogPlugin plugin;
  ASSERT_TRUE(plugin.initialize({paths, "plimo-desktop"}));
  log::info("plimo_desktop_lib::audio", "into the file");
  log::set_sinks({});
  fs::path file = data / "com.plimo.desktop" / "logs" / "plimo-desktop.log";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_NE(read_text(file).find("[plimo_desktop_lib::audio][INFO] into the file"), std::string::npos);

  // Relative XDG paths are ignored in favour of the home folder.
  ::setenv("XDG_DATA_HOME", "relative/data", 1);
  ::setenv("HOME", dir.path().c_str(), 1);
  EXPECT_EQ(*paths.app_log_dir(), dir.path() / ".local/share/com.plimo.desktop/logs");
  ::unsetenv("XDG_DATA_HOME");
}

TEST(LogPlugin, UnwritableFolderIsAClearError) {
  TempDir dir;
  fs::path blocker = dir.path() / "file";
  std::ofstream(blocker) << "x";
  ::setenv("XDG_DATA_HOME", blocker.c_str(), 1);
  LogPlugin plugin;
  PathResolver paths("com.plimo.desktop");
  auto result = plugin.initialize({paths, "plimo-desktop"});
  ::unsetenv("XDG_DATA_HOME");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().display().find("cannot create the log folder"), std::string::npos);
}

}  // namespace
}  // namespace plimo::framework
