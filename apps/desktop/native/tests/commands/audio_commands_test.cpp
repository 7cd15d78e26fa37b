// The engine and recording command bodies that need no sound server.
#include "commands/audio_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "support/fake_app.hpp"
#include "support/fake_backend.hpp"
#include "support/scratch.hpp"
#include "support/temp_home.hpp"
#include "upload/upload.hpp"

namespace plimo::audio_commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(DeviceJsonTest, FourKeysInOrderWrittenCompactly) {
  const audio::AudioDevice input{"input:Mic \"Pro\"", "Mic \"Pro\"", true, false};
  const audio::AudioDevice output{"output:Plimo Microphone", "Plimo Microphone", false, true};
  EXPECT_EQ(device_json(input).dump(),
            R"({"id":"input:Mic \"Pro\"","name":"Mic \"Pro\"","is_input":true,"is_output":false})");
  EXPECT_EQ(device_json(output).dump(),
            R"({"id":"output:Plimo Microphone","name":"Plimo Microphone","is_input":false,"is_output":true})");
}

// Runs with a stand-in `xdg-open` first on PATH that writes down its arguments.
class OpenRecordingsFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = home_.path() / "bin";
    fs::create_directories(bin_);
    opened_ = home_.path() / "opened.txt";
    write_opener(0);
    const char* old_path = std::getenv("PATH");
    path_.emplace("PATH", bin_.string() + ":" + (old_path ? old_path : ""));
  }

  void write_opener(int exit_status) {
    const fs::path script = bin_ / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s|' \"$@\" > '" << opened_.string() << ".part'\nmv '"
                          << opened_.string() << ".part' '" << opened_.string() << "'\nexit " << exit_status << "\n";
    fs::permissions(script, fs::perms::owner_all);
  }
  // The arguments the stand-in was started with, once it has run.
  std::string opened_with() {
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
      if (fs::exists(opened_)) break;
      std::this_thread::sleep_for(5ms);
    }
    return testing::read_file(opened_);
  }

  testing::TempHome home_;
  fs::path bin_;
  fs::path opened_;
  std::optional<testing::ScopedEnv> path_;  // the stand-in first, until the test ends
};

TEST_F(OpenRecordingsFolderTest, CreatesTheFolderThenOpensIt) {
  ASSERT_FALSE(fs::exists(home_.recordings()));
  ASSERT_TRUE(open_recordings_folder());
  EXPECT_TRUE(fs::is_directory(home_.recordings()));
  EXPECT_EQ(opened_with(), home_.recordings().string() + "|");

  // A second time the folder is simply there.
  fs::remove(opened_);
  ASSERT_TRUE(open_recordings_folder());
  EXPECT_EQ(opened_with(), home_.recordings().string() + "|");
}

TEST_F(OpenRecordingsFolderTest, MissingParentsAreCreatedWithTheUmasksModes) {
  const fs::path nested_home = home_.path() / "a" / "b";
  testing::ScopedEnv home("HOME", nested_home.string());
  const mode_t old_mask = ::umask(027);
  const auto result = open_recordings_folder();
  ::umask(old_mask);
  ASSERT_TRUE(result) << result.error().display();
  for (const fs::path& folder : {home_.path() / "a", nested_home, nested_home / "PlimoRecordings"}) {
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0) << folder;
    EXPECT_EQ(info.st_mode & 0777, 0750u) << folder;
  }
  EXPECT_EQ(opened_with(), (nested_home / "PlimoRecordings").string() + "|");
}

TEST_F(OpenRecordingsFolderTest, AnOpenerThatFailsStillAnswersNull) {
  write_opener(3);
  EXPECT_TRUE(open_recordings_folder());
  EXPECT_EQ(opened_with(), home_.recordings().string() + "|");
}

TEST_F(OpenRecordingsFolderTest, FailuresAreOsErrorTexts) {
  {
    // No opener anywhere on PATH.
    const fs::path empty_bin = home_.path() / "empty";
    fs::create_directories(empty_bin);
    testing::ScopedEnv no_opener("PATH", empty_bin.string());
    auto not_found = open_recordings_folder();
    ASSERT_FALSE(not_found);
    EXPECT_EQ(not_found.error().display(), "No such file or directory (os error 2)");
    EXPECT_TRUE(fs::is_directory(home_.recordings()));  // the folder came first
  }

  // A file where the folder should be (the stand-in is first on PATH again).
  fs::remove(home_.recordings());
  std::ofstream(home_.recordings()) << "not a folder";
  auto blocked = open_recordings_folder();
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().display(), "File exists (os error 17)");
  EXPECT_FALSE(fs::exists(opened_));
}

// The audio thread that never finishes a stopped recording: the upload gives up
// after its limit with one "recording:error" and sends nothing, instead of waiting
// for ever.
TEST(UploadWaitTest, RecordingNeverFinishedIsAnErrorEventAndNoRequest) {
  testing::ScopedEnv api_url("PLIMO_API_URL", "http://127.0.0.1:9");  // a request would fail differently
  auto app = std::make_shared<testing::FakeApp>();
  auto never_done = std::make_shared<audio::RecordingDone>();
  upload::spawn_upload_task(app, "/nowhere/recording.wav", wait_for_final_header(never_done, 200ms));
  ASSERT_TRUE(app->wait_for_events(1));
  std::this_thread::sleep_for(50ms);
  const auto events = app->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "recording:error");
  EXPECT_EQ(events[0].payload, "the recording was not finished within 200 ms, so it was not uploaded");
}

// toggle_recording answers at once, and the upload it starts reads the file only
// once the audio thread has finished it. The test plays that thread and keeps the
// file unfinished for a while: an upload that did not wait would send the 44-byte
// placeholder within that time.
TEST(UploadWaitTest, StoppedRecordingIsReadOnlyOnceTheAudioThreadFinishedIt) {
  testing::TempHome home;
  testing::FakeBackend backend(testing::good_backend("m1", R"({"id":"m1"})"));
  testing::ScopedEnv api_url("PLIMO_API_URL", backend.base());
  audio::SharedState status(audio::AudioStatus::initial());
  auto run = std::make_shared<audio::RunControl>(status);
  run->running.store(true);
  PipelineMutex pipeline(audio::AudioPipeline(status, run));
  auto app = std::make_shared<testing::FakeApp>();

  auto started = toggle_recording(pipeline, app);
  ASSERT_TRUE(started && !*started);
  std::optional<audio::WavWriter> writer;
  std::shared_ptr<audio::RecordingDone> done;
  {
    auto slot = run->recording_path.lock();  // what the audio thread does at its next batch
    ASSERT_TRUE(slot->has_value() && (*slot)->writer);
    writer = std::move((*slot)->writer);
    (*slot)->writer.reset();
    (*slot)->opened = true;
    done = (*slot)->done;
  }
  for (int i = 0; i < 480; ++i) ASSERT_TRUE(writer->write_sample(0.5f));
  auto stopped = toggle_recording(pipeline, app);
  ASSERT_TRUE(stopped && *stopped);

  const auto until = std::chrono::steady_clock::now() + 2s;
  while (backend.requests().empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(backend.requests().empty()) << "the upload read the file before the audio thread finished it";
  ASSERT_TRUE(std::move(*writer).finalize());
  done->set();

  ASSERT_TRUE(app->wait_for_events(1));
  EXPECT_EQ(app->events()[0].name, "recording:processed");
  const auto requests = backend.requests();
  ASSERT_EQ(requests.size(), 4u);
  const std::string finished = testing::read_file(**stopped);
  EXPECT_EQ(finished.size(), 44u + 960u);
  EXPECT_EQ(requests[0].files.at(0).content, finished);
}

}  // namespace
}  // namespace plimo::audio_commands
